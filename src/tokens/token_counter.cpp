#include "tokens/token_counter.h"

#include <array>
#include <cmath>
#include <limits>

#include "text/unicode.h"
#include "tokens/char_class.h"

namespace quobrel {

namespace {

enum class Kind { None, Alnum, Space, Other };

constexpr Kind ascii_kind(unsigned c) {
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return Kind::Alnum;
  if (c >= '0' && c <= '9') return Kind::Alnum;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return Kind::Space;
  return Kind::Other;
}

constexpr std::array<Kind, 128> kAsciiKinds = [] {
  std::array<Kind, 128> kinds{};
  for (unsigned c = 0; c < 128; ++c)
    kinds[c] = ascii_kind(c);
  return kinds;
}();

Kind kind_of(std::uint32_t cp) {
  if (cp < 0x80) return kAsciiKinds[cp];
  if (text::is_white_space(cp)) return Kind::Space;
  return text::is_alphanumeric(cp) ? Kind::Alnum : Kind::Other;
}

std::uint64_t run_cost(Kind kind, std::uint64_t len) {
  switch (kind) {
    case Kind::Alnum:
      return (len + 3) / 4;
    case Kind::Space:
      return (len + 2) / 4;  // ceil((len - 1) / 4) for len >= 1
    default:
      return 0;
  }
}

}  // namespace

std::uint64_t approx_raw_cost(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint64_t raw = 0;
  Kind run = Kind::None;
  std::uint64_t run_len = 0;
  while (p < end) {
    if (*p < 0x80 && kAsciiKinds[*p] != Kind::Other) {
      // A run of ASCII letters, digits or blanks: its bytes are its code points.
      const Kind k = kAsciiKinds[*p];
      const unsigned char* q = p + 1;
      while (q < end && *q < 0x80 && kAsciiKinds[*q] == k)
        ++q;
      if (k != run) {
        raw += run_cost(run, run_len);
        run = k;
        run_len = 0;
      }
      run_len += static_cast<std::uint64_t>(q - p);
      p = q;
      continue;
    }
    std::uint32_t len;
    const std::uint32_t cp = tokens::detail::decode(p, end, len);
    p += len;
    const Kind k = kind_of(cp);
    if (k == Kind::Other) {
      raw += run_cost(run, run_len) + 1;
      run = Kind::None;
      run_len = 0;
      continue;
    }
    if (k != run) {
      raw += run_cost(run, run_len);
      run = k;
      run_len = 0;
    }
    ++run_len;
  }
  return raw + run_cost(run, run_len);
}

std::uint64_t approx_token_count(std::string_view text) {
  const std::uint64_t raw = approx_raw_cost(text);
  const double scaled = std::round(static_cast<double>(raw) * 0.72);
  if (!(scaled > 0)) return 0;
  if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(scaled);
}

std::uint64_t ApproxTokenCounter::count(std::string_view text) const {
  return approx_token_count(text);
}

}  // namespace quobrel
