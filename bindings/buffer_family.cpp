// The buffer functions through which a host gets, copies, grows and returns library buffers.

#include <string_view>

#include "buffer.h"
#include "guard.h"
#include "quobrel.h"

using quobrel::ffi::Failure;

extern "C" {

// A size above kMaxCapacity throws, and guarded turns that into code 2 with a zero buffer. Size
// zero gives the placeholder without touching the heap. Otherwise the bytes are zero-filled and
// len equals capacity.
QUOBREL_API RustBuffer ffi_quobrel_ffi_rustbuffer_alloc(uint64_t size, CallStatus* status) {
  return quobrel::ffi::guarded(status, [&]() -> RustBuffer {
    if (size > quobrel::ffi::kMaxCapacity) throw Failure("capacity overflow");
    if (size == 0) return quobrel::ffi::empty_buffer();
    return RustBuffer{size, size, quobrel::ffi::allocate_bytes(size, true)};
  });
}

QUOBREL_API RustBuffer ffi_quobrel_ffi_rustbuffer_from_bytes(ForeignBytes bytes,
                                                             CallStatus* status) {
  return quobrel::ffi::guarded(status, [&]() -> RustBuffer {
    // A null pointer is accepted only with length zero, and then gives the empty buffer rather
    // than an allocation.
    if (bytes.data == nullptr) {
      if (bytes.len != 0) throw Failure("null ForeignBytes had non-zero length");
      return quobrel::ffi::empty_buffer();
    }
    if (bytes.len < 0) {
      throw Failure(
          "bytes length negative or overflowed: out of range integral type conversion attempted");
    }
    return quobrel::ffi::buffer_from(std::string_view(reinterpret_cast<const char*>(bytes.data),
                                                      static_cast<std::size_t>(bytes.len)));
  });
}

QUOBREL_API void ffi_quobrel_ffi_rustbuffer_free(RustBuffer buf, CallStatus* status) {
  quobrel::ffi::guarded(status, [&] {
    // The check runs first, so a buffer the host must not have handed in fails before anything is
    // released.
    quobrel::ffi::check_buffer(buf);
    quobrel::ffi::release_buffer(buf);
  });
}

QUOBREL_API RustBuffer ffi_quobrel_ffi_rustbuffer_reserve(RustBuffer buf, uint64_t additional,
                                                          CallStatus* status) {
  return quobrel::ffi::guarded(status, [&]() -> RustBuffer {
    quobrel::ffi::check_buffer(buf);
    // A buffer with null data that passes the check is treated as the empty placeholder, so it is
    // later given fresh storage.
    if (buf.data == nullptr) buf = quobrel::ffi::empty_buffer();
    // With capacity 10 and len 4, additional 6 returns the buffer unchanged. Additional 7 grows it
    // to the largest of 20, 11 and 8, which is 20.
    if (buf.capacity - buf.len >= additional) return buf;
    // The buffer belongs to the library now: a failure below releases it.
    quobrel::ffi::OwnedBuffer held(buf);
    const std::uint64_t capacity = quobrel::ffi::grown_capacity(buf.capacity, buf.len, additional);
    // An empty placeholder owns no storage, so it gets fresh storage rather than a reallocation.
    std::uint8_t* data = buf.capacity == 0 ? quobrel::ffi::allocate_bytes(capacity, false)
                                           : quobrel::ffi::reallocate_bytes(buf.data, capacity);
    // Ownership is dropped only after the new storage exists, so success does not release it,
    // while a throw above still releases the old buffer.
    held.take();
    return RustBuffer{capacity, buf.len, data};
  });
}

QUOBREL_API uint32_t ffi_quobrel_ffi_uniffi_contract_version(void) {
  return 30;
}

}  // extern "C"
