#!/usr/bin/env python3
"""Writes request bodies of given sizes for peak-memory runs of the host, one kind of tool output
each, from real material on this machine (as bench/make_bench_set.py does): a gcc build log, `git
log -p` of this repository, grep over /usr/include, installed packages as JSON records, prose
from /usr/share/doc; and texts of very short lines ("a" and a line feed, bare line feeds). Real
material shorter than the size is repeated. Also a 1 KB request.

    python3 bench/make_rss_bodies.py OUT_DIR [MB ...]      (default sizes: 10 50)
"""

import gzip
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import make_samples as samples  # noqa: E402


def run(cmd, limit):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = p.stdout.read(limit)
    p.kill()
    p.wait()
    return data.decode("utf-8", "replace")


def prose(limit):
    out = []
    total = 0
    for path in sorted(glob.glob("/usr/share/doc/*/changelog*.gz")):
        try:
            with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
                text = f.read()
        except (OSError, EOFError):
            continue
        out.append(text)
        total += len(text)
        if total > limit:
            break
    return "\n".join(out)


def material(kind, size):
    if kind == "build_log":
        tmp = tempfile.mkdtemp(prefix="quobrel-rss-")
        try:
            return samples.build_log(tmp)
        finally:
            shutil.rmtree(tmp)
    if kind == "diff":
        return run(["git", "-C", ROOT, "log", "-p", "--no-color"], size)
    if kind == "grep":
        return run(["grep", "-rn", "return", "/usr/include"], size)
    if kind == "json_records":
        return json.dumps(samples.package_records(100000), indent=1)
    if kind == "prose":
        return prose(size)
    if kind == "short_lines":
        return "a\n" * (size // 2)
    if kind == "line_feeds":
        return "\n" * size
    raise ValueError(kind)


def body(text):
    return {"model": "gpt-4o", "messages": [
        {"role": "system", "content": "You are a coding agent. Use the tools, then answer."},
        {"role": "user", "content": "Why does the build fail, and what changed?"},
        {"role": "assistant", "content": None, "tool_calls": [samples.call(
            "call_1", "run_command", {"command": "make -k 2>&1"})]},
        {"role": "tool", "tool_call_id": "call_1", "content": text},
        {"role": "user", "content": "Explain the failure and the fix."}]}


def main():
    out_dir = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [10, 50]
    os.makedirs(out_dir, exist_ok=True)
    kinds = ["build_log", "diff", "grep", "json_records", "prose", "short_lines", "line_feeds"]
    for kind in kinds:
        base = None
        for mb in sizes:
            size = mb * 1_000_000
            if base is None or len(base) < size:
                base = material(kind, size)
            text = base
            while len(text) < size:
                text += base
            text = text[:size]
            path = os.path.join(out_dir, f"{kind}_{mb}mb.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(body(text), f, ensure_ascii=False)
            print(path, os.path.getsize(path))
    path = os.path.join(out_dir, "small_1kb.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(body(samples.build_log(tempfile.mkdtemp(prefix="quobrel-rss-"))[:700]), f)
    print(path, os.path.getsize(path))


if __name__ == "__main__":
    main()
