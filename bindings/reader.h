#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace quobrel::ffi {

// A failure to read a serialized argument. The export wraps its text in the argument-conversion
// message; it never reaches the host as it is.
class ReadError : public std::exception {
 public:
  explicit ReadError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Checks that `bytes` is UTF-8. On failure the text says where: "invalid utf-8 sequence of {n}
// bytes from index {i}" with n the length of the maximal ill-formed subpart, or "incomplete utf-8
// byte sequence from index {i}" when the bytes end inside a sequence.
std::optional<std::string> utf8_error(std::string_view bytes);

// Reads serialized values from the bytes of one argument buffer, front to back.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::uint8_t read_u8();
  std::int32_t read_i32();
  // The tag of an optional value: true when a value follows.
  bool read_option_tag();
  // A Provider, as the engine identifier (wire index minus 1).
  std::uint8_t read_provider();
  // Length-prefixed UTF-8 text.
  std::string read_text();
  // Refuses bytes left over after the whole argument was read.
  void finish() const;

 private:
  void need(std::size_t n) const;

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The whole-buffer readers of the compress arguments (tag, value, finish check).
std::optional<std::uint8_t> lift_optional_provider(std::string_view bytes);
std::optional<std::string> lift_optional_text(std::string_view bytes);

}  // namespace quobrel::ffi
