#!/usr/bin/env python3
"""Compares the library's token counting with the npm tiktoken package on the same texts.

Usage: bench/tokens_bench.py [build dir]   (default: build)
Needs the tokens_bench target built and node with third_party/node_modules.
"""
import base64
import json
import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
BENCH = os.path.join(BUILD, "bench", "tokens_bench")
NODE_MODULES = os.path.join(ROOT, "third_party", "node_modules")
SIZE = 1 << 20

WORDS = ("the of and to in a is that for it as was with be by on not he I this are or his from "
         "at which but have an they you were her she there been one all we their has would when "
         "if so no will more about up out who them what said time could into only some then "
         "other than its like two over new also these may first any after people most made "
         "request compression library token encoder model budget context document however "
         "government international development particularly approximately understanding").split()


def prose(rng):
    out = []
    while sum(map(len, out)) < SIZE:
        words = [rng.choice(WORDS) for _ in range(rng.randint(6, 22))]
        words[0] = words[0].capitalize()
        s = " ".join(words)
        if rng.random() < 0.3:
            s = s.replace(" ", ", ", 1)
        out.append(s + rng.choice([". ", ". ", "? ", "! ", ".\n\n", "'s. ", " don't. "]))
    return "".join(out)[:SIZE]


def code(rng):
    parts = []
    for d in (os.path.join(ROOT, "src"), os.path.join(NODE_MODULES, "tiktoken")):
        for dirpath, _, files in sorted(os.walk(d)):
            for f in sorted(files):
                if f.endswith((".cpp", ".h", ".js", ".cjs", ".ts")) and "_bg" not in f:
                    with open(os.path.join(dirpath, f), encoding="utf-8", errors="replace") as fh:
                        parts.append(fh.read())
    text = "\n".join(parts)
    while len(text) < SIZE:
        text += text
    return text[:SIZE]


def json_text(rng):
    items = []
    while sum(map(len, items)) < SIZE:
        items.append(json.dumps({
            "id": rng.randint(1, 10**9), "name": " ".join(rng.choice(WORDS) for _ in range(3)),
            "price": round(rng.random() * 1000, 2), "tags": [rng.choice(WORDS) for _ in range(4)],
            "active": rng.random() < 0.5, "created": f"2024-{rng.randint(1,12):02d}-"
            f"{rng.randint(1,28):02d}T{rng.randint(0,23):02d}:00:00Z"}, indent=2))
    return ("[" + ",\n".join(items) + "]")[:SIZE]


def logs(rng):
    lines = []
    levels = ["INFO", "DEBUG", "WARN", "ERROR"]
    while sum(map(len, lines)) < SIZE:
        lines.append(f"2024-07-{rng.randint(1,28):02d} {rng.randint(0,23):02d}:"
                     f"{rng.randint(0,59):02d}:{rng.randint(0,59):02d}.{rng.randint(0,999):03d} "
                     f"[{rng.choice(levels)}] worker-{rng.randint(1,16)} "
                     f"{rng.choice(WORDS)}_{rng.choice(WORDS)} took {rng.randint(1,9999)}ms "
                     f"path=/api/v1/{rng.choice(WORDS)}/{rng.randint(1,99999)} "
                     f"status={rng.choice([200,201,404,500])}\n")
    return "".join(lines)[:SIZE]


def b64(rng):
    return base64.b64encode(rng.randbytes(SIZE * 3 // 4)).decode()[:SIZE]


def cjk(rng):
    han = [chr(c) for c in range(0x4E00, 0x4E00 + 2500)]
    kana = [chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x30A1, 0x30FB)]
    out = []
    n = 0
    while n < SIZE:
        s = "".join(rng.choice(han if rng.random() < 0.6 else kana)
                    for _ in range(rng.randint(5, 30))) + rng.choice(["。", "、", "！", "？", "\n"])
        out.append(s)
        n += len(s.encode())
    return "".join(out)


def digits(rng):
    return "".join(rng.choice("0123456789") for _ in range(SIZE))


def spaces_then_letter(rng):
    return " " * (SIZE - 1) + "x"


def lowercase(rng):
    return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(SIZE))


def run_json_lines(cmd):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def main():
    if not os.path.exists(BENCH):
        sys.exit(f"{BENCH} is missing: build the tokens_bench target")
    rng = random.Random(20240718)
    corpora = [("prose", prose), ("code", code), ("json", json_text), ("logs", logs),
               ("base64", b64), ("cjk", cjk)]
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for name, make in corpora:
            path = os.path.join(tmp, name + ".txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(make(rng))
            files.append(path)
        build = run_json_lines([BENCH, "build"])[0]
        print(f"build o200k_base: {build['build_seconds'] * 1000:.1f} ms "
              f"({build['tokens']} tokens)")
        worst = None
        for enc in ("o200k_base", "cl100k_base", "r50k_base"):
            ours = run_json_lines([BENCH, "count", enc] + files)
            ref = run_json_lines(["node", os.path.join(ROOT, "bench", "tokens_bench.js"),
                                  NODE_MODULES, enc] + files)
            for o, r, (name, _) in zip(ours, ref, corpora):
                same = "" if o["tokens"] == r["tokens"] else "  COUNT DIFFERS"
                ratio = r["seconds"] / o["seconds"]
                worst = ratio if worst is None else min(worst, ratio)
                print(f"{enc:12} {name:7} {o['bytes'] / o['seconds'] / 1e6:8.1f} MB/s vs "
                      f"{r['bytes'] / r['seconds'] / 1e6:6.1f} MB/s  ratio {ratio:6.1f}x  "
                      f"({o['tokens']} tokens){same}")
        print(f"lowest throughput ratio: {worst:.1f}x")
        # Shapes that make one huge piece (or a huge run of pieces); the npm package is
        # quadratic on most of them, so only our times are shown: the first count of the text
        # and the best of four more.
        shapes = [(f"1 MB of {ch!r}", ["repeat", ch, str(SIZE)])
                  for ch in ("a", " ", "!", "字", "1", "\n", "ab", " \t", "😀")]
        for name, make in (("base64 line", b64), ("digit run", digits),
                           ("spaces + letter", spaces_then_letter), ("random a-z", lowercase)):
            path = os.path.join(tmp, name.replace(" ", "_") + ".shape")
            with open(path, "w", encoding="utf-8") as f:
                f.write(make(rng))
            shapes.append((f"1 MB {name}", ["once", path]))
        for enc in ("o200k_base", "cl100k_base"):
            for name, args in shapes:
                r = run_json_lines([BENCH, args[0], enc] + args[1:])[0]
                print(f"{enc:12} {name:22} first {r['seconds'] * 1000:6.1f} ms, best "
                      f"{r['best_seconds'] * 1000:6.1f} ms ({r['tokens']} tokens)")


if __name__ == "__main__":
    main()
