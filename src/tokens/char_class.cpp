/*
 * Turns a code point's Unicode general category and White_Space property into the class bits the
 * pre-tokenisation scanners test, for any code point.
 */
#include "tokens/char_class.h"

#include "text/unicode.h"

namespace quobrel::tokens::detail {

std::uint8_t compute_class(std::uint32_t cp) {
  std::uint8_t bits = 0;
  switch (text::general_category(cp)) {
    case text::GeneralCategory::UppercaseLetter:
    case text::GeneralCategory::TitlecaseLetter:
      bits = kLetter | kUpperish;
      break;
    case text::GeneralCategory::LowercaseLetter:
      bits = kLetter | kLowerish;
      break;
    case text::GeneralCategory::ModifierLetter:
    case text::GeneralCategory::OtherLetter:
      // Modifier and other letters have no case, so they match both casing sets, as the header's
      // kUpperish and kLowerish definitions require.
      bits = kLetter | kUpperish | kLowerish;
      break;
    case text::GeneralCategory::NonspacingMark:
    case text::GeneralCategory::EnclosingMark:
    case text::GeneralCategory::SpacingMark:
      // Marks join both casing sets but are not letters.
      bits = kUpperish | kLowerish;
      break;
    case text::GeneralCategory::DecimalNumber:
    case text::GeneralCategory::LetterNumber:
    case text::GeneralCategory::OtherNumber:
      bits = kNumber;
      break;
    default:
      break;
  }
  // Added whatever the category, so a character can be both a space and a newline.
  if (text::is_white_space(cp)) bits |= kSpace;
  if (cp == '\r' || cp == '\n') bits |= kNewline;
  return bits;
}

}  // namespace quobrel::tokens::detail
