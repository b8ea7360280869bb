#!/usr/bin/env python3
"""Builds the bench set: large realistic requests in the four API shapes from real material here.

Like examples/make_samples.py (whose tool runs it reuses), every tool output is the output of a
real run on this machine: gcc over the tree-sitter runtime, a unittest run, `git log -p` of this
repository, grep over Python's standard library and /usr/include, source files read whole,
documents from /usr/share/doc and man pages rendered as text, and JSON listings of the installed
packages. The files are not committed; run it from the repository root:

    python3 bench/make_bench_set.py OUT_DIR

It writes openai_chat.json, anthropic_messages.json, openai_responses.json and
google_generate.json, together at least 5 MB.
"""

import glob
import gzip
import json
import os
import subprocess
import sys
import tempfile
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import make_samples as samples  # noqa: E402


def run(cmd, cwd=None, limit=None):
    out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         check=False).stdout.decode("utf-8", "replace")
    return out[:limit] if limit else out


def git_log_patch(limit):
    return run(["git", "-C", ROOT, "log", "-p", "--no-color", "-n", "400", "--", "src"], limit=limit)


def grep_include(limit):
    return run(["grep", "-rn", "size_t", "/usr/include/c++/12"], limit=limit)


def grep_stdlib(limit):
    return run(["grep", "-rn", "--include=*.py", "def ", "/usr/lib/python3.11"], limit=limit)


def source_files(pattern, limit):
    out = []
    total = 0
    for path in sorted(glob.glob(os.path.join(ROOT, pattern), recursive=True)):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        out.append((os.path.relpath(path, ROOT), text))
        total += len(text)
        if total > limit:
            break
    return out


def docs(limit):
    """Changelogs and READMEs from /usr/share/doc, as a retriever hands them over."""
    out = []
    total = 0
    for path in sorted(glob.glob("/usr/share/doc/*/changelog*.gz") + glob.glob("/usr/share/doc/*/README*")):
        try:
            if path.endswith(".gz"):
                with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
                    text = f.read(60000)
            else:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read(60000)
        except (OSError, EOFError):
            continue
        out.append((path, text))
        total += len(text)
        if total > limit:
            break
    return out


def man_pages(names):
    env = dict(os.environ, MANWIDTH="100", MAN_KEEP_FORMATTING="0")
    out = []
    for name in names:
        text = subprocess.run(["man", "-P", "cat", name], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, check=False).stdout.decode(
            "utf-8", "replace")
        # Strip the overstrike formatting grotty leaves in.
        text = "".join(c for c in text if c != "\b") if "\b" not in text else _unbold(text)
        if text:
            out.append((name, text))
    return out


def _unbold(text):
    res = []
    for ch in text:
        if ch == "\b":
            if res:
                res.pop()
            continue
        res.append(ch)
    return "".join(res)


def call(call_id, name, args):
    return samples.call(call_id, name, args)


def openai_chat(tmp):
    build = samples.build_log(tmp)
    tests = samples.test_log(tmp)
    messages = [
        {"role": "system", "content": "You are a coding agent working in the user's repository. "
                                      "Use the tools, then answer with causes and minimal fixes."},
        {"role": "user", "content": "The build fails and some tests fail since the last commits. "
                                    "Find out why."},
    ]
    outputs = [("make -k 2>&1", build), ("python3 -m unittest -v test_semver", tests),
               ("git log -p -n 400 -- src", git_log_patch(1_200_000)),
               ("grep -rn size_t /usr/include/c++/12/bits", grep_include(500_000))]
    for path, text in source_files("src/pipeline/*.cpp", 250_000):
        outputs.append(("cat " + path, text))
    outputs.append(("make -k 2>&1", build))
    for i, (command, text) in enumerate(outputs):
        messages.append({"role": "assistant", "content": None,
                         "tool_calls": [call("call_%d" % i, "run_command", {"command": command})]})
        messages.append({"role": "tool", "tool_call_id": "call_%d" % i, "content": text})
    messages.append({"role": "user", "content": "Explain the build error in tree_cursor.c, the "
                                                "failing pre-release tests, and whether the "
                                                "pipeline driver change is involved."})
    return {"model": "gpt-4o", "messages": messages, "tools": samples.TOOLS, "tool_choice": "auto"}


