#!/usr/bin/env python3
"""Builds the labelled set on which the text-kind test's code rule is measured.

Collects real files from this machine and the pinned npm packages into OUT (default
build/text_kind_set): source files in many languages labelled "code", and prose texts and logs
labelled "other" (READMEs, package documentation, licence texts, man pages rendered as text, and
build, test and compiler logs captured by running real tools). Every file is cut to its first
64 KB at a line end. Selection is deterministic: sorted candidate lists, evenly spaced picks.
Writes OUT/manifest.tsv (label, group, path relative to OUT, origin); bench/text_kind_eval reads
it.

    bench/text_kind_set.py [--out DIR] [--build DIR] [--shift N] [--no-logs]

--build names a build tree of this project whose test executables supply test-runner logs
(default: build).
"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NODE = ROOT / "third_party" / "node_modules"
CAP = 64 * 1024
MIN_BYTES = 128


def cut(data: bytes) -> bytes:
    if len(data) <= CAP:
        return data
    data = data[:CAP]
    end = data.rfind(b"\n")
    return data[: end + 1] if end > 0 else data


SHIFT = 0  # --shift: another evenly spread pick, for a check on files the rule was not tuned on


def spaced(items, n):
    """n items spread evenly over the sorted list (all of them when there are fewer)."""
    items = sorted(set(items))
    if len(items) <= n:
        return items
    step = len(items) // n
    return [items[(i * len(items) // n + SHIFT % max(step, 1)) % len(items)] for i in range(n)]


def walk(root, suffixes, skip=()):
    root = Path(root)
    if not root.exists():
        return []
    out = []
    for dirpath, dirnames, filenames in os.walk(root, followlinks=True):
        dirnames[:] = sorted(d for d in dirnames if d not in skip)
        for name in filenames:
            if name.endswith(suffixes):
                path = Path(dirpath) / name
                try:
                    if path.is_file() and path.stat().st_size >= MIN_BYTES:
                        out.append(str(path))
                except OSError:
                    pass
    return out


def run(cmd, cwd=None, env=None, stdin=None, timeout=600, errors=True):
    """Standard output and (with `errors`) error of a command, whatever its exit status."""
    try:
        done = subprocess.run(cmd, cwd=cwd, env=env, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if errors else subprocess.DEVNULL,
                              timeout=timeout, shell=isinstance(cmd, str))
        return done.stdout
    except (OSError, subprocess.TimeoutExpired):
        return b""


class SetWriter:
    def __init__(self, out: Path):
        self.out = out
        self.rows = []
        self.count = {}

    def add(self, label, group, name, data, origin):
        data = cut(data)
        if len(data) < MIN_BYTES or b"\0" in data:
            return False
        index = self.count.get((label, group), 0)
        self.count[(label, group)] = index + 1
        safe = "".join(c if c.isalnum() or c in "._-" else "_" for c in name)[-60:]
        rel = Path(label) / group / f"{index:03d}_{safe}"
        (self.out / rel).parent.mkdir(parents=True, exist_ok=True)
        (self.out / rel).write_bytes(data)
        self.rows.append((label, group, str(rel), " ".join(origin.split())))
        return True

    def add_file(self, label, group, path, reader=None):
        try:
            data = reader(path) if reader else Path(path).read_bytes()
        except OSError:
            return False
        return self.add(label, group, Path(path).name, data, str(path))

    def add_files(self, label, group, paths, n, reader=None):
        """Up to n files of the list (evenly spaced; later ones stand in for rejected ones)."""
        paths = sorted(set(paths))
        first = spaced(paths, n)
        chosen = set(first)
        added = 0
        for path in first + [p for p in paths if p not in chosen]:
            if added >= n:
                break
            added += self.add_file(label, group, path, reader)
        return added


# ---------------------------------------------------------------- source code


def collect_code(w: SetWriter):
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    w.add_files("code", "python", walk(stdlib, (".py",), skip=("site-packages", "test", "tests")), 50)
    w.add_files("code", "python", walk(stdlib / "test", (".py",)), 10)
    w.add_files("code", "c", [str(p) for p in Path("/usr/include").glob("*.h")], 30)
    w.add_files("code", "c", walk("/usr/include/linux", (".h",)), 10)
    w.add_files("code", "c", walk(NODE, ("scanner.c",)) + walk("/usr/share/doc", (".c",)), 15)
    cxx = walk("/usr/src/googletest", (".cc", ".h")) + walk("/usr/include/c++", (".h", ".tcc"))
    w.add_files("code", "cpp", cxx, 20)
    w.add_files("code", "cpp", walk(NODE, (".cc",)) + walk("/usr/include", (".hpp",)), 10)
    w.add_files("code", "go", walk("/usr/share/go-1.19/src", (".go",), skip=("testdata",)), 40)
    w.add_files("code", "javascript", walk(NODE, ("grammar.js",)), 12)
    js = walk(NODE, (".js", ".mjs")) + walk("/usr/lib/node_modules/npm/lib", (".js",))
    w.add_files("code", "javascript", [p for p in js if not p.endswith(("grammar.js", ".min.js"))], 30)
    ts = walk(NODE, (".ts",)) + walk("/usr/lib/node_modules", (".ts",)) + walk("/usr/lib/ruby", (".ts",))
    w.add_files("code", "typescript", ts, 20)
    w.add_files("code", "ruby", walk("/usr/lib/ruby", (".rb",)), 30)
    w.add_files("code", "rust", walk("/usr/src/rustc-1.63.0/library", (".rs",)), 30)
    w.add_files("code", "rust", walk("/usr/src/rustc-1.63.0/compiler", (".rs",)), 10)
    w.add_files("code", "php", walk("/usr/lib/google-cloud-sdk", (".php",)), 25)
    w.add_files("code", "csharp", walk("/usr/lib/node_modules", (".cs",)), 5)
    src_zip = Path("/usr/lib/jvm/openjdk-17/lib/src.zip")
    if src_zip.exists():
        with zipfile.ZipFile(src_zip) as z:
            names = [n for n in z.namelist() if n.endswith(".java") and
                     z.getinfo(n).file_size >= MIN_BYTES and "/java/" in n]
            for name in spaced(names, 40):
                w.add("code", "java", name, z.read(name), f"{src_zip}:{name}")
    # The usual others: shell and Perl.
    w.add_files("code", "shell", walk("/usr/share/doc", (".sh",)) + walk("/usr/lib/git-core", (".sh",)), 10)
    w.add_files("code", "perl", walk("/usr/share/perl5", (".pm",)), 10)


# ---------------------------------------------------------------- prose


def read_maybe_gz(path):
    data = Path(path).read_bytes()
    return gzip.decompress(data) if str(path).endswith(".gz") else data


def render_man(path):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    source = read_maybe_gz(path)
    return run(["groff", "-man", "-Tutf8", "-P-cbou", "-t"], env=env, stdin=source, errors=False)


def collect_prose(w: SetWriter):
    docs = Path("/usr/share/doc")
    readmes = [str(p) for p in docs.glob("*/README*") if p.suffix in ("", ".md", ".txt", ".gz")]
    w.add_files("other", "readme", readmes, 40, read_maybe_gz)
    md = walk(NODE, ("README.md", "CHANGELOG.md")) + walk("/usr/lib/node_modules/npm", ("README.md",))
    md += walk("/usr/src/rustc-1.63.0", (".md",), skip=("test",))
    w.add_files("other", "markdown", md, 40)
    w.add_files("other", "changelog", [str(p) for p in docs.glob("*/changelog.Debian.gz")], 25,
                read_maybe_gz)
    w.add_files("other", "copyright", [str(p) for p in docs.glob("*/copyright")], 20)
    w.add_files("other", "news", [str(p) for p in docs.glob("*/NEWS*")], 10, read_maybe_gz)
    w.add_files("other", "licence", [str(p) for p in Path("/usr/share/common-licenses").iterdir()], 20)
    for section, n in (("man1", 40), ("man3", 20), ("man5", 10), ("man8", 10), ("man7", 5)):
        pages = [str(p) for p in Path("/usr/share/man", section).glob("*.gz")]
        w.add_files("other", "man", pages, n, render_man)
    csv = walk("/usr/share", (".csv", ".tsv")) + walk(sysconfig.get_paths()["stdlib"], (".csv",))
    w.add_files("other", "table", csv, 10)


# ---------------------------------------------------------------- logs


JAVA_TRACE = """
import java.util.*;
public class Trace {
  static int parse(String s) { return Integer.parseInt(s.trim()); }
  static List<Integer> load(List<String> rows) {
    List<Integer> out = new ArrayList<>();
    for (String r : rows) out.add(parse(r));
    return out;
  }
  public static void main(String[] args) throws Exception {
    try {
      load(Arrays.asList("1", "2", args.length > 0 ? args[0] : "x"));
    } catch (NumberFormatException e) {
      throw new IllegalStateException("could not load rows", e);
    }
  }
}
"""

PY_FAILURES = [
    ["-c", "import json; json.loads('{\"a\": [1, 2,')"],
    ["-c", "import json\ntry:\n  json.loads('[1, }')\nexcept ValueError as e:\n"
           "  raise RuntimeError('bad settings file') from e"],
    ["-c", "import decimal; decimal.Decimal('1,5')"],
    ["-c", "import configparser as c; p=c.ConfigParser(); p.read_string('[a]\\nx=1\\nx=2')"],
    ["-c", "import xml.dom.minidom as m; m.parseString('<a><b></a>')"],
    ["-c", "import ast; ast.parse('def f(:\\n  pass')"],
    ["-c", "import plistlib; plistlib.loads(b'<plist><dict><key>a</key></dict></plist>')"],
    ["-c", "import tomllib; tomllib.loads('a = [1,\\nb = 2')"],
    ["-c", "import csv, io; list(csv.reader(io.StringIO('a,\"b\\n'), strict=True))"],
    ["-c", "import subprocess; subprocess.run(['false'], check=True)"],
    ["-m", "zipfile", "-l", "/etc/hostname"],
    ["-m", "tarfile", "-l", "/etc/hostname"],
]


def collect_logs(w: SetWriter, build: Path, tmp: Path):
    # Test runners: the project's GoogleTest executables and CTest.
    tests = sorted(p for p in (build / "tests").glob("*_test") if os.access(p, os.X_OK))
    for exe in spaced([str(p) for p in tests], 40):
        w.add("other", "gtest", Path(exe).name + ".log", run([exe], timeout=120), exe)
    for pattern in ("Json", "ToolOut", "Dedup", "Regex", "Token", "Hygiene"):
        out = run(["ctest", "--test-dir", str(build), "-R", pattern, "-j4"], timeout=600)
        w.add("other", "ctest", f"ctest_{pattern}.log", out, f"ctest -R {pattern}")
    # Python's own test runner, verbose.
    for module in ("test_textwrap", "test_shlex", "test_csv", "test_fnmatch", "test_bisect",
                   "test_heapq", "test_colorsys", "test_string", "test_keyword", "test_getopt"):
        out = run([sys.executable, "-m", "unittest", "-v", f"test.{module}"], timeout=300)
        w.add("other", "pytest", f"{module}.log", out, f"python -m unittest -v test.{module}")
    # Python tracebacks.
    for i, args in enumerate(PY_FAILURES):
        out = run([sys.executable] + args, stdin=b"{\"a\": [1, 2,\n")
        w.add("other", "traceback", f"traceback_{i}.log", out, " ".join(args))
    # Java stack traces and compiler output.
    java = tmp / "Trace.java"
    java.write_text(JAVA_TRACE)
    w.add("other", "java", "trace.log", run(["java", str(java)], timeout=120), "java Trace.java")
    broken = tmp / "Broken.java"
    broken.write_text(JAVA_TRACE.replace("Trace", "Broken").replace("out.add(parse(r));",
                                                                     "out.add(parse(r))"))
    w.add("other", "java", "javac.log", run(["javac", "-d", str(tmp), str(broken)]), "javac")
    # Compiler warnings with source excerpts: this project's sources under strict warnings.
    flags = ["-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Wconversion", "-Wsign-conversion",
             "-Wshadow", "-Wold-style-cast", "-Wuseless-cast", f"-I{ROOT / 'src'}"]
    sources = sorted(str(p) for p in (ROOT / "src").rglob("*.cpp"))
    for src in spaced(sources, 12):
        out = run(["g++"] + flags + [src], timeout=300)
        w.add("other", "compiler", Path(src).name + ".gcc.log", out, f"g++ {src}")
    for src in spaced(sources, 4):
        out = run(["clang++"] + flags[:6] + ["-Weverything", f"-I{ROOT / 'src'}", src], timeout=300)
        w.add("other", "compiler", Path(src).name + ".clang.log", out, f"clang++ {src}")
    # Third-party C and C++ under pedantic settings.
    for src in spaced(walk("/usr/share/doc", (".c",)) + walk(NODE, ("scanner.c",)), 6):
        out = run(["gcc", "-fsyntax-only", "-std=c89", "-pedantic", "-Wall", "-Wextra",
                   "-Wconversion", src], timeout=300)
        w.add("other", "compiler", Path(src).name + ".c89.log", out, f"gcc -std=c89 {src}")
    for src in spaced(walk("/usr/src/googletest/googletest/src", (".cc",)), 4):
        out = run(["clang++", "-std=c++17", "-fsyntax-only", "-Weverything",
                   "-I/usr/src/googletest/googletest", "-I/usr/src/googletest/googletest/include",
                   src], timeout=300)
        w.add("other", "compiler", Path(src).name + ".clang.log", out, f"clang++ {src}")
    # rustc's recorded diagnostics.
    ui = walk("/usr/src/rustc-1.63.0/src/test/ui", (".stderr",))
    w.add_files("other", "rustc", [p for p in ui if os.path.getsize(p) > 600], 25)
    # A build from scratch: CMake configure and Ninja build of GoogleTest.
    gt = tmp / "gtest-build"
    out = run(["cmake", "-S", "/usr/src/googletest", "-B", str(gt), "-G", "Ninja"], timeout=600)
    w.add("other", "build", "gtest_configure.log", out, "cmake configure googletest")
    out = run(["cmake", "--build", str(gt), "-j4"], timeout=900)
    w.add("other", "build", "gtest_build.log", out, "ninja googletest")
    out = run(["cmake", "--build", str(gt), "--", "-t", "clean"]) + run(
        ["cmake", "--build", str(gt), "-j4", "--", "-v"], timeout=900)
    w.add("other", "build", "gtest_build_verbose.log", out, "ninja -v googletest")
    # Package managers.
    w.add("other", "tools", "npm_ls.log", run(["npm", "ls", "--all"], cwd=ROOT / "third_party"),
          "npm ls --all")
    w.add("other", "tools", "pip_list.log", run([sys.executable, "-m", "pip", "list", "-v"]),
          "pip list -v")
    w.add("other", "tools", "pip_show.log",
          run([sys.executable, "-m", "pip", "show", "-f", "pip"]), "pip show -f pip")
    w.add("other", "tools", "git_log.log",
          run(["git", "-C", str(ROOT), "log", "--stat", "-n", "30"]), "git log --stat")
    # System logs, cut into pieces of 150 lines.
    for path in ("/var/log/dpkg.log", "/var/log/apt/term.log", "/var/log/apt/history.log",
                 "/var/log/alternatives.log", "/var/log/postgresql/postgresql-15-main.log"):
        try:
            lines = Path(path).read_bytes().splitlines(keepends=True)
        except OSError:
            continue
        pieces = [b"".join(lines[i:i + 150]) for i in range(0, len(lines), 150)]
        for i, piece in enumerate(spaced(range(len(pieces)), 6)):
            w.add("other", "syslog", f"{Path(path).name}.{i}", pieces[piece], path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=str(ROOT / "build" / "text_kind_set"))
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--no-logs", action="store_true", help="skip the logs that run tools")
    parser.add_argument("--shift", type=int, default=0,
                        help="pick the files this many places after the default picks")
    args = parser.parse_args()
    global SHIFT
    SHIFT = args.shift
    out = Path(args.out)
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    w = SetWriter(out)
    collect_code(w)
    collect_prose(w)
    if not args.no_logs:
        with tempfile.TemporaryDirectory() as tmp:
            collect_logs(w, Path(args.build), Path(tmp))
    with open(out / "manifest.tsv", "w") as f:
        for row in w.rows:
            f.write("\t".join(row) + "\n")
    for label in ("code", "other"):
        groups = {g: c for (l, g), c in sorted(w.count.items()) if l == label}
        print(f"{label}: {sum(groups.values())} files  " +
              " ".join(f"{g}={c}" for g, c in groups.items()))


if __name__ == "__main__":
    main()
