"""The buffer family and the contract functions."""

import ctypes
import unittest

import quobrel_binding as qb

LIB = qb.LIB
PLACEHOLDER = 1
MAX_I64 = (1 << 63) - 1


def status():
    return qb.new_status()


def address(buf):
    return ctypes.cast(buf.data, ctypes.c_void_p).value


def alloc(size):
    st = status()
    buf = LIB.ffi_quobrel_ffi_rustbuffer_alloc(size, ctypes.byref(st))
    return buf, st


def reserve(buf, additional):
    st = status()
    out = LIB.ffi_quobrel_ffi_rustbuffer_reserve(buf, additional, ctypes.byref(st))
    return out, st


def failure(st):
    return st.code, qb.take_message(st)


def is_zero(buf):
    return buf.capacity == 0 and buf.len == 0 and address(buf) is None


class Alloc(unittest.TestCase):
    def test_zero_bytes_is_the_placeholder(self):
        buf, st = alloc(0)
        self.assertEqual(st.code, 0)
        self.assertEqual((buf.capacity, buf.len, address(buf)), (0, 0, PLACEHOLDER))
        qb.free(buf)  # releasing it does nothing

    def test_zero_filled(self):
        for size in (1, 5, 4096):
            with self.subTest(size=size):
                buf, st = alloc(size)
                self.assertEqual(st.code, 0)
                self.assertEqual((buf.capacity, buf.len), (size, size))
                self.assertEqual(qb.buffer_bytes(buf), bytes(size))
                qb.free(buf)

    def test_capacity_overflow(self):
        for size in (MAX_I64 + 1, (1 << 64) - 1):
            with self.subTest(size=size):
                buf, st = alloc(size)
                self.assertTrue(is_zero(buf))
                self.assertEqual(failure(st), (2, "capacity overflow"))

    def test_heap_refusal_is_a_failure_not_a_crash(self):
        buf, st = alloc(MAX_I64)
        self.assertTrue(is_zero(buf))
        code, message = failure(st)
        self.assertEqual(code, 2)
        self.assertTrue(message)


class FromBytes(unittest.TestCase):
    def call(self, length, data):
        st = status()
        buf = LIB.ffi_quobrel_ffi_rustbuffer_from_bytes(qb.ForeignBytes(length, data),
                                                        ctypes.byref(st))
        return buf, st

    def test_copies_the_bytes(self):
        src = (ctypes.c_uint8 * 3)(7, 0, 255)
        buf, st = self.call(3, ctypes.cast(src, ctypes.POINTER(ctypes.c_uint8)))
        self.assertEqual(st.code, 0)
        self.assertEqual((buf.capacity, buf.len), (3, 3))
        self.assertNotEqual(address(buf), ctypes.addressof(src))
        src[0] = 9  # the copy does not follow the host's bytes
        self.assertEqual(qb.buffer_bytes(buf), b"\x07\x00\xff")
        qb.free(buf)

    def test_empty_forms(self):
        src = (ctypes.c_uint8 * 1)()
        for data in (None, ctypes.cast(src, ctypes.POINTER(ctypes.c_uint8))):
            buf, st = self.call(0, data)
            self.assertEqual(st.code, 0)
            self.assertEqual((buf.capacity, buf.len, address(buf)), (0, 0, PLACEHOLDER))

    def test_failures(self):
        src = (ctypes.c_uint8 * 4)()
        buf, st = self.call(2, None)
        self.assertTrue(is_zero(buf))
        self.assertEqual(failure(st), (2, "null ForeignBytes had non-zero length"))
        for length in (-1, -(1 << 31)):
            buf, st = self.call(length, ctypes.cast(src, ctypes.POINTER(ctypes.c_uint8)))
            self.assertTrue(is_zero(buf))
            code, message = failure(st)
            self.assertEqual(code, 2)
            self.assertTrue(message.startswith("bytes length negative or overflowed: "), message)


