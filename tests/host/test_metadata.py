"""The six interface-description blobs: each parses to its last byte with the published layouts,
and the exported symbol is exactly that long."""

import ctypes
import os
import shutil
import subprocess
import unittest

import quobrel_binding as qb

SIZES = {
    "UNIFFI_META_NAMESPACE_QUOBREL_FFI": 25,
    "UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS": 684,
    "UNIFFI_META_QUOBREL_FFI_RECORD_COMPRESSOUTPUT": 983,
    "UNIFFI_META_QUOBREL_FFI_RECORD_STAGEREPORT": 773,
    "UNIFFI_META_QUOBREL_FFI_ENUM_PROVIDER": 151,
    "UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR": 441,
}
MODULE = "quobrel_ffi"


def blob(name):
    return bytes((ctypes.c_uint8 * SIZES[name]).in_dll(qb.LIB, name))


class Parser:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        b = self.data[self.pos]
        self.pos += 1
        return b

    def zero(self):
        b = self.byte()
        assert b == 0, "flag byte %d at %d" % (b, self.pos - 1)

    def short(self):
        n = self.byte()
        s = self.data[self.pos:self.pos + n].decode("utf-8")
        assert len(s.encode()) == n
        self.pos += n
        return s

    def doc(self):
        n = self.data[self.pos] | (self.data[self.pos + 1] << 8)
        self.pos += 2
        s = self.data[self.pos:self.pos + n].decode("utf-8")
        self.pos += n
        return s

    def type(self):
        code = self.byte()
        if code in (3, 10, 11):
            return {3: "u64", 10: "bool", 11: "string"}[code]
        if code == 12:
            return ("optional", self.type())
        if code == 17:
            return ("list", self.type())
        if code in (13, 14):
            assert self.short() == MODULE
            return ("record" if code == 13 else "enum", self.short())
        if code == 23:
            return ("result", self.type(), self.type())
        raise AssertionError("type code %d" % code)

    def fields(self):
        out = []
        for _ in range(self.byte()):
            name = self.short()
            self.zero()
            t = self.type()
            self.zero()
            out.append((name, t, self.doc()))
        return out

    def parse(self):
        kind = self.byte()
        assert self.short() == MODULE
        name = self.short()
        if kind == 6:
            return {"kind": "namespace", "name": name}
        if kind == 0:
            self.zero()
            self.zero()
            args = []
            for _ in range(self.byte()):
                arg = (self.short(), self.type())
                self.zero()
                self.zero()
                args.append(arg)
            return {"kind": "function", "name": name, "args": args, "result": self.type(),
                    "doc": self.doc()}
        if kind == 2:
            self.zero()
            return {"kind": "record", "name": name, "fields": self.fields(), "doc": self.doc()}
        if kind == 3:
            self.zero()
            shape = self.byte()
            self.zero()
            variants = []
            for _ in range(self.byte()):
                vname = self.short()
                self.zero()
                self.zero()
                variants.append((vname, self.fields(), self.doc()))
            self.zero()
            return {"kind": "error" if shape == 1 else "enum", "name": name,
                    "variants": variants, "doc": self.doc()}
        raise AssertionError("kind %d" % kind)


def parse(name):
    data = blob(name)
    p = Parser(data)
    out = p.parse()
    return out, p.pos, len(data)


