#include <unicode/uchar.h>

#include <array>
#include <cstdint>

#include "text/unicode.h"
#include "text/utf8_decode.h"

// UAX #29 default word boundaries (rules WB1-WB999) over ICU's Word_Break and
// Extended_Pictographic properties. ICU's own word break iterator is tailored (dictionaries,
// different handling of some punctuation), so the default rules are applied here directly.
namespace quobrel::text {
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

CodePointClass classify(char32_t cp) {
  static const std::array<std::uint8_t, 128> ascii = [] {
    std::array<std::uint8_t, 128> t{};
    for (UChar32 c = 0; c < 128; ++c) {
      t[static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) |
          (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) ? kPictographic : 0);
    }
    return t;
  }();
  if (cp < 128) {
    const std::uint8_t v = ascii[cp];
    return {static_cast<std::uint8_t>(v & ~kPictographic), (v & kPictographic) != 0};
  }
  const auto c = static_cast<UChar32>(cp);
  return {static_cast<std::uint8_t>(u_getIntPropertyValue(c, UCHAR_WORD_BREAK)),
          u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) != 0};
}

bool is_ignorable(std::uint8_t c) {
  return c == kExtend || c == kFormat || c == kZWJ;
}
bool is_newline(std::uint8_t c) {
  return c == kCR || c == kLF || c == kNewline;
}
bool is_ahletter(std::uint8_t c) {
  return c == kALetter || c == kHebrewLetter;
}
bool is_midletter_q(std::uint8_t c) {
  return c == kMidLetter || c == kMidNumLet || c == kSingleQuote;
}
bool is_midnum_q(std::uint8_t c) {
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

std::vector<Element> elements_of(std::string_view s) {
  std::vector<Element> elements;
  elements.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const CodePointClass c = classify(detail::decode_at(s, pos));
    // WB4: Extend, Format and ZWJ attach to the preceding character unless that is the start
    // of text or a line break.
    if (is_ignorable(c.cls) && !elements.empty() && !is_newline(elements.back().cls)) {
      elements.back().last_cls = c.cls;
      continue;
    }
    elements.push_back({start, c.cls, c.cls, c.pictographic});
  }
  return elements;
}

}  // namespace

std::vector<std::size_t> word_boundaries(std::string_view s) {
  std::vector<std::size_t> out;
  out.push_back(0);  // WB1
  if (s.empty()) return out;
  const std::vector<Element> e = elements_of(s);
  const std::size_t m = e.size();
  // Parity of the run of Regional_Indicator elements ending at the previous element.
  bool odd_ri_run = e[0].cls == kRegionalIndicator;
  for (std::size_t i = 1; i < m; ++i) {
    const std::uint8_t prev_raw = e[i - 1].last_cls;
    const std::uint8_t a = e[i - 1].cls;
    const std::uint8_t b = e[i].cls;
    const std::uint8_t aa = i >= 2 ? e[i - 2].cls : std::uint8_t{kNone};
    const std::uint8_t bb = i + 1 < m ? e[i + 1].cls : std::uint8_t{kNone};
    bool join;
    if (prev_raw == kCR && b == kLF) {
      join = true;  // WB3
    } else if (is_newline(prev_raw) || is_newline(b)) {
      join = false;  // WB3a, WB3b
    } else if (prev_raw == kZWJ && e[i].pictographic) {
      join = true;  // WB3c
    } else if (prev_raw == kWSegSpace && b == kWSegSpace) {
      join = true;  // WB3d (only directly adjacent spaces)
    } else if (is_ahletter(a) && is_ahletter(b)) {
      join = true;  // WB5
    } else if (is_ahletter(a) && is_midletter_q(b) && is_ahletter(bb)) {
      join = true;  // WB6
    } else if (is_ahletter(aa) && is_midletter_q(a) && is_ahletter(b)) {
      join = true;  // WB7
    } else if (a == kHebrewLetter && b == kSingleQuote) {
      join = true;  // WB7a
    } else if (a == kHebrewLetter && b == kDoubleQuote && bb == kHebrewLetter) {
      join = true;  // WB7b
    } else if (aa == kHebrewLetter && a == kDoubleQuote && b == kHebrewLetter) {
      join = true;  // WB7c
    } else if ((a == kNumeric || is_ahletter(a)) && b == kNumeric) {
      join = true;  // WB8, WB9
    } else if (a == kNumeric && is_ahletter(b)) {
      join = true;  // WB10
    } else if (aa == kNumeric && is_midnum_q(a) && b == kNumeric) {
      join = true;  // WB11
    } else if (a == kNumeric && is_midnum_q(b) && bb == kNumeric) {
      join = true;  // WB12
    } else if (a == kKatakana && b == kKatakana) {
      join = true;  // WB13
    } else if (b == kExtendNumLet &&
               (is_ahletter(a) || a == kNumeric || a == kKatakana || a == kExtendNumLet)) {
      join = true;  // WB13a
    } else if (a == kExtendNumLet && (is_ahletter(b) || b == kNumeric || b == kKatakana)) {
      join = true;  // WB13b
    } else if (a == kRegionalIndicator && b == kRegionalIndicator) {
      join = odd_ri_run;  // WB15, WB16
    } else {
      join = false;  // WB999
    }
    if (!join) out.push_back(e[i].offset);
    odd_ri_run = b == kRegionalIndicator && !(a == kRegionalIndicator && odd_ri_run);
  }
  out.push_back(s.size());  // WB2
  return out;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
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
  return out;
}

}  // namespace quobrel::text
