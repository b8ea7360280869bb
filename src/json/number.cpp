#include "json/number.h"

#include <cstddef>

namespace quobrel::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i]))
    ++i;
  return i;
}

// A number as sign, digits and exponent: the value is 0.d1d2d3... x 10^magnitude, where d1 is
// the first non-zero digit of the integer and fraction digits read as one sequence.
struct Decimal {
  bool negative = false;
  bool zero = true;
  std::string_view integer;
  std::string_view fraction;
  std::size_t first = 0;  // index of d1 in integer + fraction
  __int128 magnitude = 0;

  char digit(std::size_t k) const {
    if (k < integer.size()) return integer[k];
    k -= integer.size();
    return k < fraction.size() ? fraction[k] : '0';
  }
  std::size_t size() const { return integer.size() + fraction.size(); }
};

constexpr __int128 kExponentLimit = static_cast<__int128>(1000000000000000LL) * 1000000000000000LL;

Decimal read_decimal(std::string_view s) {
  Decimal d;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    d.negative = true;
    ++i;
  }
  std::size_t end = skip_digits(s, i);
  d.integer = s.substr(i, end - i);
  i = end;
  if (i < s.size() && s[i] == '.') {
    end = skip_digits(s, i + 1);
    d.fraction = s.substr(i + 1, end - i - 1);
    i = end;
  }
  __int128 exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < kExponentLimit) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exponent > kExponentLimit) exponent = kExponentLimit;
    if (negative_exponent) exponent = -exponent;
  }
  const std::size_t n = d.size();
  while (d.first < n && d.digit(d.first) == '0')
    ++d.first;
  d.zero = d.first == n;
  d.magnitude = exponent + static_cast<__int128>(d.integer.size()) - static_cast<__int128>(d.first);
  return d;
}

// Compares |a| and |b|, both non-zero.
std::strong_ordering compare_magnitudes(const Decimal& a, const Decimal& b) {
  if (a.magnitude != b.magnitude) return a.magnitude <=> b.magnitude;
  // Same leading place: the digit sequences decide, trailing zeros being as good as none.
  const std::size_t la = a.size() - a.first;
  const std::size_t lb = b.size() - b.first;
  const std::size_t n = la > lb ? la : lb;
  for (std::size_t k = 0; k < n; ++k) {
    const char x = a.digit(a.first + k);
    const char y = b.digit(b.first + k);
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

// The digits of a plain integer ("-" and digits, no leading zero, not zero), or empty.
std::string_view plain_integer_digits(std::string_view s, bool& negative) {
  negative = !s.empty() && s[0] == '-';
  const std::string_view digits = s.substr(negative ? 1 : 0);
  if (digits.empty() || digits[0] < '1' || digits[0] > '9') return {};
  for (const char c : digits)
    if (!is_digit(c)) return {};
  return digits;
}

}  // namespace

bool is_number_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i == s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    const std::size_t end = skip_digits(s, i);
    if (end == i) return false;
    i = end;
  }
  if (i < s.size() && s[i] == '.') {
    const std::size_t end = skip_digits(s, i + 1);
    if (end == i + 1) return false;
    i = end;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t end = skip_digits(s, i);
    if (end == i) return false;
    i = end;
  }
  return i == s.size();
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Most table numbers are integers: compared by sign, length and digits without reading them.
  bool na = false;
  bool nb = false;
  const std::string_view da = plain_integer_digits(a, na);
  const std::string_view db = plain_integer_digits(b, nb);
  if (!da.empty() && !db.empty()) {
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    std::strong_ordering m = da.size() <=> db.size();
    if (m == 0) m = da.compare(db) <=> 0;
    return na ? 0 <=> m : m;
  }
  const Decimal x = read_decimal(a);
  const Decimal y = read_decimal(b);
  // Signs first; zero has none ("-0" is 0).
  const int sx = x.zero ? 0 : (x.negative ? -1 : 1);
  const int sy = y.zero ? 0 : (y.negative ? -1 : 1);
  if (sx != sy || sx == 0) return sx <=> sy;
  const std::strong_ordering m = compare_magnitudes(x, y);
  return sx > 0 ? m : 0 <=> m;
}

}  // namespace quobrel::json