def anthropic_messages():
    blocks = []
    for path, text in docs(900_000):
        blocks.append({"type": "text", "text": "Document " + path + ":\n\n" + text})
    for name, text in man_pages(["bash", "gcc", "git", "grep", "find", "tar", "ssh", "rsync"]):
        blocks.append({"type": "text", "text": "Manual page " + name + ":\n\n" + text})
    question = ("Using the documents above: how do I make grep search recursively but skip "
                "binary files, and which changelog entries mention security fixes?")
    blocks.append({"type": "text", "text": question})
    return {"model": "claude-sonnet-4-5", "max_tokens": 1024,
            "system": "Answer only from the documents given, quoting where each fact comes from.",
            "messages": [
                {"role": "user", "content": [{"type": "text", "text": "I will send documents."}]},
                {"role": "assistant", "content": [{"type": "text", "text": "Go ahead."}]},
                {"role": "user", "content": blocks}]}


def openai_responses():
    packages = samples.package_records(100000)
    deps = samples.npm_records()
    items = [{"role": "user", "content": [{"type": "input_text", "text":
              "Which installed packages take the most space, which npm dependencies are not MIT, "
              "and which stdlib modules define timeouts?"}]}]
    outputs = [("list_packages", json.dumps(packages, separators=(",", ":"))),
               ("list_packages", json.dumps(packages[:2000], indent=2)),
               ("list_dependencies", json.dumps(deps, separators=(",", ":"))),
               ("run_command", grep_stdlib(800_000)),
               ("run_command", grep_include(600_000)),
               ("run_command", samples.grep_output())]
    for i, (name, text) in enumerate(outputs):
        items.append({"type": "function_call", "call_id": "fc_%d" % i, "name": name,
                      "arguments": "{}"})
        items.append({"type": "function_call_output", "call_id": "fc_%d" % i, "output": text})
    items.append({"role": "user", "content": [{"type": "input_text",
                                                "text": "Answer in a short table."}]})
    return {"model": "gpt-4.1", "instructions": "You are an operations assistant. Be brief.",
            "input": items}


def google_generate(tmp):
    parts = [{"text": "I'm reviewing these files.\n"}]
    for path, text in source_files("src/**/*.cpp", 1_300_000):
        parts.append({"text": "File " + path + ":\n\n```cpp\n" + text + "```\n"})
    parts.append({"text": "Build output:\n\n" + samples.build_log(tmp)})
    parts.append({"text": "Which of these stages copy whole texts where a view would do, and "
                          "why does the build fail?"})
    return {"systemInstruction": {"parts": [{"text": "You are a careful code reviewer."}]},
            "contents": [{"role": "user", "parts": parts}],
            "generationConfig": {"temperature": 0.2}}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_bench_set.py OUT_DIR")
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    bodies = {}
    for name, make in [("openai_chat.json", openai_chat), ("google_generate.json", google_generate)]:
        tmp = tempfile.mkdtemp(prefix="quobrel-bench-")
        try:
            bodies[name] = make(tmp)
        finally:
            shutil.rmtree(tmp)
    bodies["anthropic_messages.json"] = anthropic_messages()
    bodies["openai_responses.json"] = openai_responses()
    total = 0
    for name, body in sorted(bodies.items()):
        path = os.path.join(out_dir, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(body, f, ensure_ascii=False)
        size = os.path.getsize(path)
        total += size
        print(f"{name}: {size} bytes")
    print(f"total: {total} bytes")


if __name__ == "__main__":
    main()
