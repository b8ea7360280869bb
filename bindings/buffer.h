#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "quobrel.h"

namespace quobrel::ffi {

// An unexpected failure of an export: the guard turns it into status code 2 with this text.
class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Largest capacity a buffer may have (the largest signed 64-bit value).
inline constexpr std::uint64_t kMaxCapacity = 0x7FFF'FFFF'FFFF'FFFFull;

// The result of a failed call: no storage, null data.
constexpr RustBuffer zero_buffer() {
  return RustBuffer{0, 0, nullptr};
}

// An empty buffer made by the library: no storage, and a placeholder address that is never read,
// written or released.
inline RustBuffer empty_buffer() {
  return RustBuffer{0, 0, reinterpret_cast<std::uint8_t*>(std::uintptr_t{1})};
}

// The message of a buffer the host must not have handed in, or null when the buffer is valid.
const char* buffer_check_message(const RustBuffer& buf) noexcept;
// Throws Failure with the check's message when the buffer is not valid.
void check_buffer(const RustBuffer& buf);

// The capacity after making room for `additional` more bytes past `len` when `capacity` does not
// suffice: the largest of twice the old capacity, len + additional, and 8. Throws Failure
// "capacity overflow" when that does not fit a signed 64-bit size.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t len, std::uint64_t additional);

// Heap storage for buffers. Each throws Failure when the heap cannot supply the bytes.
std::uint8_t* allocate_bytes(std::uint64_t size, bool zeroed);
std::uint8_t* reallocate_bytes(std::uint8_t* data, std::uint64_t size);
// Releases the storage of a valid buffer; does nothing for one that owns none.
void release_buffer(const RustBuffer& buf) noexcept;

// A new buffer holding a copy of `bytes` (the empty buffer for no bytes).
RustBuffer buffer_from(std::string_view bytes);

// Owns a checked argument buffer and releases it when dropped.
class OwnedBuffer {
 public:
  explicit OwnedBuffer(RustBuffer buf) : buf_(buf) {}
  ~OwnedBuffer() { release_buffer(buf_); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  // Gives up ownership: the buffer is no longer released by this object.
  RustBuffer take() {
    RustBuffer out = buf_;
    buf_ = zero_buffer();
    return out;
  }

  // Releases the buffer now.
  void reset() { release_buffer(take()); }

  // The bytes in use; a null buffer gives the empty view.
  std::string_view bytes() const {
    if (buf_.data == nullptr) return {};
    return {reinterpret_cast<const char*>(buf_.data), static_cast<std::size_t>(buf_.len)};
  }

 private:
  RustBuffer buf_;
};

}  // namespace quobrel::ffi
