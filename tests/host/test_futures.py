"""The 48 future functions: all exported, the cancel names one function, and safe for any handle
(the library never issues one)."""

import ctypes
import unittest

import quobrel_binding as qb

LIB = qb.LIB
HANDLES = [0, 1, 0xDEADBEEF, (1 << 64) - 1]


def address(fn):
    return ctypes.cast(fn, ctypes.c_void_p).value


class Futures(unittest.TestCase):
    def test_all_48_names_resolve(self):
        names = ["ffi_quobrel_ffi_rust_future_%s_%s" % (op, kind)
                 for op in ("poll", "cancel", "complete", "free") for kind in qb.FUTURE_KINDS]
        self.assertEqual(len(set(names)), 48)
        for name in names:
            with self.subTest(name=name):
                self.assertIsNotNone(address(getattr(LIB, name)))

    def test_cancel_names_share_one_address(self):
        addresses = {address(getattr(LIB, "ffi_quobrel_ffi_rust_future_cancel_" + kind))
                     for kind in qb.FUTURE_KINDS}
        self.assertEqual(len(addresses), 1)

    def test_poll_reports_ready_once(self):
        for kind in qb.FUTURE_KINDS:
            for handle in HANDLES:
                calls = []
                callback = qb.CONTINUATION(lambda data, code: calls.append((data, code)))
                getattr(LIB, "ffi_quobrel_ffi_rust_future_poll_" + kind)(handle, callback, 77)
                self.assertEqual(calls, [(77, 0)], (kind, handle))

    def test_complete_reports_cancelled_with_the_zero_value(self):
        for kind, restype in qb.FUTURE_KINDS.items():
            for handle in HANDLES:
                with self.subTest(kind=kind, handle=handle):
                    st = qb.new_status()
                    value = getattr(LIB, "ffi_quobrel_ffi_rust_future_complete_" + kind)(
                        handle, ctypes.byref(st))
                    self.assertEqual(st.code, 3)
                    self.assertEqual((st.error_buf.capacity, st.error_buf.len), (0, 0))
                    qb.free(st.error_buf)
                    if restype is None:
                        self.assertIsNone(value)
                    elif restype is qb.RustBuffer:
                        self.assertEqual((value.capacity, value.len), (0, 0))
                        self.assertFalse(value.data)
                    else:
                        self.assertEqual(value, 0)

    def test_cancel_and_free_do_nothing(self):
        for kind in qb.FUTURE_KINDS:
            for handle in HANDLES:
                getattr(LIB, "ffi_quobrel_ffi_rust_future_cancel_" + kind)(handle)
                getattr(LIB, "ffi_quobrel_ffi_rust_future_free_" + kind)(handle)
        # Still answering afterwards.
        st = qb.new_status()
        LIB.ffi_quobrel_ffi_rust_future_complete_u64(5, ctypes.byref(st))
        self.assertEqual(st.code, 3)


if __name__ == "__main__":
    unittest.main()
