"""compress through the binding: results, declared errors, and concurrent calls."""

import concurrent.futures
import json
import os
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
        for body in (b"", b"{", b"[1,2]", b"\xff\xfe", b'{"model": "x", "messages": ['):
            with self.subTest(body=body):
                code, _, error = qb.compress_bytes(body, b"\x00",
                                                   b"\x01" + qb.write_text("safe"))
                self.assertEqual(code, 1)
                err = qb.lift_quobrel_error(error)
                self.assertIsInstance(err, qb.Compress)
                self.assertTrue(err.detail)


class Results(unittest.TestCase):
    def test_openai_chat_body(self):
        out = qb.compress(BODY, provider="openai", preset="safe")
        self.assertEqual(out["provider"], "openai")
        self.assertEqual(out["model"], "gpt-4o")
        json.loads(out["request_json"])  # ready to send
        self.assertGreater(out["input_tokens_before"], 0)
        self.assertLessEqual(out["input_tokens_after"], out["input_tokens_before"])
        self.assertTrue(out["stages"])
        for stage in out["stages"]:
            # A note is present exactly when the stage was not applied.
            self.assertEqual(stage["note"] is None, stage["applied"], stage)

    def test_provider_is_detected_without_one(self):
        anthropic = {"model": "claude-3-5-sonnet", "system": "Be brief.", "max_tokens": 100,
                     "messages": [{"role": "user", "content": "Hello there"}]}
        out = qb.compress(json.dumps(anthropic), preset="safe")
        self.assertEqual(out["provider"], "anthropic")
        out = qb.compress(json.dumps(anthropic), provider="anthropic", preset="safe")
        self.assertEqual(out["provider"], "anthropic")

    def test_model_absent(self):
        body = {"messages": [{"role": "user", "content": "Hello"}]}
        out = qb.compress(json.dumps(body), provider="openai", preset="safe")
        self.assertIsNone(out["model"])

    def test_preset_names_fold_ascii_case(self):
        self.assertEqual(qb.compress(BODY, preset="AGGRESSIVE"),
                         qb.compress(BODY, preset="aggressive"))

    def test_without_preset_uses_the_environment(self):
        # QUOBREL_PRESET is read by the library from the process environment on every call.
        with tempfile.TemporaryDirectory() as home:
            saved = {k: os.environ.get(k) for k in
                     ("QUOBREL_PRESET", "QUOBREL_CONFIG", "XDG_CONFIG_HOME", "HOME")}
            try:
                os.environ["QUOBREL_CONFIG"] = os.path.join(home, "missing.toml")
                os.environ["QUOBREL_PRESET"] = "safe"
                via_env = qb.compress(BODY)
            finally:
                for k, v in saved.items():
                    if v is None:
                        os.environ.pop(k, None)
                    else:
                        os.environ[k] = v
        self.assertEqual(via_env, qb.compress(BODY, preset="safe"))


class Threads(unittest.TestCase):
    def test_concurrent_calls_agree(self):
        bodies = [BODY, json.dumps({"model": "gpt-4o-mini", "messages": [
            {"role": "user", "content": "word " * 400}]})]
        expected = [qb.compress(b, preset="aggressive") for b in bodies]
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            jobs = [pool.submit(qb.compress, bodies[i % 2], None, "aggressive")
                    for i in range(32)]
            for i, job in enumerate(jobs):
                self.assertEqual(job.result(), expected[i % 2])


if __name__ == "__main__":
    unittest.main()
