#include <unicode/uchar.h>

#include <array>
#include <bit>
#include <cstdint>

#include "text/unicode.h"
#include "text/utf8_decode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// UAX #29 default sentence boundaries (rules SB1-SB998) over ICU's Sentence_Break property.
namespace quobrel::text {
namespace {

// Sentence_Break values as ICU numbers them (USentenceBreak).
enum Sb : std::uint8_t {
  kOther = U_SB_OTHER,
  kATerm = U_SB_ATERM,
  kClose = U_SB_CLOSE,
  kFormat = U_SB_FORMAT,
  kLower = U_SB_LOWER,
  kNumeric = U_SB_NUMERIC,
  kOLetter = U_SB_OLETTER,
  kSep = U_SB_SEP,
  kSp = U_SB_SP,
  kSTerm = U_SB_STERM,
  kUpper = U_SB_UPPER,
  kCR = U_SB_CR,
  kExtend = U_SB_EXTEND,
  kLF = U_SB_LF,
  kSContinue = U_SB_SCONTINUE,
  kNone = 0xFF,  // before the start of the text
};

// The classes of the ASCII code points, read from ICU once.
const std::array<std::uint8_t, 128>& ascii_classes() {
  static const std::array<std::uint8_t, 128> table = [] {
    std::array<std::uint8_t, 128> t{};
    for (UChar32 c = 0; c < 128; ++c) {
      t[static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(u_getIntPropertyValue(c, UCHAR_SENTENCE_BREAK));
    }
    return t;
  }();
  return table;
}

std::uint8_t classify(char32_t cp) {
  if (cp < 128) return ascii_classes()[cp];
  return static_cast<std::uint8_t>(
      u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_SENTENCE_BREAK));
}

bool is_para_sep(std::uint8_t c) {
  return c == kSep || c == kCR || c == kLF;
}
bool is_saterm(std::uint8_t c) {
  return c == kATerm || c == kSTerm;
}

// A code point plus the Extend/Format characters absorbed into it (SB5).
struct Element {
  std::size_t offset;
  std::uint8_t cls;
};

// Reads the element that starts at s[pos] (pos < s.size()) and moves pos past it. Elements are
// read as the scan goes, so the working memory does not grow with the text.
Element read_element(std::string_view s, std::size_t& pos,
                     const std::array<std::uint8_t, 128>& ascii) {
  const std::size_t start = pos;
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::uint8_t c;
  if (lead < 0x80) {
    c = ascii[lead];
    ++pos;
  } else {
    c = classify(detail::decode_at(s, pos));
  }
  if (!is_para_sep(c)) {
    // No ASCII code point is Extend or Format, so an ASCII byte ends the element undecoded.
    while (pos < s.size() && static_cast<unsigned char>(s[pos]) >= 0x80) {
      std::size_t next = pos;
      const std::uint8_t d = classify(detail::decode_at(s, next));
      if (d != kExtend && d != kFormat) break;
      pos = next;
    }
  }
  return {start, c};
}

// The ASCII bytes that end a run of plain elements: terminators and paragraph separators.
struct RunStops {
  std::array<char, 128> bytes{};
  std::size_t count = 0;
#if defined(__SSE2__)
  // Each byte in all sixteen lanes, made once rather than at every block.
  __m128i lanes[128] = {};
#endif
};

const RunStops& run_stops() {
  static const RunStops stops = [] {
    RunStops out;
    const std::array<std::uint8_t, 128>& ascii = ascii_classes();
    for (std::size_t c = 0; c < 128; ++c)
      if (is_saterm(ascii[c]) || is_para_sep(ascii[c])) {
#if defined(__SSE2__)
        out.lanes[out.count] = _mm_set1_epi8(static_cast<char>(c));
#endif
        out.bytes[out.count++] = static_cast<char>(c);
      }
    return out;
  }();
  return stops;
}

// How far a run of plain ASCII elements reaches from `end`, sixteen bytes at a time: past every
// byte that is ASCII, is followed by an ASCII byte and is no terminator or separator. Stops at
// the first byte that is not, or short of the last seventeen bytes, which the byte loop reads.
std::size_t skip_plain_ascii(std::string_view s, std::size_t end) {
#if defined(__SSE2__)
  const RunStops& stops = run_stops();
  while (end + 17 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + end));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + end + 1));
    __m128i stop = _mm_or_si128(v, next);  // a high bit: a byte beyond ASCII here or after
    for (std::size_t i = 0; i < stops.count; ++i)
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, stops.lanes[i]));
    if (const auto lanes = static_cast<unsigned>(_mm_movemask_epi8(stop)); lanes != 0)
      return end + static_cast<std::size_t>(std::countr_zero(lanes));
    end += 16;
  }
