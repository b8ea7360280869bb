"""compress through the binding: results, declared errors, and concurrent calls."""

import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import unittest

import quobrel_binding as qb

CHAT = {
    "model": "gpt-4o",
    "messages": [
        {"role": "system", "content": "You are a careful assistant."},
        {"role": "user", "content": "Summarise the log below.\n\n" + "\n".join(
            "2024-05-01 12:00:%02d INFO worker %d finished batch %d in 35 ms" % (i % 60, i % 4, i)
            for i in range(120)) + "\nERROR worker 2 crashed: out of memory"},
    ],
}
BODY = json.dumps(CHAT)


class UnknownPresets(unittest.TestCase):
    def test_unknown_name_comes_back_as_written(self):
        for name in ("nope", "", "Nope ", "s\u00e4fe", "safe\x00"):
            with self.subTest(name=name):
                with self.assertRaises(qb.UnknownPreset) as caught:
                    qb.compress(BODY, preset=name)
                self.assertEqual(caught.exception.name, name)

    def test_wire_form(self):
        code, _, error = qb.compress_bytes(BODY.encode(), b"\x00",
                                           b"\x01\x00\x00\x00\x04nope")
        self.assertEqual(code, 1)
        self.assertEqual(error, b"\x00\x00\x00\x02\x00\x00\x00\x04nope")


class EngineErrors(unittest.TestCase):
    def test_rejected_bodies_are_compress_errors(self):
        # The detail is the whole chain: the context, ": ", then the parser's own message.
        invalid = "request body is not valid JSON: "
        cases = [(b"", invalid + "EOF while parsing a value at line 1 column 1"),
                 (b"{", invalid + "EOF while parsing an object at line 1 column 2"),
                 (b"\xff\xfe", invalid + "expected value at line 1 column 1"),
                 (b'{"model": "x", "messages": [',
                  invalid + "EOF while parsing a value at line 1 column 29"),
                 (b"[1,2]", "could not auto-detect provider from request shape; "
                            "pass --provider openai|anthropic")]
        for body, detail in cases:
            with self.subTest(body=body):
                code, _, error = qb.compress_bytes(body, b"\x00",
                                                   b"\x01" + qb.write_text("safe"))
                self.assertEqual(code, 1)
                err = qb.lift_quobrel_error(error)
                self.assertIsInstance(err, qb.Compress)
                self.assertEqual(err.detail, detail)


def raw(body, provider=None, preset=None):
    """The whole outcome of one call: status code and the result or error bytes."""
    if isinstance(body, str):
        body = body.encode("utf-8")
    code, result, error = qb.compress_bytes(body, qb.lower_optional_provider(provider),
                                            qb.lower_optional_text(preset))
    return code, result if code == 0 else error


