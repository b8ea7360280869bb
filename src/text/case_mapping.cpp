#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>

#include "text/unicode.h"

namespace quobrel::text {
namespace {

icu::StringPiece piece(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("text too long for case mapping or normalisation");
  }
  return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

const icu::Normalizer2& nfkc_instance() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || n == nullptr) {
      throw std::runtime_error(std::string("ICU NFKC normaliser unavailable: ") +
                               u_errorName(status));
    }
    return n;
  }();
  return *instance;
}

}  // namespace

std::span<const detail::CodePointRange> detail::meaningful_form_ranges() {
  // Decomposition_Type Super, Sub and Fraction, and U+2026 (Unicode 15.0).
  static constexpr detail::CodePointRange kRanges[] = {
      {0x00AA, 0x00AA},   {0x00B2, 0x00B3},   {0x00B9, 0x00BA},   {0x00BC, 0x00BE},
      {0x02B0, 0x02B8},   {0x02E0, 0x02E4},   {0x10FC, 0x10FC},   {0x1D2C, 0x1D2E},
      {0x1D30, 0x1D3A},   {0x1D3C, 0x1D4D},   {0x1D4F, 0x1D6A},   {0x1D78, 0x1D78},
      {0x1D9B, 0x1DBF},   {0x2026, 0x2026},   {0x2070, 0x2071},   {0x2074, 0x208E},
      {0x2090, 0x209C},   {0x2120, 0x2120},   {0x2122, 0x2122},   {0x2150, 0x215F},
      {0x2189, 0x2189},   {0x2C7C, 0x2C7D},   {0x2D6F, 0x2D6F},   {0x3192, 0x319F},
      {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},   {0xA7F8, 0xA7F9},
      {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10781, 0x10785}, {0x10787, 0x107B0},
      {0x107B2, 0x107BA}, {0x1E030, 0x1E06D}, {0x1F16A, 0x1F16C},
  };
  return kRanges;
}

std::string to_lower(std::string_view s) {
  std::string out;
  if (is_ascii(s)) {
    out.assign(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // Locale "" is the root locale: no Turkish, Lithuanian or other tailoring, whatever the process
  // default locale is. Context-sensitive mappings such as the final sigma still apply.
  icu::CaseMap::utf8ToLower("", 0, piece(s), sink, nullptr, status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("lower-casing failed: ") + u_errorName(status));
  }
  return out;
}

std::size_t append_lower(std::string& out, char32_t cp) {
  if (cp < 128) {
    out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    return 1;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(cp), error);
  if (error) {
    append_utf8(out, 0xFFFD);
    return 1;
  }
  // A lone code point has no context, so no context-dependent mapping applies; the longest full
  // lower-case mapping is three code points.
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dest, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n <= 0 || n > 8) {
    append_utf8(out, cp);
    return 1;
  }
  std::size_t count = 0;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(dest, i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
    ++count;
  }
  return count;
}

std::string nfkc(std::string_view s) {
  // ASCII is already in NFKC.
  if (is_ascii(s)) return std::string(s);
  const icu::Normalizer2& norm = nfkc_instance();
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  norm.normalizeUTF8(0, piece(s), sink, nullptr, status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("NFKC normalisation failed: ") + u_errorName(status));
  }
  return out;
}

namespace {

// NFKC with superscripts, subscripts, fractions and U+2026 left as they are.
const icu::Normalizer2& meaningful_nfkc() {
  // Normalises the stretches of code points in the set and copies the others: a kept code point
  // is a starter that composes with nothing, so each stretch normalises alone. The set is made
  // from the constant ranges: building it from the property pattern walks ICU's property data,
  // which is most of what a process's first normalisation costs.
  static const icu::UnicodeSet changed = [] {
    icu::UnicodeSet set;
    for (const detail::CodePointRange& r : detail::meaningful_form_ranges())
      set.add(static_cast<UChar32>(r.first), static_cast<UChar32>(r.last));
    set.complement();
    set.freeze();
    return set;
  }();
  static const icu::FilteredNormalizer2 filtered(nfkc_instance(), changed);
  return filtered;
}

}  // namespace

std::string nfkc_keeping_meaningful_forms(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  meaningful_nfkc().normalizeUTF8(0, piece(s), sink, nullptr, status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("NFKC normalisation failed: ") + u_errorName(status));
  }
  return out;
}

