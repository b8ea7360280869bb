#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/bytes.h"
#include "text/unicode.h"
#include "text/utf8_decode.h"

// UAX #29 default word boundaries (rules WB1-WB999) over ICU's Word_Break and
// Extended_Pictographic properties. ICU's own word break iterator is tailored (dictionaries,
// different handling of some punctuation), so the default rules are applied here directly.
namespace quobrel::text {

std::span<const detail::CodePointRange> detail::extended_pictographic_ranges() {
  // Extended_Pictographic (Unicode 15.0), as ICU's emoji data has it: a constant table, so that
  // segmenting a process's first non-ASCII text does not load that data.
  static constexpr detail::CodePointRange kRanges[] = {
      {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},
      {0x2122, 0x2122},   {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},
      {0x231A, 0x231B},   {0x2328, 0x2328},   {0x2388, 0x2388},   {0x23CF, 0x23CF},
      {0x23E9, 0x23F3},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
      {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FE},   {0x2600, 0x2605},
      {0x2607, 0x2612},   {0x2614, 0x2685},   {0x2690, 0x2705},   {0x2708, 0x2712},
      {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},   {0x2721, 0x2721},
      {0x2728, 0x2728},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
      {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},
      {0x2763, 0x2767},   {0x2795, 0x2797},   {0x27A1, 0x27A1},   {0x27B0, 0x27B0},
      {0x27BF, 0x27BF},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x2B1B, 0x2B1C},
      {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x3030, 0x3030},   {0x303D, 0x303D},
      {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F000, 0x1F0FF}, {0x1F10D, 0x1F10F},
      {0x1F12F, 0x1F12F}, {0x1F16C, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F18E, 0x1F18E},
      {0x1F191, 0x1F19A}, {0x1F1AD, 0x1F1E5}, {0x1F201, 0x1F20F}, {0x1F21A, 0x1F21A},
      {0x1F22F, 0x1F22F}, {0x1F232, 0x1F23A}, {0x1F23C, 0x1F23F}, {0x1F249, 0x1F3FA},
      {0x1F400, 0x1F53D}, {0x1F546, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F774, 0x1F77F},
      {0x1F7D5, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F},
      {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8FF}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
      {0x1F947, 0x1FAFF}, {0x1FC00, 0x1FFFD},
  };
  return kRanges;
}

namespace {

// Word_Break values as ICU numbers them (UWordBreakValues).
enum Wb : std::uint8_t {
  kOther = U_WB_OTHER,
  kALetter = U_WB_ALETTER,
  kFormat = U_WB_FORMAT,
  kKatakana = U_WB_KATAKANA,
  kMidLetter = U_WB_MIDLETTER,
  kMidNum = U_WB_MIDNUM,
  kNumeric = U_WB_NUMERIC,
  kExtendNumLet = U_WB_EXTENDNUMLET,
  kCR = U_WB_CR,
  kExtend = U_WB_EXTEND,
  kLF = U_WB_LF,
  kMidNumLet = U_WB_MIDNUMLET,
  kNewline = U_WB_NEWLINE,
  kRegionalIndicator = U_WB_REGIONAL_INDICATOR,
  kHebrewLetter = U_WB_HEBREW_LETTER,
  kSingleQuote = U_WB_SINGLE_QUOTE,
  kDoubleQuote = U_WB_DOUBLE_QUOTE,
  kZWJ = U_WB_ZWJ,
  kWSegSpace = U_WB_WSEGSPACE,
  kNone = 0xFF,  // before the start or after the end of the text
};

constexpr std::uint8_t kPictographic = 0x80;  // flag bit beside the class in the ASCII table

struct CodePointClass {
  std::uint8_t cls;
  bool pictographic;
};

bool is_pictographic(char32_t cp) {
  // Below U+00A9 and between U+3299 and U+1F000 (most letters of most scripts) there are none.
  if (cp < 0xA9 || (cp > 0x3299 && cp < 0x1F000)) return false;
  const auto ranges = detail::extended_pictographic_ranges();
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), cp,
                       [](char32_t c, const detail::CodePointRange& r) { return c < r.first; });
  return cp <= std::prev(after)->last;
}