class CapturedStderr:
    """Captures what the library writes to file descriptor 2."""

    def __enter__(self):
        self.file = tempfile.TemporaryFile()
        self.saved = os.dup(2)
        os.dup2(self.file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        os.dup2(self.saved, 2)
        os.close(self.saved)
        self.file.seek(0)
        self.text = self.file.read().decode("utf-8", "replace")
        self.file.close()


class Environment:
    KEYS = ("QUOBREL_PRESET", "QUOBREL_CONFIG", "XDG_CONFIG_HOME", "HOME")

    def __init__(self, **values):
        self.values = values

    def __enter__(self):
        self.saved = {k: os.environ.get(k) for k in self.KEYS}
        for k, v in self.values.items():
            os.environ[k] = v
        return self

    def __exit__(self, *exc):
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


class Configuration(unittest.TestCase):
    def test_preset_names_fold_ascii_case(self):
        self.assertEqual(raw(BODY, preset="AGGRESSIVE"), raw(BODY, preset="aggressive"))
        self.assertEqual(raw(BODY, preset="Safe"), raw(BODY, preset="safe"))

    def test_without_preset_the_environment_decides(self):
        with tempfile.TemporaryDirectory() as home:
            missing = os.path.join(home, "missing.toml")
            with Environment(QUOBREL_CONFIG=missing, QUOBREL_PRESET="safe"):
                via_env = raw(BODY)
            with Environment(QUOBREL_CONFIG=missing, QUOBREL_PRESET="nope"):
                with CapturedStderr() as err:
                    fallback = raw(BODY)
        self.assertEqual(via_env, raw(BODY, preset="safe"))
        # A bad QUOBREL_PRESET never fails the call: one warning line, then the auto preset.
        self.assertEqual(err.text, "quobrel: unknown QUOBREL_PRESET 'nope' "
                                   "(auto|safe|rag|agent|code|aggressive|cache|reasoning); "
                                   "using the auto default\n")
        self.assertEqual(fallback, raw(BODY, preset="auto"))


class Results(unittest.TestCase):
    def test_openai_chat_body(self):
        out = qb.compress(BODY, provider="openai", preset="safe")
        self.assertEqual(out["provider"], "openai")
        self.assertEqual(out["model"], "gpt-4o")
        json.loads(out["request_json"])  # ready to send
        self.assertGreater(out["input_tokens_before"], 0)
        self.assertLessEqual(out["input_tokens_after"], out["input_tokens_before"])
        self.assertIsInstance(out["tokenizer_label"], str)
        self.assertTrue(out["tokenizer_label"])
        names = [stage["name"] for stage in out["stages"]]
        self.assertEqual(len(names), len(set(names)))  # one report per stage
        for stage in out["stages"]:
            # A note is present exactly when the stage was not applied.
            self.assertEqual(stage["note"] is None, stage["applied"], stage)

    def test_provider_is_detected_without_one(self):
        anthropic = {"model": "claude-3-5-sonnet", "system": "Be brief.", "max_tokens": 100,
                     "messages": [{"role": "user", "content": "Hello there"}]}
        out = qb.compress(json.dumps(anthropic), preset="safe")
        self.assertEqual(out["provider"], "anthropic")

    def test_model_absent(self):
        body = {"messages": [{"role": "user", "content": "Hello"}]}
        out = qb.compress(json.dumps(body), provider="openai", preset="safe")
        self.assertIsNone(out["model"])


class Threads(unittest.TestCase):
    def test_concurrent_calls_agree(self):
        bodies = [BODY, json.dumps({"model": "gpt-4o-mini", "messages": [
            {"role": "user", "content": "word " * 400}]}), "{not json"]
        presets = ["aggressive", None, "safe"]
        expected = [raw(b, None, p) for b, p in zip(bodies, presets)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            jobs = [pool.submit(raw, bodies[i % 3], None, presets[i % 3]) for i in range(48)]
            for i, job in enumerate(jobs):
                self.assertEqual(job.result(), expected[i % 3])

    def test_concurrent_first_calls_agree(self):
        # In a fresh process the first calls race to build the process-wide tables.
        script = (
            "import concurrent.futures, sys\n"
            "import quobrel_binding as qb\n"
            "from test_compress import BODY, raw\n"
            "barrier = __import__('threading').Barrier(8)\n"
            "def first(i):\n"
            "    barrier.wait()\n"
            "    return raw(BODY, 'openai', ['aggressive', 'safe'][i % 2])\n"
            "with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:\n"
            "    results = list(pool.map(first, range(8)))\n"
            "for i, r in enumerate(results):\n"
            "    assert r[0] == 0, r\n"
            "    assert r == raw(BODY, 'openai', ['aggressive', 'safe'][i % 2]), i\n"
            "print('ok')\n")
        p = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=240,
                           cwd=os.path.dirname(os.path.abspath(__file__)))
        self.assertEqual((p.returncode, p.stdout), (0, b"ok\n"), p.stderr.decode())


if __name__ == "__main__":
    unittest.main()
