#include <stdexcept>

#include "tokens/char_class.h"

// The class bits of U+0000..U+FFFF, computed with compute_class at build time
// (tools/gen_bpe_tables.cpp) and embedded as read-only data.
extern "C" {
extern const unsigned char quobrel_char_classes_begin[];
extern const unsigned char quobrel_char_classes_end[];
}

namespace quobrel::tokens::detail {

const std::uint8_t* bmp_classes() {
  static const std::uint8_t* const table = [] {
    if (quobrel_char_classes_end - quobrel_char_classes_begin != 0x10000)
      throw std::runtime_error("embedded character classes: bad size");
    return reinterpret_cast<const std::uint8_t*>(quobrel_char_classes_begin);
  }();
  return table;
}

}  // namespace quobrel::tokens::detail
