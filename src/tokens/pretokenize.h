#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tokens/bpe_data.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "text/byte_lanes.h"
#endif

namespace quobrel::tokens {

// Splits text into the pieces that the family's pre-tokenisation pattern matches, exactly as a
// backtracking regex engine would (leftmost-first alternation, greedy quantifiers). The text is
// the whole haystack: look-ahead at its end sees the end of input. Bytes that are not valid
// UTF-8 are treated as U+FFFD, one byte each.
class PieceScanner {
 public:
  // `ascii` false keeps to the general way where a shortcut for ASCII exists (for tests).
  PieceScanner(PatternFamily family, std::string_view text, bool ascii = true);

  // The next piece; false at the end of the text.
  bool next(std::string_view& piece) {
    if (pos_ >= n_) return false;
    std::size_t end = 0;
    if (ascii_ && family_ == PatternFamily::O200k)
      end = pos_ + kWindow <= n_ ? end_o200k_window(pos_) : end_o200k_ascii(pos_);
    if (end == 0) end = end_general(pos_);
    piece = std::string_view(reinterpret_cast<const char*>(s_) + pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  std::size_t end_r50k(std::size_t i) const;
  std::size_t end_cl100k(std::size_t i) const;
  std::size_t end_o200k(std::size_t i) const;
  // The end of the piece at i (< n_) by the family's pattern, at least one character on.
  std::size_t end_general(std::size_t i) const;
  std::size_t end_o200k_ascii(std::size_t i) const;
  // end_o200k_ascii for a piece that ends within the kWindow bytes from i (which the text
  // holds), read from a bit per byte and class instead of byte by byte; it falls back to
  // end_o200k_ascii otherwise.
  static constexpr std::size_t kWindow = 16;
  std::size_t end_o200k_window(std::size_t i) const;
  // The length of the contraction at k (case folded), 0 when there is none.
  std::size_t contraction_at(std::size_t k) const;

  PatternFamily family_;
  const unsigned char* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  const std::uint8_t* bmp_;
  bool ascii_;
};

#if defined(__SSE2__)
// The pieces a byte at a time branch at every run's end, which is too irregular to foresee: here
// each run's end is the first bit of the byte classes of the window that leaves the run. In ASCII
// the classes are fixed: letters A-Z (upper-ish) and a-z (lower-ish), numbers 0-9, white space
// \t-\r and ' ', line breaks \r and \n; the rest is punctuation.
inline std::size_t PieceScanner::end_o200k_window(std::size_t i) const {
  const unsigned char* s = s_;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
  const auto bits = [](__m128i hit) { return static_cast<std::uint32_t>(_mm_movemask_epi8(hit)); };
  // Bits past the window are set in every "ends here" mask below, so a run reaching them reads
  // as the whole window, which falls back.
  constexpr std::uint32_t kPast = ~std::uint32_t{0xFFFF};
  const std::uint32_t high = bits(v);
  const std::uint32_t upper = bits(text::bytes_in_range(v, 'A', 'Z' - 'A'));
  const std::uint32_t lower = bits(text::bytes_in_range(v, 'a', 'z' - 'a'));
  const std::uint32_t digit = bits(text::bytes_in_range(v, '0', 9));
  const std::uint32_t space =
      bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), text::bytes_in_range(v, '\t', 4)));
  const std::uint32_t letter = upper | lower;
  // The length of the run of `mask` bytes from offset `at`.
  const auto run = [&](std::uint32_t mask, unsigned at) -> unsigned {
    return static_cast<unsigned>(std::countr_zero((~mask | kPast) >> at));
  };
  if (high & 1) return end_o200k_ascii(i);
  const std::uint32_t b0 = s[i];
  // Letters from s0: at i, or after one prefix character that is no line break, letter or
  // number.
  unsigned s0 = kWindow;
  if (letter & 1) {
    s0 = 0;
  } else if (!(digit & 1) && b0 != '\n' && b0 != '\r') {
    if (high & 2) return 0;
    if (letter & 2) s0 = 1;
  }
  if (s0 < kWindow) {
    const unsigned j = s0 + run(upper, s0);
    const unsigned k = j + run(lower, j);
    if (k >= kWindow) return end_o200k_ascii(i);
    if ((high >> k) & 1) return 0;
    return s[i + k] == '\'' ? i + k + contraction_at(i + k) : i + k;
  }
  if (digit & 1) {
    const unsigned d = std::min(3u, run(digit, 0));
    if (d < 3 && ((high >> d) & 1)) return 0;
    return i + d;
  }
  const std::uint32_t punct = ~(letter | digit | space | high) & 0xFFFF;
  unsigned start = kWindow;
  if (punct & 1) {
    start = 0;
  } else if (b0 == ' ') {
    if (high & 2) return 0;
    if (punct & 2) start = 1;
  }
  if (start < kWindow) {
    const unsigned j = start + run(punct, start);
    if (j >= kWindow) return end_o200k_ascii(i);
    if ((high >> j) & 1) return 0;
    const std::uint32_t tail =
        bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                          _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
    const unsigned k = j + run(tail, j);
    if (k >= kWindow) return end_o200k_ascii(i);
    return i + k;
  }
  // White space: \s*[\r\n]+ | \s+(?!\S) | \s+. A run that meets a character beyond ASCII
  // (which may be white space too) takes the general way.
  const unsigned w = run(space, 0);
  if (w >= kWindow || ((high >> w) & 1)) return end_o200k_ascii(i);
  const std::uint32_t breaks = bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) &
                               ((1u << w) - 1);
  if (breaks) return i + static_cast<unsigned>(32 - std::countl_zero(breaks));
  return i + (w > 1 ? w - 1 : w);
}
#else
inline std::size_t PieceScanner::end_o200k_window(std::size_t i) const {
  return end_o200k_ascii(i);
}
#endif

// Every piece of text, in order (for tests and tools).
std::vector<std::string_view> split_pieces(PatternFamily family, std::string_view text,
                                           bool ascii = true);

}  // namespace quobrel::tokens
