/*
 * Answers Unicode property questions about single code points and trims or splits UTF-8 text on
 * white space. Most predicates answer ASCII code points from a 128-entry flag table and ask ICU
 * for the rest. The table is built once from ICU's own answers, so both paths agree. The text
 * functions step through bytes with detail::decode_at and detail::previous_start, test each code
 * point with is_white_space and return views into the caller's string.
 */
#include <unicode/uchar.h>

#include <array>
#include <cstdint>

#include "text/unicode.h"
#include "text/utf8_decode.h"

namespace quobrel::text {
namespace {

// Bit flags, so one byte of the table holds all three answers for a code point.
enum AsciiFlag : std::uint8_t { kSpace = 1, kAlpha = 2, kDigit = 4 };

// ASCII answers without calling into ICU; built from ICU itself so both paths agree.
const std::array<std::uint8_t, 128>& ascii_flags() {
  // Built on the first call; a function-local static is initialised once, even when threads make
  // that call together.
  static const std::array<std::uint8_t, 128> table = [] {
    std::array<std::uint8_t, 128> t{};
    for (UChar32 c = 0; c < 128; ++c) {
      std::uint8_t f = 0;
      if (u_isUWhiteSpace(c)) f |= kSpace;
      if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) f |= kAlpha;
      // Any Number category sets kDigit, not only decimal digits, matching is_numeric above ASCII.
      if (U_GET_GC_MASK(c) & U_GC_N_MASK) f |= kDigit;
      t[static_cast<std::size_t>(c)] = f;
    }
    return t;
  }();
  return table;
}

}  // namespace

bool is_white_space(char32_t cp) {
  if (cp < 128) return ascii_flags()[cp] & kSpace;
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alphabetic(char32_t cp) {
  if (cp < 128) return ascii_flags()[cp] & kAlpha;
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 128) return ascii_flags()[cp] & kDigit;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0;
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 128) return ascii_flags()[cp] & (kAlpha | kDigit);
  // Above ASCII the two predicates each ask ICU separately.
  return is_alphabetic(cp) || is_numeric(cp);
}

bool is_uppercase(char32_t cp) {
  if (cp < 128) return cp >= 'A' && cp <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(cp));
}

bool is_lowercase(char32_t cp) {
  if (cp < 128) return cp >= 'a' && cp <= 'z';
  return u_isULowercase(static_cast<UChar32>(cp));
}

bool is_word_character(char32_t cp) {
  // Underscore is the ASCII connector punctuation; above ASCII, marks, decimal digits, connector
  // punctuation, alphabetic code points and join controls count as word characters.
  if (cp < 128) return (ascii_flags()[cp] & (kAlpha | kDigit)) != 0 || cp == '_';
  const auto c = static_cast<UChar32>(cp);
  return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
         u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

GeneralCategory general_category(char32_t cp) {
  // Every category not listed here, such as punctuation, symbols, separators and controls,
  // collapses to Other.
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
      return GeneralCategory::UppercaseLetter;
    case U_TITLECASE_LETTER:
      return GeneralCategory::TitlecaseLetter;
    case U_LOWERCASE_LETTER:
      return GeneralCategory::LowercaseLetter;
    case U_MODIFIER_LETTER:
      return GeneralCategory::ModifierLetter;
    case U_OTHER_LETTER:
      return GeneralCategory::OtherLetter;
    case U_NON_SPACING_MARK:
      return GeneralCategory::NonspacingMark;
    case U_ENCLOSING_MARK:
      return GeneralCategory::EnclosingMark;
    case U_COMBINING_SPACING_MARK:
      return GeneralCategory::SpacingMark;
    case U_DECIMAL_DIGIT_NUMBER:
      return GeneralCategory::DecimalNumber;
    case U_LETTER_NUMBER:
      return GeneralCategory::LetterNumber;
    case U_OTHER_NUMBER:
      return GeneralCategory::OtherNumber;
    default:
      return GeneralCategory::Other;
  }
}

DecompositionType decomposition_type(char32_t cp) {
  // Compatibility types other than super, sub and fraction all map to OtherCompatibility.
  switch (u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_DECOMPOSITION_TYPE)) {
    case U_DT_NONE:
      return DecompositionType::None;
    case U_DT_CANONICAL:
      return DecompositionType::Canonical;
    case U_DT_SUPER:
      return DecompositionType::Super;
    case U_DT_SUB:
      return DecompositionType::Sub;
    case U_DT_FRACTION:
      return DecompositionType::Fraction;
    default:
      return DecompositionType::OtherCompatibility;
  }
}

std::string_view trim_start(std::string_view s) {
  // ASCII blanks without decoding; the first byte beyond ASCII hands over to the decoder.
  std::size_t pos = 0;
  for (; pos < s.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte >= 0x80) break;
    if (!is_ascii_white_space(byte)) return s.substr(pos);
  }
  while (pos < s.size()) {
    // Decoding advances a copy, so pos stays on the first code point that is not white space.
    std::size_t next = pos;
    if (!is_white_space(detail::decode_at(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  // Mirrors trim_start: ASCII blanks are dropped from the end byte by byte until a non-ASCII byte
  // hands over to decoding backwards.
  for (; end > 0; --end) {
    const auto byte = static_cast<unsigned char>(s[end - 1]);
    if (byte >= 0x80) break;
    if (!is_ascii_white_space(byte)) return s.substr(0, end);
  }
  while (end > 0) {
    // Steps back to the start of the last code point before end and decodes from a copy, so end
    // moves only past white space.
    const std::size_t start = detail::previous_start(s, end);
    std::size_t probe = start;
    if (!is_white_space(detail::decode_at(s, probe))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = std::string_view::npos;
  // piece_start is npos between pieces; a piece opens at a non-space code point and closes at the
  // next space. Runs of spaces therefore yield no empty pieces: "a  b" gives "a" and "b".
  while (pos < s.size()) {
    const std::size_t start = pos;
    const bool space = is_white_space(detail::decode_at(s, pos));
    if (space) {
      if (piece_start != std::string_view::npos) {
        pieces.push_back(s.substr(piece_start, start - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = start;
    }
  }
  // Closes a piece that reaches the end of the text.
  if (piece_start != std::string_view::npos) pieces.push_back(s.substr(piece_start));
  return pieces;
}

bool is_word_segment_space(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_WORD_BREAK) == U_WB_WSEGSPACE;
}

bool is_word_break_ignorable(char32_t cp) {
  const std::int32_t wb = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_WORD_BREAK);
  return wb == U_WB_EXTEND || wb == U_WB_FORMAT || wb == U_WB_ZWJ;
}

}  // namespace quobrel::text
