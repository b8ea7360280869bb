/*
 * Checks, sizes, allocates and frees the byte buffers handed across the C boundary, and throws
 * Failure when a buffer is malformed, when a size overflows or exceeds kMaxCapacity, or when
 * allocation fails. Data comes from malloc, calloc or realloc and is given back with free.
 * grown_capacity picks the size that reallocate_bytes is then asked for.
 */
#include "buffer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

// The C layouts every binding of the contract assumes: three 64-bit words; a 32-bit length with
// the pointer at the next 8-byte boundary; a status byte with the buffer at the next 8-byte
// boundary.
static_assert(sizeof(RustBuffer) == 24 && offsetof(RustBuffer, capacity) == 0 &&
              offsetof(RustBuffer, len) == 8 && offsetof(RustBuffer, data) == 16);
// A 64-bit length with the pointer right after it, sixteen bytes in all.
static_assert(sizeof(ForeignBytes) == 16 && offsetof(ForeignBytes, len) == 0 &&
              offsetof(ForeignBytes, data) == 8);
static_assert(sizeof(CallStatus) == 32 && offsetof(CallStatus, code) == 0 &&
              offsetof(CallStatus, error_buf) == 8);

namespace quobrel::ffi {

// Returns null for a well-formed buffer. Null data must come with zero capacity and zero length,
// and non-null data needs len no greater than capacity. Each message is a string literal, so the
// caller never frees it.
const char* buffer_check_message(const RustBuffer& buf) noexcept {
  if (buf.data == nullptr) {
    if (buf.capacity > 0) return "null RustBuffer had non-zero capacity";
    if (buf.len > 0) return "null RustBuffer had non-zero length";
    return nullptr;
  }
  if (buf.len > buf.capacity) return "RustBuffer length exceeds capacity";
  return nullptr;
}

void check_buffer(const RustBuffer& buf) {
  if (const char* message = buffer_check_message(buf)) throw Failure(message);
}

// The length overflow is tested first. Worked example: capacity 8, len 8, additional 1 gives
// wanted 9 and doubled 16, so 16. Capacity 0, len 0, additional 3 gives 3, then the floor raises
// it to 8.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t len, std::uint64_t additional) {
  if (additional > std::numeric_limits<std::uint64_t>::max() - len)
    throw Failure("capacity overflow");
  std::uint64_t wanted = len + additional;
  // Doubling may overflow; the saturated value is refused below just the same.
  const std::uint64_t doubled = capacity > std::numeric_limits<std::uint64_t>::max() / 2
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : capacity * 2;
  if (doubled > wanted) wanted = doubled;
  if (wanted < 8) wanted = 8;
  // This one test also refuses a doubling that saturated at the 64-bit maximum.
  if (wanted > kMaxCapacity) throw Failure("capacity overflow");
  return wanted;
}

namespace {

[[noreturn]] void allocation_failed(std::uint64_t size) {
  throw Failure("memory allocation of " + std::to_string(size) + " bytes failed");
}

}  // namespace

std::uint8_t* allocate_bytes(std::uint64_t size, bool zeroed) {
  // The size_t test matters only where size_t is narrower than 64 bits, where the cast below would
  // truncate.
  if (size > kMaxCapacity || size > std::numeric_limits<std::size_t>::max())
    throw Failure("capacity overflow");
  void* p = zeroed ? std::calloc(static_cast<std::size_t>(size), 1)
                   : std::malloc(static_cast<std::size_t>(size));
  if (p == nullptr) allocation_failed(size);
  return static_cast<std::uint8_t*>(p);
}

std::uint8_t* reallocate_bytes(std::uint8_t* data, std::uint64_t size) {
  if (size > kMaxCapacity || size > std::numeric_limits<std::size_t>::max())
    throw Failure("capacity overflow");
  void* p = std::realloc(data, static_cast<std::size_t>(size));
  if (p == nullptr) allocation_failed(size);
  return static_cast<std::uint8_t*>(p);
}

// A buffer of zero capacity is never freed, even when its data pointer is set.
void release_buffer(const RustBuffer& buf) noexcept {
  if (buf.data != nullptr && buf.capacity > 0) std::free(buf.data);
}

RustBuffer buffer_from(std::string_view bytes) {
  // Empty input allocates nothing.
  if (bytes.empty()) return empty_buffer();
  std::uint8_t* data = allocate_bytes(bytes.size(), false);
  std::memcpy(data, bytes.data(), bytes.size());
  // Capacity equals length, so the first append goes through grown_capacity.
  return RustBuffer{bytes.size(), bytes.size(), data};
}

}  // namespace quobrel::ffi