CodePointClass classify(char32_t cp) {
  static const std::array<std::uint8_t, 128> ascii = [] {
    std::array<std::uint8_t, 128> t{};
    for (UChar32 c = 0; c < 128; ++c) {
      t[static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) |
          (is_pictographic(static_cast<char32_t>(c)) ? kPictographic : 0);
    }
    return t;
  }();
  if (cp < 128) {
    const std::uint8_t v = ascii[cp];
    return {static_cast<std::uint8_t>(v & ~kPictographic), (v & kPictographic) != 0};
  }
  const auto c = static_cast<UChar32>(cp);
  return {static_cast<std::uint8_t>(u_getIntPropertyValue(c, UCHAR_WORD_BREAK)),
          is_pictographic(cp)};
}

constexpr bool is_ignorable(std::uint8_t c) {
  return c == kExtend || c == kFormat || c == kZWJ;
}
constexpr bool is_newline(std::uint8_t c) {
  return c == kCR || c == kLF || c == kNewline;
}
constexpr bool is_ahletter(std::uint8_t c) {
  return c == kALetter || c == kHebrewLetter;
}
constexpr bool is_midletter_q(std::uint8_t c) {
  return c == kMidLetter || c == kMidNumLet || c == kSingleQuote;
}
constexpr bool is_midnum_q(std::uint8_t c) {
  return c == kMidNum || c == kMidNumLet || c == kSingleQuote;
}

// A run of code points that the rules after WB4 see as one character: the first code point plus
// the Extend/Format/ZWJ characters absorbed into it.
struct Element {
  std::size_t offset;
  std::uint8_t cls;       // class of the first code point
  std::uint8_t last_cls;  // class of the last code point (for the rules before WB4)
  bool pictographic;      // first code point is Extended_Pictographic
};

// Rules WB3 to WB999 for the position between the previous element and the current
// one: `prev_raw` is the last code point before the position, `a`/`b` the classes of the previous
// and current elements, `aa`/`bb` those of the elements before and after them.
constexpr bool joins(std::uint8_t prev_raw, std::uint8_t aa, std::uint8_t a, std::uint8_t b,
                     std::uint8_t bb, bool pictographic, bool odd_ri_run) {
  if (prev_raw == kCR && b == kLF) {
    return true;  // WB3
  }
  if (is_newline(prev_raw) || is_newline(b)) {
    return false;  // WB3a, WB3b
  }
  if (prev_raw == kZWJ && pictographic) {
    return true;  // WB3c
  }
  if (prev_raw == kWSegSpace && b == kWSegSpace) {
    return true;  // WB3d (only directly adjacent spaces)
  }
  if (is_ahletter(a) && is_ahletter(b)) {
    return true;  // WB5
  }
  if (is_ahletter(a) && is_midletter_q(b) && is_ahletter(bb)) {
    return true;  // WB6
  }
  if (is_ahletter(aa) && is_midletter_q(a) && is_ahletter(b)) {
    return true;  // WB7
  }
  if (a == kHebrewLetter && b == kSingleQuote) {
    return true;  // WB7a
  }
  if (a == kHebrewLetter && b == kDoubleQuote && bb == kHebrewLetter) {
    return true;  // WB7b
  }
  if (aa == kHebrewLetter && a == kDoubleQuote && b == kHebrewLetter) {
    return true;  // WB7c
  }
  if ((a == kNumeric || is_ahletter(a)) && b == kNumeric) {
    return true;  // WB8, WB9
  }
  if (a == kNumeric && is_ahletter(b)) {
    return true;  // WB10
  }
  if (aa == kNumeric && is_midnum_q(a) && b == kNumeric) {
    return true;  // WB11
  }
  if (a == kNumeric && is_midnum_q(b) && bb == kNumeric) {
    return true;  // WB12
  }
  if (a == kKatakana && b == kKatakana) {
    return true;  // WB13
  }
  if (b == kExtendNumLet &&
      (is_ahletter(a) || a == kNumeric || a == kKatakana || a == kExtendNumLet)) {
    return true;  // WB13a
  }
  if (a == kExtendNumLet && (is_ahletter(b) || b == kNumeric || b == kKatakana)) {
    return true;  // WB13b
  }
  if (a == kRegionalIndicator && b == kRegionalIndicator) {
    return odd_ri_run;  // WB15, WB16
  }
  return false;  // WB999
}

enum Decision : std::uint8_t { kBreak, kJoin, kDepends };
constexpr std::size_t kClasses = 32;

using PairTable = std::array<std::array<std::uint8_t, kClasses>, kClasses>;

