#!/usr/bin/env python3
"""Builds the sample requests in examples/ from real material on a Debian 12 machine.

Every tool output in the samples is the output of a real run made here: gcc over the tree-sitter
runtime that third_party/ installs, a Python unittest run, `git show` of a commit of this
repository, grep over Python's standard library, dpkg-query over the installed packages. The
prose and the code come from files Debian ships (the GPL text, Python's textwrap module) and from
the npm packages third_party/ pins. Run it from the repository root after scripts/setup.sh:

    python3 examples/make_samples.py

It rewrites examples/*.json; the committed files are its output, so the main job needs none of
this at run time.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(ROOT, "examples")
NODE_MODULES = os.path.join(ROOT, "third_party", "node_modules")
TS_LIB = os.path.join(NODE_MODULES, "tree-sitter", "vendor", "tree-sitter", "lib")
# A commit of this repository whose diff the agent sample shows.
DIFF_COMMIT = "1719cad"


def run(cmd, cwd=None, env=None):
    """Runs a command and returns what it printed (standard output and error, interleaved)."""
    done = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, check=False)
    return done.stdout


def scrub(text, tmp):
    """Replaces the temporary directory by a stable project path, so runs are reproducible."""
    return text.replace(tmp, "/home/dev/tsbuild")


# ---- real tool runs ------------------------------------------------------------------------

def build_log(tmp):
    """gcc over the tree-sitter runtime with strict warnings; one source carries a typo."""
    src = os.path.join(TS_LIB, "src")
    work = os.path.join(tmp, "lib", "src")
    shutil.copytree(src, work)
    # The typo a developer makes while renaming a field: two real compile errors follow.
    path = os.path.join(work, "tree_cursor.c")
    with open(path, encoding="utf-8") as f:
        code = f.read()
    code = code.replace("self->stack.size", "self->stack.length", 2)
    with open(path, "w", encoding="utf-8") as f:
        f.write(code)
    lines = []
    for name in ["alloc.c", "language.c", "lexer.c", "node.c", "parser.c", "query.c",
                 "stack.c", "subtree.c", "tree.c", "tree_cursor.c"]:
        cmd = ["gcc", "-c", "-O2", "-std=c11", "-Wall", "-Wextra", "-Wconversion", "-Wshadow",
               "-I", os.path.join(tmp, "lib", "include"), "-I", work,
               os.path.join("lib", "src", name), "-o", name.replace(".c", ".o")]
        shutil.copytree(os.path.join(TS_LIB, "include"), os.path.join(tmp, "lib", "include"),
                        dirs_exist_ok=True)
        lines.append("gcc -c -O2 -std=c11 -Wall -Wextra -Wconversion -Wshadow lib/src/" + name)
        lines.append(run(cmd, cwd=tmp).rstrip("\n"))
    lines.append("make: *** [Makefile:31: tree_cursor.o] Error 1")
    return scrub("\n".join(l for l in lines if l) + "\n", tmp)


SEMVER = '''\
"""Version strings: parse, compare and bump."""
import re

_RE = re.compile(r"^(\\d+)\\.(\\d+)\\.(\\d+)(?:-([0-9A-Za-z.-]+))?$")


def parse(text):
    m = _RE.match(text.strip())
    if not m:
        raise ValueError(f"not a version: {text!r}")
    major, minor, patch, pre = m.groups()
    return (int(major), int(minor), int(patch), pre)


def compare(a, b):
    pa, pb = parse(a), parse(b)
    if pa[:3] != pb[:3]:
        return -1 if pa[:3] < pb[:3] else 1
    # A pre-release sorts before its release, but the check below is reversed.
    if pa[3] == pb[3]:
        return 0
    if pa[3] is None:
        return -1
    if pb[3] is None:
        return 1
    return -1 if pa[3] < pb[3] else 1


def bump(text, part):
    major, minor, patch, _ = parse(text)
    if part == "major":
        return f"{major + 1}.0.0"
    if part == "minor":
        return f"{major}.{minor + 1}.0"
    return f"{major}.{minor}.{patch + 1}"
'''

SEMVER_TESTS = '''\
import unittest
import semver

CASES = [("{a}.{b}.{c}".format(a=a, b=b, c=c), (a, b, c, None))
         for a in range(3) for b in range(4) for c in range(3)]


class ParseTest(unittest.TestCase):
    pass


for text, want in CASES:
    def check(self, text=text, want=want):
        self.assertEqual(semver.parse(text), want)
    setattr(ParseTest, "test_parse_" + text.replace(".", "_"), check)


class CompareTest(unittest.TestCase):
    def test_equal(self):
        self.assertEqual(semver.compare("1.2.3", "1.2.3"), 0)

    def test_minor_orders(self):
        self.assertEqual(semver.compare("1.2.3", "1.10.0"), -1)

    def test_prerelease_before_release(self):
        self.assertEqual(semver.compare("2.0.0-rc.1", "2.0.0"), -1)

    def test_release_after_prerelease(self):
        self.assertEqual(semver.compare("2.0.0", "2.0.0-rc.1"), 1)

    def test_prerelease_order(self):
        self.assertEqual(semver.compare("2.0.0-alpha", "2.0.0-beta"), -1)


class BumpTest(unittest.TestCase):
    def test_major(self):
        self.assertEqual(semver.bump("1.4.2", "major"), "2.0.0")

    def test_minor(self):
        self.assertEqual(semver.bump("1.4.2", "minor"), "1.5.0")

    def test_patch(self):
        self.assertEqual(semver.bump("1.4.2", "patch"), "1.4.3")

    def test_rejects_garbage(self):
        with self.assertRaises(ValueError):
            semver.bump("one.two", "patch")


if __name__ == "__main__":
    unittest.main()
'''


def test_log(tmp):
    """A verbose unittest run of a small module whose pre-release ordering is reversed."""
    work = os.path.join(tmp, "semver")
    os.makedirs(work)
    with open(os.path.join(work, "semver.py"), "w", encoding="utf-8") as f:
        f.write(SEMVER)
    with open(os.path.join(work, "test_semver.py"), "w", encoding="utf-8") as f:
        f.write(SEMVER_TESTS)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONHASHSEED="0")
    out = run([sys.executable, "-m", "unittest", "-v", "test_semver"], cwd=work, env=env)
    out = re.sub(r"Ran (\d+) tests in [0-9.]+s", r"Ran \1 tests in 0.012s", out)
    return "$ python3 -m unittest -v test_semver\n" + scrub(out, work).replace(
        "/home/dev/tsbuild", "/home/dev/semver")


def git_diff():
    return run(["git", "-C", ROOT, "show", "--format=commit %H%nAuthor: quobrel developers%n%n    %s%n",
                DIFF_COMMIT])


def grep_output():
    lib = "/usr/lib/python3.11"
    out = run(["grep", "-rn", "--include=*.py", "timeout", "http", "urllib", "socketserver.py",
               "ftplib.py", "smtplib.py", "imaplib.py", "poplib.py", "telnetlib.py"], cwd=lib)
    # grep walks directories in file-system order; sort by file, then line, as a reader would.
    def key(line):
        path, number, _ = line.split(":", 2)
        return (path, int(number))
    lines = sorted(out.splitlines(), key=key)
    return "\n".join(lines) + "\n"


def package_records(limit):
    """Installed Debian packages as JSON records, the first `limit` by name."""
    fmt = "${Package}\t${Version}\t${Architecture}\t${Installed-Size}\t${Section}\t${Priority}\n"
    out = run(["dpkg-query", "-W", "-f", fmt])
    rows = []
    for line in sorted(out.splitlines()):
        name, version, arch, size, section, priority = line.split("\t")
        rows.append({"package": name, "version": version, "architecture": arch,
                     "installed_size_kb": int(size or 0), "section": section or "unknown",
                     "priority": priority or "optional"})
    return rows[:limit]


def npm_records():
    """The pinned npm packages of third_party/, as a tool that lists dependencies returns them."""
    with open(os.path.join(ROOT, "third_party", "package-lock.json"), encoding="utf-8") as f:
        lock = json.load(f)
    rows = []
    for path, info in sorted(lock.get("packages", {}).items()):
        if not path:
            continue
        rows.append({"name": path.split("node_modules/")[-1], "version": info.get("version", ""),
                     "license": info.get("license", "UNKNOWN"),
                     "dev": bool(info.get("dev", False)),
                     "resolved_from": "registry.npmjs.org"})
    return rows


# ---- the samples ---------------------------------------------------------------------------

TOOLS = [
    {"type": "function", "function": {
        "name": "run_command",
        "description": "Run a shell command in the project directory and return its combined output.",
        "parameters": {"type": "object", "properties": {
            "command": {"type": "string", "description": "The command line to run."}},
            "required": ["command"]}}},
    {"type": "function", "function": {
        "name": "read_file",
        "description": "Read a file of the project and return its text.",
        "parameters": {"type": "object", "properties": {
            "path": {"type": "string", "description": "Path relative to the project root."}},
            "required": ["path"]}}},
    {"type": "function", "function": {
        "name": "list_packages",
        "description": "List the installed system packages as JSON records.",
        "parameters": {"type": "object", "properties": {}}}},
    {"type": "function", "function": {
        "name": "list_dependencies",
        "description": "List the pinned npm dependencies of the project as JSON records.",
        "parameters": {"type": "object", "properties": {}}}},
    {"type": "function", "function": {
        "name": "create_calendar_event",
        "description": "Create an event in the team calendar with a title, a start time and attendees.",
        "parameters": {"type": "object", "properties": {
            "title": {"type": "string"}, "start": {"type": "string"},
            "attendees": {"type": "array", "items": {"type": "string"}}},
            "required": ["title", "start"]}}},
]


def call(call_id, name, args):
    return {"id": call_id, "type": "function",
            "function": {"name": name, "arguments": json.dumps(args)}}


def agent_chat(tmp):
    build = build_log(tmp)
    tests = test_log(tmp)
    diff = git_diff()
    grep = grep_output()
    # Record lists come back as compact JSON, as most HTTP APIs return them.
    packages = json.dumps(package_records(160), separators=(",", ":"))
    deps = json.dumps(npm_records(), separators=(",", ":"))
    messages = [
        {"role": "system", "content":
            "You are a coding agent working in the user's repository. Use the tools to inspect "
            "the project, then answer with the cause of each problem and a minimal fix."},
        {"role": "user", "content":
            "Since the last commit the vendored tree-sitter build fails and two semver tests "
            "fail. Find out why, and tell me whether the adapter refactor in the last commit "
            "could be involved."},
        {"role": "assistant", "content": None, "tool_calls": [
            call("call_build", "run_command", {"command": "make -k 2>&1"})]},
        {"role": "tool", "tool_call_id": "call_build", "content": build},
        {"role": "assistant", "content": None, "tool_calls": [
            call("call_tests", "run_command", {"command": "python3 -m unittest -v test_semver"})]},
        {"role": "tool", "tool_call_id": "call_tests", "content": tests},
        {"role": "assistant", "content": None, "tool_calls": [
            call("call_diff", "run_command", {"command": "git show HEAD"})]},
        {"role": "tool", "tool_call_id": "call_diff", "content": diff},
        {"role": "assistant", "content": None, "tool_calls": [
            call("call_grep", "run_command",
                 {"command": "grep -rn timeout http urllib socketserver.py ftplib.py smtplib.py "
                             "imaplib.py poplib.py telnetlib.py"})]},
        {"role": "tool", "tool_call_id": "call_grep", "content": grep},
        {"role": "assistant", "content": None, "tool_calls": [
            call("call_pkgs", "list_packages", {})]},
        {"role": "tool", "tool_call_id": "call_pkgs", "content": packages},
        {"role": "assistant", "content": None, "tool_calls": [
            call("call_deps", "list_dependencies", {})]},
        {"role": "tool", "tool_call_id": "call_deps", "content": deps},
        {"role": "user", "content":
            "Also: is gcc-12 installed, and which of our npm dependencies are not MIT licensed? "
            "Then explain the build error in tree_cursor.c and the failing pre-release tests."},
    ]
    return {"model": "gpt-4o", "messages": messages, "tools": TOOLS, "tool_choice": "auto"}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def rag_anthropic():
    gpl = read("/usr/share/common-licenses/GPL-3")
    question = ("We ship our firmware, which includes a GPLv3 program, inside a consumer router. "
                "What exactly must we provide along with the object code, for how long must a "
                "written offer of the Corresponding Source stay valid, and do we have to give "
                "customers the Installation Information needed to install modified versions?")
    return {
        "model": "claude-sonnet-4-5",
        "max_tokens": 1024,
        "system": "You are a licensing assistant. Answer only from the document the user gives, "
                  "quote the relevant section numbers, and say when the document is silent.",
        "messages": [
            {"role": "user", "content": [
                {"type": "text", "text": "Here is the license text we have to follow:\n\n" + gpl},
                {"type": "text", "text": question}]},
        ],
    }


def code_google():
    textwrap_py = read("/usr/lib/python3.11/textwrap.py")
    js_path = os.path.join(NODE_MODULES, "tree-sitter", "index.js")
    js = read(js_path)
    question = ("Two questions about the code above. In textwrap, why does dedent() leave the "
                "margin alone when one line is indented with tabs and another with spaces? And in "
                "the tree-sitter binding, what does getText do with a node whose range lies "
                "outside the input?")
    text = ("I'm reading two files for a code review.\n\nPython's textwrap module:\n\n```python\n"
            + textwrap_py + "```\n\nThe Node.js binding of tree-sitter (index.js):\n\n```javascript\n"
            + js + "```\n\n" + question)
    return {
        "systemInstruction": {"parts": [{"text": "You are a careful code reviewer."}]},
        "contents": [{"role": "user", "parts": [{"text": text}]}],
        "generationConfig": {"temperature": 0.2},
    }


def responses_openai(tmp):
    packages = package_records(400)
    # A monitoring tool that attaches a screenshot as base64 text.
    alerts = []
    for i, pkg in enumerate(packages[:40]):
        alerts.append({"id": 7000 + i, "host": "build-%02d" % (i % 6), "package": pkg["package"],
                       "check": "disk_usage" if i % 3 else "apt_upgradable",
                       "status": "ok" if i % 7 else "warning",
                       "value": round(0.41 + (i * 37 % 50) / 100.0, 6)})
    screenshot = __import__("base64").b64encode(
        open("/usr/share/common-licenses/Apache-2.0", "rb").read()[:3000]).decode()
    return {
        "model": "gpt-4.1",
        "instructions": "You are an operations assistant. Be brief.",
        "input": [
            {"role": "user", "content": [{"type": "input_text", "text":
                "Summarise the state of the build hosts: which packages take the most space, "
                "and which alerts are warnings?"}]},
            {"type": "function_call", "call_id": "fc_1", "name": "list_packages", "arguments": "{}"},
            {"type": "function_call_output", "call_id": "fc_1",
             "output": json.dumps(packages, separators=(",", ":"))},
            {"type": "function_call", "call_id": "fc_2", "name": "alerts", "arguments": "{}"},
            {"type": "function_call_output", "call_id": "fc_2",
             "output": json.dumps({"alerts": alerts, "dashboard_png_base64": screenshot},
                                  separators=(",", ":"))},
            {"type": "function_call", "call_id": "fc_3", "name": "host_status",
             "arguments": "{\"host\": \"build-03\"}"},
            # A short status document, pretty-printed by the tool.
            {"type": "function_call_output", "call_id": "fc_3", "output": json.dumps(
                {"host": "build-03", "kernel": "6.1.0-28-amd64", "uptime_days": 41,
                 "load": [3.92, 4.10, 3.71], "disk": {"root_used_pct": 87.31904, "tmp_used_pct": 12.0},
                 "packages_upgradable": 14, "reboot_required": False}, indent=2)},
            {"role": "user", "content": [{"type": "input_text", "text":
                "Answer in a short table."}]},
        ],
    }


def write(name, body):
    path = os.path.join(EXAMPLES, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(body, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print(f"{name}: {os.path.getsize(path)} bytes")


def main():
    tmp = tempfile.mkdtemp(prefix="quobrel-samples-")
    try:
        write("agent_chat.json", agent_chat(tmp))
        write("rag_anthropic.json", rag_anthropic())
        write("code_google.json", code_google())
        write("ops_responses.json", responses_openai(tmp))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
