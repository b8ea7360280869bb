/*
 * Writes whole lines to standard error and makes untrusted values printable before they go into
 * those lines. write_stderr_line builds the line and its newline first, then sends it under one
 * process-wide mutex, so lines from concurrent callers do not interleave. escape_controls walks a
 * value one well-formed UTF-8 sequence at a time and escapes bytes that fail validation as well as
 * C0 and C1 controls.
 */
#include "stderr_line.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace quobrel {

namespace {

// A function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised across translation units.
std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

constexpr char HEX[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char b) {
  out += "\\x";
  out += HEX[b >> 4];
  out += HEX[b & 0xF];
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // These bounds apply to the second byte only. They narrow for E0 and F0 to reject overlong
  // forms, for ED to reject surrogates, and for F4 to reject code points above U+10FFFF; for
  // example, ED A0 80 is rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string returns 0, so each of its bytes is hex-escaped
  // separately.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

}  // namespace

void write_stderr_line(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  std::lock_guard<std::mutex> lock(stderr_mutex());
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    // A partial write advances past the bytes already written, and EINTR retries. Any other error
    // abandons the rest of the line.
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string escape_controls(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const auto b = static_cast<unsigned char>(value[i]);
    const std::size_t len = utf8_sequence_length(value, i);
    // For example, a lone 0xFF becomes \xff, and scanning resumes at the next byte.
    if (len == 0) {
      append_hex_byte(out, b);
      ++i;
      continue;
    }
    if (len == 1) {
      if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else if (b < 0x20 || b == 0x7F) {
        append_hex_byte(out, b);
      } else {
        out.push_back(static_cast<char>(b));
      }
    } else if (len == 2 && b == 0xC2 && static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      // U+0080..U+009F: C1 controls (CSI, NEL, ...).
      const auto cp = static_cast<unsigned char>(value[i + 1]);
      out += "\\u{";
      out += HEX[cp >> 4];
      out += HEX[cp & 0xF];
      out += '}';
    } else {
      out.append(value.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace quobrel