// For every pair of element classes without absorbed characters: whether the position between
// them always breaks, never breaks, or depends on the neighbours (WB6, WB7, WB15 ...). Built at
// compile time. `joins` reads the classes of the outer neighbours only through "is AHLetter",
// "is Hebrew_Letter" and "is Numeric", so ALetter, Hebrew_Letter, Numeric, Other and the text's
// edge stand for every class there.
constexpr PairTable make_pair_decisions() {
  PairTable t{};
  constexpr std::uint8_t context[] = {kALetter, kHebrewLetter, kNumeric, kOther, kNone};
  for (std::uint8_t a = 0; a < kClasses; ++a) {
    for (std::uint8_t b = 0; b < kClasses; ++b) {
      const bool first = joins(a, kNone, a, b, kNone, false, false);
      bool varies = false;
      for (const std::uint8_t aa : context) {
        for (const std::uint8_t bb : context) {
          for (int flags = 0; flags < 4 && !varies; ++flags) {
            varies = joins(a, aa, a, b, bb, (flags & 1) != 0, (flags & 2) != 0) != first;
          }
        }
      }
      t[a][b] = varies ? kDepends : first ? kJoin : kBreak;
    }
  }
  return t;
}

constexpr PairTable kPairDecisions = make_pair_decisions();

const PairTable& pair_decisions() {
  return kPairDecisions;
}

// Reads the text element by element (WB4). A character that ends an element has already been
// classified, so it is kept for the next call rather than decoded twice.
class ElementReader {
 public:
  explicit ElementReader(std::string_view s) : s_(s) {}

  bool next(Element& out) {
    if (!have_pending_) {
      if (pos_ >= s_.size()) return false;
      pending_offset_ = pos_;
      pending_ = classify(detail::decode_at(s_, pos_));
    }
    have_pending_ = false;
    out.offset = pending_offset_;
    out.cls = out.last_cls = pending_.cls;
    out.pictographic = pending_.pictographic;
    if (is_newline(out.cls)) return true;
    // WB4: Extend, Format and ZWJ attach to the preceding character.
    while (pos_ < s_.size()) {
      const unsigned char b = static_cast<unsigned char>(s_[pos_]);
      // No ASCII character is Extend, Format or ZWJ.
      if (b < 0x80) break;
      const std::size_t offset = pos_;
      const CodePointClass n = classify(detail::decode_at(s_, pos_));
      if (!is_ignorable(n.cls)) {
        // Keep the classified character for the next element.
        pending_offset_ = offset;
        pending_ = n;
        have_pending_ = true;
        break;
      }
      out.last_cls = n.cls;
    }
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  bool have_pending_ = false;
  std::size_t pending_offset_ = 0;
  CodePointClass pending_{};
};

}  // namespace

std::vector<std::size_t> word_boundaries(std::string_view s) {
  std::vector<std::size_t> out;
  out.push_back(0);  // WB1
  if (s.empty()) return out;
  const auto& decisions = pair_decisions();
  ElementReader reader(s);
  // Ring of four elements around the position: two back, previous, current, next. Rotating an
  // index instead of copying elements keeps the loop free of store-to-load stalls.
  constexpr Element kAbsent{0, kNone, kNone, false};
  Element ring[4] = {kAbsent, kAbsent, kAbsent, kAbsent};
  std::size_t back2 = 0;
  reader.next(ring[1]);
  if (!reader.next(ring[2])) ring[2] = kAbsent;
  if (ring[2].cls != kNone && !reader.next(ring[3])) ring[3] = kAbsent;
  // Parity of the run of Regional_Indicator elements ending at the previous element.
  bool odd_ri_run = ring[1].cls == kRegionalIndicator;
  for (;;) {
    const Element& prev = ring[(back2 + 1) & 3];
    const Element& cur = ring[(back2 + 2) & 3];
    if (cur.cls == kNone) break;
    const std::uint8_t a = prev.cls;
    const std::uint8_t b = cur.cls;
    std::uint8_t decision = kDepends;
    if (prev.last_cls == a && a < kClasses && b < kClasses) decision = decisions[a][b];
    const bool join = decision == kDepends
                          ? joins(prev.last_cls, ring[back2].cls, a, b, ring[(back2 + 3) & 3].cls,
                                  cur.pictographic, odd_ri_run)
                          : decision == kJoin;
    if (!join) out.push_back(cur.offset);
    odd_ri_run = b == kRegionalIndicator && !(a == kRegionalIndicator && odd_ri_run);
    // The oldest slot becomes the new look-ahead.
    Element& next = ring[back2];
    back2 = (back2 + 1) & 3;
    if (ring[(back2 + 2) & 3].cls == kNone || !reader.next(next)) next = kAbsent;
  }
  out.push_back(s.size());  // WB2
  return out;
}

