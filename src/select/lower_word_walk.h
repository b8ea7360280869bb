#pragma once

#include <string>
#include <string_view>

#include "text/unicode.h"

namespace quobrel {

// Calls visit(word) with each of lower_words(text), in order, as a view into `scratch` (valid
// until the next word): no string per word. ASCII words are lowered byte by byte, as to_lower
// maps them; others go through to_lower.
template <typename Visit>
void for_each_lower_word(std::string_view text, std::string& scratch, Visit&& visit) {
  text::for_each_word_marking_ascii(text, [&](std::string_view word, bool ascii) {
    if (ascii) {
      scratch.resize(word.size());
      for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        scratch[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
    } else {
      scratch = text::to_lower(word);
    }
    visit(std::string_view(scratch));
  });
}

}  // namespace quobrel