class Reserve(unittest.TestCase):
    def filled(self, capacity, length):
        buf, st = alloc(capacity)
        self.assertEqual(st.code, 0)
        for i in range(length):
            buf.data[i] = (i * 7 + 1) & 0xFF
        buf.len = length
        return buf

    def test_growth_rule(self):
        # (capacity, len, additional) -> capacity
        cases = [((10, 4, 6), 10), ((10, 4, 7), 20), ((100, 100, 1), 200), ((8, 8, 100), 108),
                 ((8, 6, 4), 16), ((1, 1, 1), 8), ((3, 0, 3), 3), ((3, 3, 2), 8)]
        for (capacity, length, additional), want in cases:
            with self.subTest(capacity=capacity, length=length, additional=additional):
                buf = self.filled(capacity, length)
                before = qb.buffer_bytes(buf)
                out, st = reserve(buf, additional)
                self.assertEqual(st.code, 0)
                self.assertEqual((out.capacity, out.len), (want, length))
                self.assertEqual(qb.buffer_bytes(out), before)
                if want == capacity:
                    self.assertEqual(address(out), address(buf))
                qb.free(out)

    def test_zero_buffer(self):
        out, st = reserve(qb.RustBuffer(0, 0, None), 0)
        self.assertEqual(st.code, 0)
        self.assertEqual((out.capacity, out.len, address(out)), (0, 0, PLACEHOLDER))
        out, st = reserve(qb.RustBuffer(0, 0, None), 3)
        self.assertEqual(st.code, 0)
        self.assertEqual((out.capacity, out.len), (8, 0))
        self.assertIsNotNone(address(out))
        # The host fills the room it asked for.
        out.data[0] = 42
        out.len = 1
        self.assertEqual(qb.buffer_bytes(out), b"*")
        qb.free(out)

    def test_capacity_overflow(self):
        for additional in (MAX_I64, (1 << 64) - 1, (1 << 64) - 4):
            with self.subTest(additional=additional):
                buf = self.filled(8, 4)
                out, st = reserve(buf, additional)  # the buffer now belongs to the library
                self.assertTrue(is_zero(out))
                self.assertEqual(failure(st), (2, "capacity overflow"))

    def test_invalid_buffers(self):
        data = ctypes.cast(ctypes.create_string_buffer(8), ctypes.POINTER(ctypes.c_uint8))
        cases = [(qb.RustBuffer(5, 3, None), "null RustBuffer had non-zero capacity"),
                 (qb.RustBuffer(0, 3, None), "null RustBuffer had non-zero length"),
                 (qb.RustBuffer(4, 5, data), "RustBuffer length exceeds capacity")]
        for bad, message in cases:
            with self.subTest(message=message):
                out, st = reserve(bad, 1)
                self.assertTrue(is_zero(out))
                self.assertEqual(failure(st), (2, message))


class Free(unittest.TestCase):
    def test_zero_and_placeholder(self):
        for buf in (qb.RustBuffer(0, 0, None), alloc(0)[0]):
            st = status()
            LIB.ffi_quobrel_ffi_rustbuffer_free(buf, ctypes.byref(st))
            self.assertEqual(st.code, 0)

    def test_invalid_buffer_is_not_released(self):
        buf, _ = alloc(4)
        bad = qb.RustBuffer(buf.capacity, buf.capacity + 1, buf.data)
        st = status()
        LIB.ffi_quobrel_ffi_rustbuffer_free(bad, ctypes.byref(st))
        self.assertEqual(failure(st), (2, "RustBuffer length exceeds capacity"))
        # Still ours and still usable: nothing was released.
        buf.data[3] = 5
        self.assertEqual(qb.buffer_bytes(buf), b"\x00\x00\x00\x05")
        qb.free(buf)

    def test_status_untouched_on_success(self):
        buf, _ = alloc(16)
        st = status()
        st.error_buf = qb.RustBuffer(0, 0, None)
        LIB.ffi_quobrel_ffi_rustbuffer_free(buf, ctypes.byref(st))
        self.assertEqual((st.code, st.error_buf.capacity, st.error_buf.len), (0, 0, 0))
        self.assertIsNone(address(st.error_buf))


class Contract(unittest.TestCase):
    def test_version(self):
        self.assertEqual(LIB.ffi_quobrel_ffi_uniffi_contract_version(), 30)
        alloc(3)
        self.assertEqual(LIB.ffi_quobrel_ffi_uniffi_contract_version(), 30)

    def test_checksum_from_the_exported_blob(self):
        blob = bytes((ctypes.c_uint8 * 684).in_dll(LIB, "UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS"))
        h = 0xcbf29ce484222325
        for b in blob:
            h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        folded = (h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48)) & 0xFFFF
        self.assertEqual(folded, LIB.uniffi_quobrel_ffi_checksum_func_compress())
        self.assertEqual(folded, 197)


class Records(unittest.TestCase):
    def test_c_layouts(self):
        self.assertEqual(ctypes.sizeof(qb.RustBuffer), 24)
        self.assertEqual([qb.RustBuffer.capacity.offset, qb.RustBuffer.len.offset,
                          qb.RustBuffer.data.offset], [0, 8, 16])
        self.assertEqual(ctypes.sizeof(qb.ForeignBytes), 16)
        self.assertEqual(qb.ForeignBytes.data.offset, 8)
        self.assertEqual(ctypes.sizeof(qb.CallStatus), 32)
        self.assertEqual(qb.CallStatus.error_buf.offset, 8)


if __name__ == "__main__":
    unittest.main()