namespace {

// Word_Break classes of the ASCII characters, as far as words are concerned. ASCII has no
// Extend, Format, ZWJ, Katakana, Hebrew_Letter, Regional_Indicator or pictographic character,
// and CR, LF, Newline, WSegSpace, Double_Quote and Other only ever border non-words there.
enum AsciiClass : std::uint8_t {
  kAsciiOther,
  kAsciiLetter,      // ALetter: A-Z a-z
  kAsciiDigit,       // Numeric: 0-9
  kAsciiUnderscore,  // ExtendNumLet: _
  kAsciiMidLetter,   // MidLetter: ':'
  kAsciiMidNum,      // MidNum: ',' ';'
  kAsciiMidBoth,     // MidNumLet '.', Single_Quote '\''
};

constexpr std::array<std::uint8_t, 128> kAsciiClasses = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c)
    t[static_cast<std::size_t>(c)] = t[static_cast<std::size_t>(c - 'a' + 'A')] = kAsciiLetter;
  for (int c = '0'; c <= '9'; ++c)
    t[static_cast<std::size_t>(c)] = kAsciiDigit;
  t['_'] = kAsciiUnderscore;
  t[':'] = kAsciiMidLetter;
  t[','] = t[';'] = kAsciiMidNum;
  t['.'] = t['\''] = kAsciiMidBoth;
  return t;
}();

std::uint8_t ascii_class(char c) {
  return kAsciiClasses[static_cast<unsigned char>(c) & 0x7F];
}

bool is_letter_class(char c) {
  return ascii_class(c) == kAsciiLetter;
}
bool is_digit_class(char c) {
  return ascii_class(c) == kAsciiDigit;
}

// Eight bytes at a time: the top bit of each byte in a class. Every byte must be below 0x80, so
// no sum carries into the next byte.
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = kLowBits * 0x80;

constexpr std::uint64_t bytes_in_range(std::uint64_t x, unsigned lo, unsigned hi) {
  return (x + kLowBits * (0x80 - lo)) & ~(x + kLowBits * (0x80 - hi - 1)) & kHighBits;
}
constexpr std::uint64_t letter_bytes(std::uint64_t x) {
  return bytes_in_range(x | (kLowBits * 0x20), 'a', 'z');
}
constexpr std::uint64_t digit_bytes(std::uint64_t x) {
  return bytes_in_range(x, '0', '9');
}
constexpr std::uint64_t underscore_bytes(std::uint64_t x) {
  return bytes_in_range(x, '_', '_');
}
// The middle characters that join two letters (MidLetter ':', MidNumLet '.', Single_Quote '\'')
// and those that join two digits (MidNum ',' ';', MidNumLet '.', Single_Quote '\'').
constexpr std::uint64_t letter_joiner_bytes(std::uint64_t x) {
  return bytes_in_range(x, ':', ':') | bytes_in_range(x, '.', '.') | bytes_in_range(x, '\'', '\'');
}
constexpr std::uint64_t digit_joiner_bytes(std::uint64_t x) {
  return bytes_in_range(x, ',', ',') | bytes_in_range(x, ';', ';') | bytes_in_range(x, '.', '.') |
         bytes_in_range(x, '\'', '\'');
}

static_assert([] {
  for (unsigned c = 0; c < 128; ++c) {
    const std::uint64_t x = kLowBits * c;
    const std::uint8_t cls = kAsciiClasses[c];
    if ((letter_bytes(x) != 0) != (cls == kAsciiLetter)) return false;
    if ((digit_bytes(x) != 0) != (cls == kAsciiDigit)) return false;
    if ((underscore_bytes(x) != 0) != (cls == kAsciiUnderscore)) return false;
    if ((letter_joiner_bytes(x) != 0) != (cls == kAsciiMidLetter || cls == kAsciiMidBoth))
      return false;
    if ((digit_joiner_bytes(x) != 0) != (cls == kAsciiMidNum || cls == kAsciiMidBoth)) return false;
  }
  return true;
}());

// The top bits of the eight bytes of `x` (bit 8j+7 each) as bits 0 to 7. The products of the
// shifted bits land on distinct positions, so nothing carries.
constexpr std::uint64_t pack_top_bits(std::uint64_t x) {
  return ((x >> 7) * 0x0102040810204080ULL) >> 56;
}

// Per class, bit i for byte i of a block.
struct ClassMasks {
  std::uint64_t letter = 0;
  std::uint64_t digit = 0;
  std::uint64_t underscore = 0;
  std::uint64_t letter_joiner = 0;
  std::uint64_t digit_joiner = 0;
};