#endif
  return end;
}

template <bool kAsciiRuns>
std::vector<std::size_t> boundaries(std::string_view s) {
  std::vector<std::size_t> out;
  out.push_back(0);  // SB1
  if (s.empty()) return out;
  // Whether the elements so far end with SATerm Close* Sp*: which terminator, and whether a
  // space has been seen after it.
  std::uint8_t term = kNone;
  bool term_spaced = false;
  // SB8's look-ahead: the offset of the first element at or after the scan start that is
  // OLetter, Upper, Lower, ParaSep or SATerm (s.size() if none), and its class. Scans never
  // overlap, so the total is linear.
  std::size_t sb8_at = 0;
  std::uint8_t sb8_cls = kNone;
  auto advance_term = [&](std::uint8_t c) {
    if (is_saterm(c)) {
      term = c;
      term_spaced = false;
    } else if (c == kClose) {
      if (term_spaced) term = kNone;
    } else if (c == kSp) {
      if (term != kNone) term_spaced = true;
    } else {
      term = kNone;
    }
  };
  const std::array<std::uint8_t, 128>& ascii = ascii_classes();
  std::size_t pos = 0;
  Element prev = read_element(s, pos, ascii);
  std::uint8_t aa = kNone;
  advance_term(prev.cls);
  while (pos < s.size()) {
    if (kAsciiRuns && term == kNone && !is_para_sep(prev.cls)) {
      // With no terminator pending and no separator before, SB998 joins every element up to the
      // next terminator or separator (SB3 to SB7 need one of them). An ASCII byte followed by
      // another is an element of its own, so such a run is passed over by table.
      std::size_t end = skip_plain_ascii(s, pos);
      while (end + 1 < s.size() && static_cast<unsigned char>(s[end]) < 0x80 &&
             static_cast<unsigned char>(s[end + 1]) < 0x80) {
        const std::uint8_t c = ascii[static_cast<unsigned char>(s[end])];
        if (is_saterm(c) || is_para_sep(c)) break;
        ++end;
      }
      if (end > pos) {
        // As the steps below leave it after the run's last element; a Close or Sp does not
        // change the pending terminator while there is none.
        aa = end - pos >= 2 ? ascii[static_cast<unsigned char>(s[end - 2])] : prev.cls;
        prev = {end - 1, ascii[static_cast<unsigned char>(s[end - 1])]};
        pos = end;
        continue;
      }
    }
    const Element cur = read_element(s, pos, ascii);
    const std::uint8_t a = prev.cls;
    const std::uint8_t b = cur.cls;
    bool join;
    if (a == kCR && b == kLF) {
      join = true;  // SB3
    } else if (is_para_sep(a)) {
      join = false;  // SB4
    } else if (a == kATerm && b == kNumeric) {
      join = true;  // SB6
    } else if ((aa == kUpper || aa == kLower) && a == kATerm && b == kUpper) {
      join = true;  // SB7
    } else if (term != kNone) {
      if (b == kSContinue || is_saterm(b)) {
        join = true;  // SB8a
      } else if (!term_spaced && (b == kClose || b == kSp || is_para_sep(b))) {
        join = true;  // SB9
      } else if (b == kSp || is_para_sep(b)) {
        join = true;  // SB10
      } else if (term == kATerm) {
        // SB8: ATerm Close* Sp* x (not OLetter/Upper/Lower/ParaSep/SATerm)* Lower
        if (sb8_at < cur.offset) {
          sb8_at = s.size();
          sb8_cls = kNone;
          for (std::size_t scan = cur.offset; scan < s.size();) {
            const Element next = read_element(s, scan, ascii);
            const std::uint8_t c = next.cls;
            if (c == kOLetter || c == kUpper || c == kLower || is_para_sep(c) || is_saterm(c)) {
              sb8_at = next.offset;
              sb8_cls = c;
              break;
            }
          }
        }
        join = sb8_cls == kLower;  // else SB11
      } else {
        join = false;  // SB11
      }
    } else {
      join = true;  // SB998
    }
    if (!join) out.push_back(cur.offset);
    advance_term(b);
    aa = a;
    prev = cur;
  }
  out.push_back(s.size());  // SB2
  return out;
}

}  // namespace

std::vector<std::size_t> sentence_boundaries(std::string_view s) {
  return boundaries<true>(s);
}

namespace detail {

std::vector<std::size_t> general_sentence_boundaries(std::string_view s) {
  return boundaries<false>(s);
}

}  // namespace detail

}  // namespace quobrel::text
