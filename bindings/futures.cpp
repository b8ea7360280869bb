// The asynchronous-call functions every binding of the contract expects. This library has no
// asynchronous export and never issues a handle, so every handle a host passes is foreign to it.
// Rather than trusting such a value, each function treats it as an operation that was already
// cancelled: poll reports "ready" at once, cancel and free have nothing to do, and complete
// reports "cancelled" with the zero value. No handle is ever dereferenced.

#include "buffer.h"
#include "quobrel.h"

namespace {

constexpr std::int8_t kPollReady = 0;

void poll_cancelled(QuobrelFutureContinuation callback, std::uint64_t callback_data) noexcept {
  if (callback != nullptr) callback(callback_data, kPollReady);
}

void set_cancelled(CallStatus* status) noexcept {
  if (status == nullptr) return;
  status->code = QUOBREL_CALL_CANCELLED;
  status->error_buf = quobrel::ffi::zero_buffer();
}

}  // namespace

extern "C" {

// The one cancel function behind all twelve cancel names.
void quobrel_ffi_rust_future_cancel(uint64_t /*handle*/) noexcept {}

#define QUOBREL_DEFINE_FUTURE(suffix, type, zero)                                                \
  QUOBREL_API void ffi_quobrel_ffi_rust_future_poll_##suffix(                                    \
      uint64_t, QuobrelFutureContinuation callback, uint64_t callback_data) {                    \
    poll_cancelled(callback, callback_data);                                                     \
  }                                                                                              \
  QUOBREL_API void ffi_quobrel_ffi_rust_future_cancel_##suffix(uint64_t)                         \
      __attribute__((alias("quobrel_ffi_rust_future_cancel")));                                  \
  QUOBREL_API type ffi_quobrel_ffi_rust_future_complete_##suffix(uint64_t, CallStatus* status) { \
    set_cancelled(status);                                                                       \
    return zero;                                                                                 \
  }                                                                                              \
  QUOBREL_API void ffi_quobrel_ffi_rust_future_free_##suffix(uint64_t) {}

QUOBREL_DEFINE_FUTURE(i8, int8_t, 0)
QUOBREL_DEFINE_FUTURE(i16, int16_t, 0)
QUOBREL_DEFINE_FUTURE(i32, int32_t, 0)
QUOBREL_DEFINE_FUTURE(i64, int64_t, 0)
QUOBREL_DEFINE_FUTURE(u8, uint8_t, 0)
QUOBREL_DEFINE_FUTURE(u16, uint16_t, 0)
QUOBREL_DEFINE_FUTURE(u32, uint32_t, 0)
QUOBREL_DEFINE_FUTURE(u64, uint64_t, 0)
QUOBREL_DEFINE_FUTURE(f32, float, 0.0f)
QUOBREL_DEFINE_FUTURE(f64, double, 0.0)
QUOBREL_DEFINE_FUTURE(rust_buffer, RustBuffer, quobrel::ffi::zero_buffer())
QUOBREL_DEFINE_FUTURE(void, void, void())

#undef QUOBREL_DEFINE_FUTURE

}  // extern "C"