class Blobs(unittest.TestCase):
    def test_each_blob_parses_to_its_last_byte(self):
        for name in SIZES:
            with self.subTest(name=name):
                _, consumed, size = parse(name)
                self.assertEqual(consumed, size)

    def test_namespace(self):
        self.assertEqual(blob("UNIFFI_META_NAMESPACE_QUOBREL_FFI"),
                         b"\x06\x0bquobrel_ffi\x0bquobrel_ffi")

    def test_compress(self):
        f, _, _ = parse("UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS")
        self.assertEqual(f["name"], "compress")
        self.assertEqual(f["args"], [("input", "string"),
                                     ("provider", ("optional", ("enum", "Provider"))),
                                     ("preset", ("optional", "string"))])
        self.assertEqual(f["result"], ("result", ("record", "CompressOutput"),
                                       ("enum", "QuobrelError")))
        self.assertEqual(len(f["doc"].encode()), 548)
        self.assertEqual(len(f["doc"].split("\n")), 10)
        self.assertIn("\u2026", f["doc"])

    def test_records_follow_the_wire_order(self):
        r, _, _ = parse("UNIFFI_META_QUOBREL_FFI_RECORD_COMPRESSOUTPUT")
        self.assertEqual([(n, t) for n, t, _ in r["fields"]], [
            ("request_json", "string"), ("provider", "string"), ("model", ("optional", "string")),
            ("tokenizer_label", "string"), ("tokenizer_exact", "bool"),
            ("input_tokens_before", "u64"), ("input_tokens_after", "u64"),
            ("frozen_input_tokens", "u64"), ("output_shaped", "bool"),
            ("stages", ("list", ("record", "StageReport")))])
        self.assertEqual(r["doc"], "The result of compressing one request body.")
        s, _, _ = parse("UNIFFI_META_QUOBREL_FFI_RECORD_STAGEREPORT")
        self.assertEqual([(n, t) for n, t, _ in s["fields"]], [
            ("name", "string"), ("applied", "bool"), ("tokens_before", "u64"),
            ("tokens_after", "u64"), ("note", ("optional", "string"))])
        self.assertEqual(len(s["doc"].split("\n")), 4)

    def test_enum_and_error(self):
        e, _, _ = parse("UNIFFI_META_QUOBREL_FFI_ENUM_PROVIDER")
        self.assertEqual(e["kind"], "enum")
        self.assertEqual(e["variants"], [("OpenAi", [], ""), ("Anthropic", [], ""),
                                         ("Google", [], "")])
        q, _, _ = parse("UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR")
        self.assertEqual(q["kind"], "error")
        self.assertEqual([(n, [(f, t) for f, t, _ in fs]) for n, fs, _ in q["variants"]],
                         [("Compress", [("detail", "string")]),
                          ("UnknownPreset", [("name", "string")])])
        compress_doc = q["variants"][0][2]
        self.assertEqual(len(compress_doc.encode()), 269)
        self.assertTrue(compress_doc.startswith(
            "The request body was not valid JSON, the provider could not be detected, or a\n"
            "stage failed. `detail` carries the full context chain. (Named `detail`, not\n"))
        self.assertEqual(q["doc"], "Errors surfaced to the bound language.")

    @unittest.skipUnless(shutil.which("nm"), "nm is not installed")
    def test_exported_symbol_sizes(self):
        out = subprocess.run(["nm", "-D", "-S", "--defined-only", qb.library_path()],
                             check=True, capture_output=True, text=True).stdout
        sizes = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 4 and parts[3] in SIZES:
                sizes[parts[3]] = int(parts[1], 16)
                self.assertEqual(parts[2], "R", parts[3])  # read-only data
        self.assertEqual(sizes, SIZES)

    @unittest.skipUnless(shutil.which("nm"), "nm is not installed")
    def test_only_the_interface_is_exported(self):
        out = subprocess.run(["nm", "-D", "--defined-only", qb.library_path()],
                             check=True, capture_output=True, text=True).stdout
        names = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
        kinds = ["i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64",
                 "rust_buffer", "void"]
        grammars = ["c", "c_sharp", "cpp", "go", "java", "javascript", "kotlin", "php", "python",
                    "ruby", "rust", "swift", "tsx", "typescript", "zig"]
        expected = set(SIZES)
        expected |= {"uniffi_quobrel_ffi_fn_func_compress",
                     "uniffi_quobrel_ffi_checksum_func_compress",
                     "ffi_quobrel_ffi_uniffi_contract_version"}
        expected |= {"ffi_quobrel_ffi_rustbuffer_" + f
                     for f in ("alloc", "free", "from_bytes", "reserve")}
        expected |= {"ffi_quobrel_ffi_rust_future_%s_%s" % (op, k)
                     for op in ("poll", "cancel", "complete", "free") for k in kinds}
        expected |= {"tree_sitter_" + g for g in grammars}
        self.assertEqual(set(names), expected)


if __name__ == "__main__":
    unittest.main()
