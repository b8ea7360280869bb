#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quobrel.h"

namespace quobrel::ffi {

// Appends serialized values (big-endian, no padding) into heap storage that becomes the
// RustBuffer of a result. Grows by the buffer growth rule; storage not handed out by finish() is
// released on destruction.
class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void put_u8(std::uint8_t v);
  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  void put_u64(std::uint64_t v);
  void put_i32(std::int32_t v);
  // A length or item count; throws Failure when it does not fit a signed 32-bit integer.
  void put_length(std::uint64_t n, const char* what);
  // Length then UTF-8 bytes.
  void put_text(std::string_view text);
  // Tag byte, then the text when present.
  void put_optional_text(const std::optional<std::string>& text);
  // Raw bytes with no framing.
  void put_bytes(const void* bytes, std::uint64_t n);
  // Room for n more bytes, counted as written, for the caller to fill in place.
  std::uint8_t* put_uninitialized(std::uint64_t n);

  // Makes room for `additional` more bytes in one step when the size of a whole value is known
  // beforehand, so a large result is allocated and copied once.
  void reserve_total(std::uint64_t additional) {
    if (capacity_ - len_ < additional) reserve(additional);
  }

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t len() const { return len_; }

  // Hands the storage over as a buffer with the writer's capacity and length; the writer is
  // empty afterwards.
  RustBuffer finish();

 private:
  void reserve(std::uint64_t additional);

  std::uint8_t* data_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::uint64_t len_ = 0;
};

}  // namespace quobrel::ffi
