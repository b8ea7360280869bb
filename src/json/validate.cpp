/*
 * Checks that text holds one JSON value with only whitespace around it, without building anything.
 * A recursive-descent Validator advances a single cursor p_, each grammar method consuming exactly
 * what it accepts and returning false at the first error. value dispatches on the first byte;
 * array and object recurse through value and count nesting in depth_. Strings use the shared byte
 * scanner to skip plain runs, then check UTF-8 sequences and escapes, including surrogate pairs.
 * The answer is only true or false, with no position.
 */
#include "json/validate.h"

#include <cstddef>
#include <cstdint>

#include "json/parse.h"
#include "json/scan.h"

namespace quobrel::json {
namespace {

class Validator {
 public:
  explicit Validator(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool run() {
    skip_ws();
    if (!value()) return false;
    skip_ws();
    // Anything after the value besides whitespace fails, e.g. "1 2".
    return p_ == end_;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }

  bool value() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Every other first byte goes to number, which refuses anything that is not "-" or a
        // digit.
        return number();
    }
  }

  bool literal(std::string_view word) {
    // The length test keeps a cut-off "tru" from being read past end_; "trueX" passes here and
    // fails later at the caller's next check.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  bool digits() {
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_))
      ++p_;
    return true;
  }

  bool number() {
    // Traced cases: "-" fails at the digit test, "01" after the zero, "1." at the fraction, "1e"
    // at the exponent; "-0" is accepted.
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return false;
    } else {
      // The first digit has already been checked, so the result can be ignored.
      digits();
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits after "\u"; their value in `cp`.
  bool hex4(std::uint32_t& cp) {
    // Checking all four bytes are present first keeps the loop from reading past end_.
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (!is_hex(*p_)) return false;
      const char c = *p_;
      const std::uint32_t d = is_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                          : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
      cp = (cp << 4) | d;
    }
    return true;
  }

  bool escape() {
    ++p_;  // the backslash
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // A trailing surrogate on its own is refused, and any non-surrogate is accepted as is.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp < 0xD800 || cp > 0xDBFF) return true;
    // A leading surrogate needs a trailing one right after it.
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    std::uint32_t low = 0;
    return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
  }

  bool string() {
    ++p_;
    for (;;) {
      // Skips plain ASCII and stops at a quote, backslash, control byte or byte of 0x80 and above.
      p_ = detail::find_read_special(p_, end_);
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        const std::size_t n = detail::utf8_sequence_length(p_, end_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (c < 0x20) return false;
      if (!escape()) return false;
    }
  }

  bool array() {
    // 128 nested arrays pass and the 129th fails. depth_ is not restored on failure, since any
    // failure ends the run.
    if (++depth_ > kMaxParseDepth) return false;
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!value()) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;  // a trailing comma fails in value()
      }
      if (*p_ != ']') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool object() {
    if (++depth_ > kMaxParseDepth) return false;
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      // The quote test is needed because string() steps over its first byte without checking it,
      // and object keys must be strings.
      if (p_ == end_ || *p_ != '"' || !string()) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      if (!value()) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        continue;  // a trailing comma fails at the key test
      }
      if (*p_ != '}') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
};

}  // namespace

// A fresh Validator per call, so depth_ always starts at zero.
bool is_valid(std::string_view text) {
  return Validator(text).run();
}

}  // namespace quobrel::json
