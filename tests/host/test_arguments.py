"""compress's argument checks and readers, with their exact messages."""

import ctypes
import random
import unittest

import quobrel_binding as qb

BODY = b'{"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]}'


def call(provider_bytes, preset_bytes, body=BODY):
    return qb.compress_bytes(body, provider_bytes, preset_bytes)


def conversion(argument, text):
    return ("Failed to convert arg '%s':\n%s" % (argument, text)).encode()


def utf8_oracle(data):
    """Python's decoder reports the same maximal ill-formed subpart."""
    try:
        data.decode("utf-8")
        return None
    except UnicodeDecodeError as e:
        if e.reason == "unexpected end of data":
            return "incomplete utf-8 byte sequence from index %d" % e.start
        return "invalid utf-8 sequence of %d bytes from index %d" % (e.end - e.start, e.start)


class ProviderArgument(unittest.TestCase):
    CASES = [
        (b"", "not enough bytes remaining in buffer (0 < 1)"),
        (b"\x01\x00\x00\x00", "not enough bytes remaining in buffer (3 < 4)"),
        (b"\x01", "not enough bytes remaining in buffer (0 < 4)"),
        (b"\x01\x00\x00\x00\x04", "Invalid Provider enum value: 4"),
        (b"\x01\x00\x00\x00\x00", "Invalid Provider enum value: 0"),
        (b"\x01\xff\xff\xff\xff", "Invalid Provider enum value: -1"),
        (b"\x01\x80\x00\x00\x00", "Invalid Provider enum value: -2147483648"),
        (b"\x02", "unexpected tag byte for Option"),
        (b"\xff", "unexpected tag byte for Option"),
        (b"\x00\x00", "junk data left in buffer after lifting (count: 1)"),
        (b"\x01\x00\x00\x00\x02\x00", "junk data left in buffer after lifting (count: 1)"),
        (b"\x00abc", "junk data left in buffer after lifting (count: 3)"),
    ]

    def test_reader_errors(self):
        for provider, text in self.CASES:
            with self.subTest(provider=provider):
                code, result, error = call(provider, b"\x01" + qb.write_text("safe"))
                self.assertEqual(code, 2)
                self.assertIsNone(result)
                self.assertEqual(error, conversion("provider", text))

    def test_invalid_provider_hides_invalid_preset(self):
        code, _, error = call(b"\x02", b"\x01\xff\xff\xff\xff")
        self.assertEqual((code, error), (2, conversion("provider", "unexpected tag byte for Option")))

    def test_valid_providers_reach_the_preset(self):
        # Every valid provider encoding gets past its reader: the preset is the next thing refused.
        for provider in (b"\x00", b"\x01\x00\x00\x00\x01", b"\x01\x00\x00\x00\x02",
                         b"\x01\x00\x00\x00\x03"):
            with self.subTest(provider=provider):
                code, _, error = call(provider, b"\x03")
                self.assertEqual((code, error),
                                 (2, conversion("preset", "unexpected tag byte for Option")))


class PresetArgument(unittest.TestCase):
    CASES = [
        (b"", "not enough bytes remaining in buffer (0 < 1)"),
        (b"\x01\x00\x00\x00\x05safe", "not enough bytes remaining in buffer (4 < 5)"),
        (b"\x01\x00\x00", "not enough bytes remaining in buffer (2 < 4)"),
        (b"\x01\xff\xff\xff\xff", "out of range integral type conversion attempted"),
        (b"\x01\x80\x00\x00\x00", "out of range integral type conversion attempted"),
        (b"\x01\x00\x00\x00\x01\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
        (b"\x01\x00\x00\x00\x03ab\xc3", "incomplete utf-8 byte sequence from index 2"),
        (b"\x01\x00\x00\x00\x04a\xe0\x80b", "invalid utf-8 sequence of 1 bytes from index 1"),
        (b"\x01\x00\x00\x00\x04a\xe1\x80b", "invalid utf-8 sequence of 2 bytes from index 1"),
        (b"\x01\x00\x00\x00\x05\xf0\x90\x80ab", "invalid utf-8 sequence of 3 bytes from index 0"),
        (b"\x01\x00\x00\x00\x03\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
        (b"\x05", "unexpected tag byte for Option"),
        (b"\x00\x00", "junk data left in buffer after lifting (count: 1)"),
        (b"\x01\x00\x00\x00\x04safe!", "junk data left in buffer after lifting (count: 1)"),
        # The UTF-8 check comes before the finish check.
        (b"\x01\x00\x00\x00\x01\xffjunk", "invalid utf-8 sequence of 1 bytes from index 0"),
    ]

    def test_reader_errors(self):
        for preset, text in self.CASES:
            with self.subTest(preset=preset):
                code, result, error = call(b"\x00", preset)
                self.assertEqual(code, 2)
                self.assertIsNone(result)
                self.assertEqual(error, conversion("preset", text))

    def test_utf8_errors_match_pythons_decoder(self):
        rng = random.Random(1234)
        alphabet = [0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF,
                    0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF, 0x8F, 0x90, 0x9F, 0xA0]
        seen_invalid = 0
        for _ in range(600):
            data = bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 7)))
            expected = utf8_oracle(data)
            if expected is None:
                continue  # valid names reach the preset lookup
            seen_invalid += 1
            code, _, error = call(b"\x00", b"\x01" + len(data).to_bytes(4, "big") + data)
            self.assertEqual((code, error), (2, conversion("preset", expected)), data)
        self.assertGreater(seen_invalid, 300)


class BufferChecks(unittest.TestCase):
    """An argument buffer that is not a valid buffer fails with the check's own message."""

    def null_buffer(self, capacity, length):
        return qb.RustBuffer(capacity, length, None)

    def test_invalid_buffers(self):
        data = ctypes.cast(ctypes.create_string_buffer(16), ctypes.POINTER(ctypes.c_uint8))
        cases = [
            (qb.RustBuffer(5, 3, None), "null RustBuffer had non-zero capacity"),
            (qb.RustBuffer(0, 3, None), "null RustBuffer had non-zero length"),
            (qb.RustBuffer(4, 5, data), "RustBuffer length exceeds capacity"),
        ]
        for bad, message in cases:
            for position in range(3):
                with self.subTest(message=message, position=position):
                    args = [qb.from_bytes(BODY), qb.from_bytes(b"\x00"),
                            qb.from_bytes(b"\x01" + qb.write_text("nope"))]
                    # The replaced valid buffer stays with this test; the library takes the rest.
                    replaced = args[position]
                    args[position] = bad
                    code, result, error = qb.call_compress_raw(*args)
                    qb.free(replaced)
                    self.assertEqual((code, error), (2, message.encode()))

    def test_null_input_is_the_empty_text(self):
        # A null input buffer is the empty request body, which the engine refuses as code 1.
        code, _, error = qb.call_compress_raw(qb.RustBuffer(0, 0, None), qb.from_bytes(b"\x00"),
                                              qb.from_bytes(b"\x01" + qb.write_text("safe")))
        self.assertEqual(code, 1)
        self.assertIsInstance(qb.lift_quobrel_error(error), qb.Compress)


if __name__ == "__main__":
    unittest.main()
