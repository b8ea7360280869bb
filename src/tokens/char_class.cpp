#include "tokens/char_class.h"

#include <unicode/uchar.h>

#include <memory>

#include "text/unicode.h"

namespace quobrel::tokens::detail {

std::uint8_t compute_class(std::uint32_t cp) {
  std::uint8_t bits = 0;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER:
      bits = kLetter | kUpperish;
      break;
    case U_LOWERCASE_LETTER:
      bits = kLetter | kLowerish;
      break;
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      bits = kLetter | kUpperish | kLowerish;
      break;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
      bits = kUpperish | kLowerish;
      break;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      bits = kNumber;
      break;
    default:
      break;
  }
  if (text::is_white_space(cp)) bits |= kSpace;
  if (cp == '\r' || cp == '\n') bits |= kNewline;
  return bits;
}

const std::uint8_t* bmp_classes() {
  static const std::unique_ptr<std::uint8_t[]> table = [] {
    auto t = std::make_unique<std::uint8_t[]>(0x10000);
    for (std::uint32_t cp = 0; cp < 0x10000; ++cp)
      t[cp] = compute_class(cp);
    return t;
  }();
  return table.get();
}

}  // namespace quobrel::tokens::detail
