/*
 * Checks UTF-8 and lifts the two optional argument formats. Reader walks a byte view with a
 * position, and each read calls need first, so a short buffer throws ReadError instead of reading
 * past the end. Integers are big-endian. Each lift function reads an option tag, then the value if
 * the tag is 1, then calls finish so that trailing bytes are an error.
 */
#include "reader.h"

namespace quobrel::ffi {

namespace {

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Whether `second` may follow the lead byte `first` of a sequence of three or four bytes
// (excludes overlongs, surrogates and values above U+10FFFF).
bool second_byte_ok(unsigned char first, unsigned char second) {
  // These four lead bytes narrow the second byte's range. For example, E0 80 would be an overlong
  // form and ED A0 would start a surrogate.
  switch (first) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

std::string invalid_sequence(std::size_t length, std::size_t index) {
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
         std::to_string(index);
}

std::string incomplete_sequence(std::size_t index) {
  return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // C0 and C1 could only start overlong forms, and F5 or above would exceed U+10FFFF. A stray
    // continuation byte also falls into the else branch.
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
    } else {
      return invalid_sequence(1, i);
    }
    // Walk the sequence; the first byte that cannot continue it ends the ill-formed part.
    for (std::size_t k = 1; k < width; ++k) {
      // A sequence cut off by the end of the input is reported as incomplete, not invalid. For
      // example, a buffer ending in E2 82 gives "incomplete ... from index" at the E2.
      if (i + k >= n) return incomplete_sequence(i);
      const unsigned char c = s[i + k];
      const bool ok = k == 1 ? second_byte_ok(b, c) : is_continuation(c);
      // k is the length of the valid prefix, so E2 41 reports "invalid utf-8 sequence of 1 bytes".
      if (!ok) return invalid_sequence(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

void Reader::need(std::size_t n) const {
  // pos_ never passes size, because every read checks need first, so this subtraction cannot wrap.
  const std::size_t remaining = bytes_.size() - pos_;
  if (remaining < n) {
    throw ReadError("not enough bytes remaining in buffer (" + std::to_string(remaining) + " < " +
                    std::to_string(n) + ")");
  }
}

std::uint8_t Reader::read_u8() {
  need(1);
  return static_cast<std::uint8_t>(bytes_[pos_++]);
}

std::int32_t Reader::read_i32() {
  need(4);
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k)
    v = (v << 8) | static_cast<std::uint8_t>(bytes_[pos_++]);
  return static_cast<std::int32_t>(v);
}

bool Reader::read_option_tag() {
  switch (read_u8()) {
    case 0:
      return false;
    case 1:
      return true;
    default:
      throw ReadError("unexpected tag byte for Option");
  }
}

std::uint8_t Reader::read_provider() {
  const std::int32_t v = read_i32();
  // Wire values 1 to 3 map to ids 0 to 2. Widening to 64 bits keeps v - 1 from overflowing when v
  // is the smallest int32.
  const std::int64_t id = static_cast<std::int64_t>(v) - 1;
  if (id < 0 || id > 2) throw ReadError("Invalid Provider enum value: " + std::to_string(v));
  return static_cast<std::uint8_t>(id);
}

std::string Reader::read_text() {
  const std::int32_t length = read_i32();
  // A negative length is rejected before the size_t conversion, which would otherwise turn it into
  // a huge count.
  if (length < 0) throw ReadError("out of range integral type conversion attempted");
  const auto n = static_cast<std::size_t>(length);
  need(n);
  std::string text(bytes_.substr(pos_, n));
  pos_ += n;
  if (auto error = utf8_error(text)) throw ReadError(std::move(*error));
  return text;
}

void Reader::finish() const {
  const std::size_t remaining = bytes_.size() - pos_;
  if (remaining > 0) {
    throw ReadError("junk data left in buffer after lifting (count: " + std::to_string(remaining) +
                    ")");
  }
}

std::optional<std::uint8_t> lift_optional_provider(std::string_view bytes) {
  Reader reader(bytes);
  std::optional<std::uint8_t> out;
  // For example, 01 00 00 00 02 is five bytes and lifts to id 1, while a single 00 lifts to none.
  if (reader.read_option_tag()) out = reader.read_provider();
  reader.finish();
  return out;
}

std::optional<std::string> lift_optional_text(std::string_view bytes) {
  Reader reader(bytes);
  std::optional<std::string> out;
  if (reader.read_option_tag()) out = reader.read_text();
  reader.finish();
  return out;
}

}  // namespace quobrel::ffi
