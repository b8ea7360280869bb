/*
 * Implements Writer's appending. Each value is put at len_ in storage that grows through
 * grown_capacity and reallocate_bytes. Integers are written most significant byte first. finish
 * hands the storage to the caller and leaves the writer empty.
 */
#include "writer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "buffer.h"

namespace quobrel::ffi {

// After finish data_ is null, so storage already handed out is not freed again.
Writer::~Writer() {
  if (data_ != nullptr) std::free(data_);
}

void Writer::reserve(std::uint64_t additional) {
  // The subtraction relies on capacity_ never being below len_.
  if (capacity_ - len_ >= additional) return;
  const std::uint64_t capacity = grown_capacity(capacity_, len_, additional);
  data_ = reallocate_bytes(data_, capacity);
  capacity_ = capacity;
}

void Writer::put_bytes(const void* bytes, std::uint64_t n) {
  // Returning early on zero keeps memcpy from ever getting a null data_ when nothing was reserved.
  if (n == 0) return;
  reserve(n);
  std::memcpy(data_ + len_, bytes, static_cast<std::size_t>(n));
  len_ += n;
}

// The bytes count as written at once and must be filled before finish.
std::uint8_t* Writer::put_uninitialized(std::uint64_t n) {
  reserve(n);
  std::uint8_t* at = data_ + len_;
  len_ += n;
  return at;
}

void Writer::put_u8(std::uint8_t v) {
  put_bytes(&v, 1);
}

// Most significant byte first: 0x0102030405060708 gives 01 02 03 04 05 06 07 08.
void Writer::put_u64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  put_bytes(b, 8);
}

void Writer::put_i32(std::int32_t v) {
  // Converting to unsigned keeps the shifts well defined: -1 becomes FF FF FF FF.
  const auto u = static_cast<std::uint32_t>(v);
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                             static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  put_bytes(b, 4);
}

void Writer::put_length(std::uint64_t n, const char* what) {
  // Lengths go out as i32, so 2147483648 (2^31) already throws.
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Failure(std::string(what) + " of " + std::to_string(n) +
                  " is too large to serialize (at most 2147483647)");
  }
  put_i32(static_cast<std::int32_t>(n));
}

void Writer::put_text(std::string_view text) {
  put_length(text.size(), "text length");
  put_bytes(text.data(), text.size());
}

void Writer::put_optional_text(const std::optional<std::string>& text) {
  if (!text) {
    put_u8(0);
    return;
  }
  put_u8(1);
  put_text(*text);
}

RustBuffer Writer::finish() {
  // With no storage ever allocated the result is empty_buffer(). Otherwise ownership passes to the
  // buffer, and clearing the fields stops the destructor from freeing it.
  RustBuffer out = data_ == nullptr ? empty_buffer() : RustBuffer{capacity_, len_, data_};
  data_ = nullptr;
  capacity_ = 0;
  len_ = 0;
  return out;
}

}  // namespace quobrel::ffi