#if defined(__SSE2__)
// The class bits of the sixteen bytes at p, as the eight-byte functions above give them, ORed into
// the masks at bit k. The top bits are cleared first, so every byte compares as 0 to 127.
inline void ascii_class_masks16(const char* p, ClassMasks& m, std::size_t k) {
  const __m128i x =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x7F));
  auto in_range = [](__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  auto is = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  const __m128i letter = in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
  const __m128i digit = in_range(x, '0', '9');
  const __m128i both = _mm_or_si128(is('.'), is('\''));
  auto bits = [](__m128i v) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
  };
  m.letter |= bits(letter) << k;
  m.digit |= bits(digit) << k;
  m.underscore |= bits(is('_')) << k;
  m.letter_joiner |= bits(_mm_or_si128(both, is(':'))) << k;
  m.digit_joiner |= bits(_mm_or_si128(both, _mm_or_si128(is(','), is(';')))) << k;
}
#endif

}  // namespace

detail::AsciiWordBits detail::ascii_word_bits(std::string_view s, std::size_t block) {
  const std::size_t base = 64 * block;
  const std::size_t n = std::min<std::size_t>(64, s.size() - base);
  ClassMasks m;
#if defined(__SSE2__)
  // Sixteen bytes at a time; a short last block is read from a copy padded with zero bytes,
  // which are no part of a word.
  alignas(16) char padded[64];
  const char* bytes = s.data() + base;
  if (n < 64) {
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, bytes, n);
    bytes = padded;
  }
  for (std::size_t k = 0; k < 64; k += 16) {
    ascii_class_masks16(bytes + k, m, k);
  }
#else
  for (std::size_t k = 0; k < n; k += 8) {
    // Bytes past the end read as 0, which is no part of a word. The top bits are cleared so a
    // stray non-ASCII byte cannot carry into its neighbour.
    const std::uint64_t x =
        (n - k >= 8 ? load_le64(s.data() + base + k) : load_le_bytes(s.data() + base + k, n - k)) &
        ~kHighBits;
    m.letter |= pack_top_bits(letter_bytes(x)) << k;
    m.digit |= pack_top_bits(digit_bytes(x)) << k;
    m.underscore |= pack_top_bits(underscore_bytes(x)) << k;
    m.letter_joiner |= pack_top_bits(letter_joiner_bytes(x)) << k;
    m.digit_joiner |= pack_top_bits(digit_joiner_bytes(x)) << k;
  }
#endif
  // Letters, digits and '_' join whatever order they come in (WB5, WB8-WB10, WB13a, WB13b). A
  // middle character joins only between two letters (WB6, WB7: ':' '.' '\'') or two digits
  // (WB11, WB12: ',' ';' '.' '\''), the neighbours across the block's edges included; '_' on
  // either side breaks.
  const bool has_before = base > 0;
  const bool has_after = base + 64 < s.size();
  const std::uint64_t letter_before =
      (m.letter << 1) | std::uint64_t{has_before && is_letter_class(s[base - 1])};
  const std::uint64_t letter_after =
      (m.letter >> 1) | (std::uint64_t{has_after && is_letter_class(s[base + 64])} << 63);
  const std::uint64_t digit_before =
      (m.digit << 1) | std::uint64_t{has_before && is_digit_class(s[base - 1])};
  const std::uint64_t digit_after =
      (m.digit >> 1) | (std::uint64_t{has_after && is_digit_class(s[base + 64])} << 63);
  const std::uint64_t joins = (m.letter_joiner & letter_before & letter_after) |
                              (m.digit_joiner & digit_before & digit_after);
  const std::uint64_t alphanumeric = m.letter | m.digit;
  return {alphanumeric | m.underscore | joins, alphanumeric};
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_word(s, [&](std::string_view word) { out.push_back(word); });
  return out;
}

void detail::append_general_words(std::string_view s, std::vector<std::string_view>& out) {
  const std::vector<std::size_t> bounds = word_boundaries(s);
  for (std::size_t k = 1; k < bounds.size(); ++k) {
    const std::string_view segment = s.substr(bounds[k - 1], bounds[k] - bounds[k - 1]);
    std::size_t pos = 0;
    while (pos < segment.size()) {
      if (is_alphanumeric(detail::decode_at(segment, pos))) {
        out.push_back(segment);
        break;
      }
    }
  }
}

}  // namespace quobrel::text
