"""A ctypes binding of libquobrel_ffi, written the way a generated binding calls the library:
arguments are lowered into library buffers, results and errors are lifted from them, and every
buffer the library hands out is freed exactly once.

The library path comes from the QUOBREL_FFI_LIB environment variable.
"""

import ctypes
import os
import struct


class RustBuffer(ctypes.Structure):
    _fields_ = [("capacity", ctypes.c_uint64), ("len", ctypes.c_uint64),
                ("data", ctypes.POINTER(ctypes.c_uint8))]


class ForeignBytes(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class CallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buf", RustBuffer)]


CONTINUATION = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_int8)

FUTURE_KINDS = {
    "i8": ctypes.c_int8, "i16": ctypes.c_int16, "i32": ctypes.c_int32, "i64": ctypes.c_int64,
    "u8": ctypes.c_uint8, "u16": ctypes.c_uint16, "u32": ctypes.c_uint32, "u64": ctypes.c_uint64,
    "f32": ctypes.c_float, "f64": ctypes.c_double, "rust_buffer": RustBuffer, "void": None,
}

BLOB_NAMES = [
    "UNIFFI_META_NAMESPACE_QUOBREL_FFI",
    "UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS",
    "UNIFFI_META_QUOBREL_FFI_RECORD_COMPRESSOUTPUT",
    "UNIFFI_META_QUOBREL_FFI_RECORD_STAGEREPORT",
    "UNIFFI_META_QUOBREL_FFI_ENUM_PROVIDER",
    "UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR",
]

PROVIDERS = ["openai", "anthropic", "google"]  # wire indexes 1, 2, 3


def library_path():
    path = os.environ.get("QUOBREL_FFI_LIB")
    if not path:
        raise RuntimeError("set QUOBREL_FFI_LIB to the path of libquobrel_ffi.so")
    return path


def load():
    lib = ctypes.CDLL(library_path())
    status_p = ctypes.POINTER(CallStatus)
    lib.uniffi_quobrel_ffi_fn_func_compress.argtypes = [RustBuffer, RustBuffer, RustBuffer,
                                                        status_p]
    lib.uniffi_quobrel_ffi_fn_func_compress.restype = RustBuffer
    lib.ffi_quobrel_ffi_rustbuffer_alloc.argtypes = [ctypes.c_uint64, status_p]
    lib.ffi_quobrel_ffi_rustbuffer_alloc.restype = RustBuffer
    lib.ffi_quobrel_ffi_rustbuffer_from_bytes.argtypes = [ForeignBytes, status_p]
    lib.ffi_quobrel_ffi_rustbuffer_from_bytes.restype = RustBuffer
    lib.ffi_quobrel_ffi_rustbuffer_free.argtypes = [RustBuffer, status_p]
    lib.ffi_quobrel_ffi_rustbuffer_free.restype = None
    lib.ffi_quobrel_ffi_rustbuffer_reserve.argtypes = [RustBuffer, ctypes.c_uint64, status_p]
    lib.ffi_quobrel_ffi_rustbuffer_reserve.restype = RustBuffer
    lib.ffi_quobrel_ffi_uniffi_contract_version.argtypes = []
    lib.ffi_quobrel_ffi_uniffi_contract_version.restype = ctypes.c_uint32
    lib.uniffi_quobrel_ffi_checksum_func_compress.argtypes = []
    lib.uniffi_quobrel_ffi_checksum_func_compress.restype = ctypes.c_uint16
    for kind, restype in FUTURE_KINDS.items():
        poll = getattr(lib, "ffi_quobrel_ffi_rust_future_poll_" + kind)
        poll.argtypes = [ctypes.c_uint64, CONTINUATION, ctypes.c_uint64]
        poll.restype = None
        for op in ("cancel", "free"):
            fn = getattr(lib, "ffi_quobrel_ffi_rust_future_%s_%s" % (op, kind))
            fn.argtypes = [ctypes.c_uint64]
            fn.restype = None
        complete = getattr(lib, "ffi_quobrel_ffi_rust_future_complete_" + kind)
        complete.argtypes = [ctypes.c_uint64, status_p]
        complete.restype = restype
    return lib


LIB = load()


class InternalError(Exception):
    """Call status 2: an unexpected failure with its message."""


class QuobrelError(Exception):
    """Call status 1: the declared error."""


class Compress(QuobrelError):
    def __init__(self, detail):
        super().__init__(detail)
        self.detail = detail


class UnknownPreset(QuobrelError):
    def __init__(self, name):
        super().__init__(name)
        self.name = name


# ---- buffers ---------------------------------------------------------------------------------

def new_status():
    return CallStatus(0, RustBuffer(0, 0, None))


