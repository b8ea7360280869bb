"""The example host program (examples/quobrel_host.c) on the bundled sample."""

import json
import os
import subprocess
import unittest

HOST = os.environ.get("QUOBREL_HOST")
SAMPLE = os.environ.get("QUOBREL_SAMPLE")


def run(*args, stdin=None):
    env = dict(os.environ)
    env.pop("QUOBREL_PRESET", None)
    # In the sanitizer build the program carries its own sanitizer runtime.
    env.pop("LD_PRELOAD", None)
    return subprocess.run([HOST, *args], input=stdin, capture_output=True, env=env, timeout=120)


@unittest.skipUnless(HOST and SAMPLE, "QUOBREL_HOST and QUOBREL_SAMPLE are not set")
class HostProgram(unittest.TestCase):
    def test_sample(self):
        p = run(SAMPLE, "--preset", "safe", "--provider", "openai")
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 0, err)
        body = json.loads(p.stdout)
        self.assertEqual(body["model"], "gpt-4o")
        lines = err.splitlines()
        self.assertEqual(lines[0], "provider:   openai")
        self.assertTrue(any(l.startswith("tokens:     ") and "% saved)" in l for l in lines), err)
        self.assertTrue(any(l.startswith("stages (") for l in lines), err)

    def test_standard_input_and_errors(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        p = run("-", "--preset", "nope", stdin=sample)
        self.assertEqual((p.returncode, p.stderr), (1, b"quobrel: unknown preset 'nope'\n"))
        self.assertEqual(p.stdout, b"")
        p = run("--preset", "safe", stdin=b"{")
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith(b"quobrel: compress failed: "), p.stderr)
        p = run(SAMPLE, "--provider", "bogus")
        self.assertEqual(p.returncode, 2)
        p = run(os.path.join(os.path.dirname(SAMPLE), "does-not-exist.json"))
        self.assertEqual(p.returncode, 2)

    def test_file_and_standard_input_agree(self):
        # A file is mapped, standard input is read: both must hand the library the same bytes,
        # and an empty file must fail as empty input does.
        import tempfile

        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for preset in ("safe", "agent"):
            from_file = run(SAMPLE, "--preset", preset)
            from_stdin = run("-", "--preset", preset, stdin=sample)
            self.assertEqual(from_file.returncode, 0, from_file.stderr)
            self.assertEqual(from_file.stdout, from_stdin.stdout)
        with tempfile.NamedTemporaryFile(suffix=".json") as empty:
            p = run(empty.name, "--preset", "safe")
            q = run("-", "--preset", "safe", stdin=b"")
            self.assertEqual(p.returncode, 1, p.stderr)
            self.assertEqual((p.returncode, p.stderr), (q.returncode, q.stderr))


if __name__ == "__main__":
    unittest.main()
