"""The sample requests of examples/ through the exported interface, as scripts/run.sh --all runs
them: together they put every reduction stage to work, keep every failure line of their tool
logs, and no content stage makes a sample larger."""

import json
import os
import re
import unittest

import quobrel_binding as qb

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

# The reduction stages each sample set must show at work at least once. Not dedup: the samples'
# repeated lines are in code, a diff and logs between other events, which it leaves as written.
REDUCTION_STAGES = ["toolout", "retrieve", "skeleton", "minify-code", "hygiene", "json-crush",
                    "serialize-toon"]

# Stages allowed to add tokens: they add instructions or markers, outside the token gate.
ADDING_STAGES = {"output-control", "cache", "image"}

FAILURE = re.compile(r"\b(error|fatal|fail(?:ed|ure)?|panic(?:ked)?|exception|traceback|"
                     r"segfault|assert(?:ion)?|not ok)\b|failure", re.IGNORECASE)


def samples():
    with open(os.path.join(EXAMPLES, "samples.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, provider, preset = line.split()
                yield name, provider, preset


def tool_outputs(body):
    """The tool-output texts of a body of any of the four shapes."""
    for message in body.get("messages", []):
        if message.get("role") == "tool" and isinstance(message.get("content"), str):
            yield message["content"]
        content = message.get("content")
        if isinstance(content, list):
            for block in content:
                if isinstance(block, dict) and block.get("type") == "tool_result":
                    inner = block.get("content")
                    if isinstance(inner, str):
                        yield inner
    for item in body.get("input", []) if isinstance(body.get("input"), list) else []:
        if item.get("type") == "function_call_output" and isinstance(item.get("output"), str):
            yield item["output"]
    for content in body.get("contents", []):
        for part in content.get("parts", []):
            response = part.get("functionResponse", {}).get("response")
            if isinstance(response, dict):
                for value in response.values():
                    if isinstance(value, str):
                        yield value


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)


GREP_HIT = re.compile(r"^[^:\n]+:\d+:")


def is_log(text):
    """Build and test logs: not JSON, not a diff, not search hits (whose failure words are only
    matches of the search, and which the condenser may drop like any other hit)."""
    try:
        json.loads(text)
        return False
    except ValueError:
        pass
    lines = [line for line in text.split("\n") if line.strip()]
    if any(line.startswith("diff --git ") for line in lines):
        return False
    hits = sum(1 for line in lines if GREP_HIT.match(line))
    return hits * 2 < len(lines)


@unittest.skipUnless(os.environ.get("QUOBREL_FFI_LIB"), "QUOBREL_FFI_LIB is not set")
class Samples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.results = {}
        for name, provider, preset in samples():
            with open(os.path.join(EXAMPLES, name), "rb") as f:
                raw = f.read()
            cls.results[name] = (json.loads(raw), qb.compress(raw, provider, preset))

    def test_every_reduction_stage_applies_somewhere(self):
        applied = {stage["name"] for _, out in self.results.values() for stage in out["stages"]
                   if stage["applied"]}
        for stage in REDUCTION_STAGES:
            with self.subTest(stage=stage):
                self.assertIn(stage, applied)

    def test_failure_lines_of_tool_logs_survive(self):
        checked = 0
        for name, (body, out) in self.results.items():
            kept = "\n".join(strings(json.loads(out["request_json"])))
            for text in tool_outputs(body):
                if not is_log(text):
                    continue
                for line in text.split("\n"):
                    if FAILURE.search(line):
                        checked += 1
                        with self.subTest(sample=name, line=line):
                            self.assertIn(line.strip(), kept)
        # The build log's two errors and make's line, the test log's failures and tracebacks.
        self.assertGreaterEqual(checked, 8)

    def test_no_content_stage_adds_tokens(self):
        for name, (_, out) in self.results.items():
            with self.subTest(sample=name):
                self.assertLess(out["input_tokens_after"], out["input_tokens_before"])
                for stage in out["stages"]:
                    if stage["name"] in ADDING_STAGES:
                        continue
                    self.assertLessEqual(stage["tokens_after"], stage["tokens_before"],
                                         stage["name"])


if __name__ == "__main__":
    unittest.main()