def buffer_bytes(buf):
    if not buf.data or buf.len == 0:
        return b""
    return ctypes.string_at(buf.data, buf.len)


def free(buf):
    status = new_status()
    LIB.ffi_quobrel_ffi_rustbuffer_free(buf, ctypes.byref(status))
    if status.code != 0:
        raise InternalError(take_message(status))


def take_message(status):
    message = buffer_bytes(status.error_buf).decode("utf-8")
    free(status.error_buf)
    return message


def from_bytes(data):
    """A library buffer holding a copy of data (the way a binding lowers an argument)."""
    status = new_status()
    raw = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data + b"\0")
    buf = LIB.ffi_quobrel_ffi_rustbuffer_from_bytes(
        ForeignBytes(len(data), ctypes.cast(raw, ctypes.POINTER(ctypes.c_uint8))),
        ctypes.byref(status))
    if status.code != 0:
        raise InternalError(take_message(status))
    return buf


# ---- serialized values -----------------------------------------------------------------------

def write_text(s):
    data = s.encode("utf-8")
    return struct.pack(">i", len(data)) + data


def lower_optional_provider(name):
    if name is None:
        return b"\x00"
    return b"\x01" + struct.pack(">i", PROVIDERS.index(name) + 1)


def lower_optional_text(s):
    if s is None:
        return b"\x00"
    return b"\x01" + write_text(s)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("buffer ends early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def boolean(self):
        b = self.u8()
        if b not in (0, 1):
            raise ValueError("bad boolean %d" % b)
        return b == 1

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def u64(self):
        return struct.unpack(">Q", self.take(8))[0]

    def text(self):
        n = self.i32()
        if n < 0:
            raise ValueError("negative length")
        return self.take(n).decode("utf-8")

    def optional_text(self):
        tag = self.u8()
        if tag == 0:
            return None
        if tag != 1:
            raise ValueError("bad tag %d" % tag)
        return self.text()

    def done(self):
        if self.pos != len(self.data):
            raise ValueError("%d bytes left over" % (len(self.data) - self.pos))


def lift_compress_output(data):
    r = Reader(data)
    out = {
        "request_json": r.text(),
        "provider": r.text(),
        "model": r.optional_text(),
        "tokenizer_label": r.text(),
        "tokenizer_exact": r.boolean(),
        "input_tokens_before": r.u64(),
        "input_tokens_after": r.u64(),
        "frozen_input_tokens": r.u64(),
        "output_shaped": r.boolean(),
    }
    stages = []
    for _ in range(r.i32()):
        stages.append({"name": r.text(), "applied": r.boolean(), "tokens_before": r.u64(),
                       "tokens_after": r.u64(), "note": r.optional_text()})
    out["stages"] = stages
    r.done()
    return out


def lift_quobrel_error(data):
    r = Reader(data)
    variant = r.i32()
    text = r.text()
    r.done()
    if variant == 1:
        return Compress(text)
    if variant == 2:
        return UnknownPreset(text)
    raise ValueError("unknown QuobrelError variant %d" % variant)


# ---- calls -----------------------------------------------------------------------------------

def call_compress_raw(input_buf, provider_buf, preset_buf):
    """Calls compress with the given buffers; returns (code, result bytes, error bytes), freeing
    whatever the library handed back."""
    status = new_status()
    result = LIB.uniffi_quobrel_ffi_fn_func_compress(input_buf, provider_buf, preset_buf,
                                                     ctypes.byref(status))
    result_bytes = buffer_bytes(result)
    zero = result.capacity == 0 and result.len == 0 and not result.data
    if status.code != 0 and not zero:
        raise AssertionError("a failed call returned a non-zero buffer")
    if status.code == 0:
        free(result)
        return 0, result_bytes, None
    error_bytes = buffer_bytes(status.error_buf)
    free(status.error_buf)
    return status.code, None, error_bytes


def compress_bytes(body, provider_bytes, preset_bytes):
    return call_compress_raw(from_bytes(body), from_bytes(provider_bytes),
                             from_bytes(preset_bytes))


def compress(body, provider=None, preset=None):
    """The binding's compress: returns the lifted CompressOutput as a dict, raises the lifted
    QuobrelError or InternalError."""
    if isinstance(body, str):
        body = body.encode("utf-8")
    code, result, error = compress_bytes(body, lower_optional_provider(provider),
                                         lower_optional_text(preset))
    if code == 0:
        return lift_compress_output(result)
    if code == 1:
        raise lift_quobrel_error(error)
    if code == 2:
        raise InternalError(error.decode("utf-8"))
    raise AssertionError("unexpected call status %d" % code)
