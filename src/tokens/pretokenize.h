#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tokens/bpe_data.h"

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

  PatternFamily family_;
  const unsigned char* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  const std::uint8_t* bmp_;
  bool ascii_;
};

// Every piece of text, in order (for tests and tools).
std::vector<std::string_view> split_pieces(PatternFamily family, std::string_view text,
                                           bool ascii = true);

}  // namespace quobrel::tokens
