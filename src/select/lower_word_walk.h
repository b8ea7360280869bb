#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/bytes.h"
#include "text/unicode.h"

namespace quobrel {

namespace detail {

// 0x20 in each byte of an ASCII block that is an upper-case letter, 0 elsewhere: the bits that
// lower it. Per byte, so the block may be read in either byte order. Every byte must be below
// 0x80 (no sum then carries into the next byte); bytes past a short word read as 0.
inline std::uint64_t ascii_upper_bits(std::uint64_t block) noexcept {
  const std::uint64_t from_a = block + 0x3F3F3F3F3F3F3F3FULL;  // top bit: byte >= 'A'
  const std::uint64_t past_z = block + 0x2525252525252525ULL;  // top bit: byte > 'Z'
  return (from_a & ~past_z & 0x8080808080808080ULL) >> 2;
}

}  // namespace detail

// Calls visit(word) with each of lower_words(text), in order, as a view valid until the next
// word (into `scratch`, or into the text where the word has nothing to lower): no string per
// word. ASCII words are lowered eight bytes at a time, as to_lower maps them; others go through
// to_lower.
template <typename Visit>
void for_each_lower_word(std::string_view text, std::string& scratch, Visit&& visit) {
  text::for_each_word_marking_ascii(text, [&](std::string_view word, bool ascii) {
    if (!ascii) {
      scratch = text::to_lower(word);
      visit(std::string_view(scratch));
      return;
    }
    const std::size_t n = word.size();
    std::size_t at = 0;
    std::uint64_t upper = 0;
    for (; at + 8 <= n; at += 8)
      upper |= detail::ascii_upper_bits(load_le64(word.data() + at));
    upper |= detail::ascii_upper_bits(load_le_bytes(word.data() + at, n - at));
    // Most words are lower-case already and are passed as they stand.
    if (upper == 0) {
      visit(word);
      return;
    }
    scratch.resize(n);
    for (at = 0; at + 8 <= n; at += 8) {
      std::uint64_t block;
      std::memcpy(&block, word.data() + at, 8);
      block |= detail::ascii_upper_bits(block);
      std::memcpy(scratch.data() + at, &block, 8);
    }
    for (; at < n; ++at) {
      const char c = word[at];
      scratch[at] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    visit(std::string_view(scratch));
  });
}

}  // namespace quobrel