namespace {

// Whether the normalisation leaves a code point as it is wherever it stands: a kept form, or a
// starter (combining class 0) that NFKC's quick check calls normal. A text made only of these is
// in normal form (each stretch the normaliser reads passes the quick check outright), so it need
// not be read by ICU. The BMP is looked up in pages of 256 code points, each worked out from the
// properties at its first use (a process pays only for the pages its texts use); any thread may
// fill a page, and all fill it alike.
class InertCodePoints {
 public:
  bool contains(char32_t c) {
    if (c >= 0x10000) return from_properties(c);
    const std::size_t page = c >> 8;
    if (ready_[page].load(std::memory_order_acquire) == 0) fill(page);
    return (bits_[c >> 6].load(std::memory_order_relaxed) >> (c & 63)) & 1;
  }

 private:
  static bool from_properties(char32_t c) {
    const std::span<const detail::CodePointRange> kept = detail::meaningful_form_ranges();
    const auto after =
        std::upper_bound(kept.begin(), kept.end(), c,
                         [](char32_t cp, const detail::CodePointRange& r) { return cp < r.first; });
    if (after != kept.begin() && c <= std::prev(after)->last) return true;
    const auto u = static_cast<UChar32>(c);
    return u_getIntPropertyValue(u, UCHAR_NFKC_QUICK_CHECK) == UNORM_YES &&
           u_getCombiningClass(u) == 0;
  }

  void fill(std::size_t page) {
    for (std::size_t word = 4 * page; word < 4 * page + 4; ++word) {
      std::uint64_t bits = 0;
      for (std::size_t b = 0; b < 64; ++b)
        if (from_properties(static_cast<char32_t>(64 * word + b))) bits |= std::uint64_t{1} << b;
      bits_[word].store(bits, std::memory_order_relaxed);
    }
    ready_[page].store(1, std::memory_order_release);
  }

  std::array<std::atomic<std::uint8_t>, 256> ready_{};
  std::array<std::atomic<std::uint64_t>, 1024> bits_{};
};

constinit InertCodePoints inert_code_points;

// Whether every code point of valid UTF-8 `s` is inert.
bool only_inert_code_points(std::string_view s) {
  std::size_t pos = first_non_ascii(s);
  while (pos < s.size()) {
    if (!inert_code_points.contains(decode_utf8(s, pos))) return false;
    if (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80)
      pos += first_non_ascii(s.substr(pos));
  }
  return true;
}

}  // namespace

bool is_nfkc_keeping_meaningful_forms(std::string_view s) {
  if (is_ascii(s)) return true;
  // Malformed bytes would become U+FFFD: such a text is never its own normal form.
  if (!is_valid_utf8(s)) return false;
  if (only_inert_code_points(s)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const bool normal = meaningful_nfkc().isNormalizedUTF8(piece(s), status);
  return U_SUCCESS(status) && normal;
}

void nfkc_keeping_meaningful_forms_in_place(std::string& s, std::size_t piece_bytes) {
  if (is_ascii(s)) return;
  // Malformed bytes would become U+FFFD: such a text is normalised as one piece.
  if (!is_valid_utf8(s)) {
    s = nfkc_keeping_meaningful_forms(s);
    return;
  }
  const icu::Normalizer2& norm = meaningful_nfkc();
  const std::size_t n = s.size();
  std::size_t read = 0;     // where the bytes not yet normalised start
  std::size_t written = 0;  // where the normalised bytes, written over the text, end
  std::string normalized;   // one piece's normal form
  std::string carry;        // normalised bytes that would have overwritten unread ones
  while (read < n) {
    // A piece ends before a code point that never interacts with what precedes it, so the
    // pieces normalise alone to what the whole text normalises to.
    std::size_t end = std::min(n, read + std::max<std::size_t>(piece_bytes, 1));
    while (end < n && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
      ++end;
    while (end < n) {
      std::size_t next = end;
      if (norm.hasBoundaryBefore(static_cast<UChar32>(decode_utf8(s, next)))) break;
      end = next;
    }
    normalized.clear();
    normalized.reserve(end - read);
    icu::StringByteSink<std::string> sink(&normalized);
    UErrorCode status = U_ZERO_ERROR;
    norm.normalizeUTF8(0, piece(std::string_view(s).substr(read, end - read)), sink, nullptr,
                       status);
    if (U_FAILURE(status)) {
      throw std::runtime_error(std::string("NFKC normalisation failed: ") + u_errorName(status));
    }
    read = end;
    // Written only up to the first unread byte; what a longer normal form adds waits.
    if (carry.empty() && normalized.size() <= read - written) {
      std::memcpy(s.data() + written, normalized.data(), normalized.size());
      written += normalized.size();
      continue;
    }
    carry += normalized;
    const std::size_t fits = std::min(read - written, carry.size());
    std::memcpy(s.data() + written, carry.data(), fits);
    written += fits;
    carry.erase(0, fits);
  }
  s.resize(written);
  s += carry;
}

}  // namespace quobrel::text
