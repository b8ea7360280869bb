#include "tokens/pretokenize.h"

#include "tokens/char_class.h"

namespace quobrel::tokens {

using namespace detail;

namespace {

constexpr std::uint8_t kPunctMask = kLetter | kNumber | kSpace;  // [^\s\p{L}\p{N}] when none set

struct Text {
  const unsigned char* s;
  std::size_t n;
  const std::uint8_t* bmp;

  // Class bits and byte length of the character at i (< n).
  std::uint8_t at(std::size_t i, std::uint32_t& len) const {
    const unsigned b = s[i];
    if (b < 0x80) {
      len = 1;
      return bmp[b];
    }
    const std::uint32_t cp = decode(s + i, s + n, len);
    return class_of(cp, bmp);
  }
  std::uint32_t cp_at(std::size_t i, std::uint32_t& len) const { return decode(s + i, s + n, len); }

  // End of the run of characters, from i, whose class has any bit of `mask` set.
  std::size_t run_any(std::size_t i, std::uint8_t mask) const {
    while (i < n) {
      std::uint32_t len;
      if (!(at(i, len) & mask)) break;
      i += len;
    }
    return i;
  }
  // End of the run of characters, from i, whose class has no bit of `mask` set.
  std::size_t run_none(std::size_t i, std::uint8_t mask) const {
    while (i < n) {
      std::uint32_t len;
      if (at(i, len) & mask) break;
      i += len;
    }
    return i;
  }

  // Length of a contraction ('s 't 're 've 'm 'll 'd) at i, 0 when there is none. Without case
  // folding only the lower-case forms count; with it, upper case and U+017F (long s) too.
  std::size_t contraction(std::size_t i, bool fold) const {
    if (i + 1 >= n || s[i] != '\'') return 0;
    auto is = [&](std::size_t k, char lower) {
      if (k >= n) return false;
      const unsigned char c = s[k];
      return c == static_cast<unsigned char>(lower) ||
             (fold && c == static_cast<unsigned char>(lower - 'a' + 'A'));
    };
    const std::size_t k = i + 1;
    if (is(k, 's') || is(k, 't') || is(k, 'm') || is(k, 'd')) return 2;
    if (fold && k + 1 < n && s[k] == 0xC5 && s[k + 1] == 0xBF) return 3;  // U+017F
    if ((is(k, 'r') && is(k + 1, 'e')) || (is(k, 'v') && is(k + 1, 'e')) ||
        (is(k, 'l') && is(k + 1, 'l')))
      return 3;
    return 0;
  }

  // The whitespace alternatives shared by every family, at a whitespace character i:
  // (\s*[\r\n]+ when with_newline_rule) | \s+(?!\S) | \s+
  std::size_t whitespace(std::size_t i, bool with_newline_rule) const {
    std::size_t j = i, last_start = i, after_newline = 0;
    while (j < n) {
      std::uint32_t len;
      const std::uint8_t c = at(j, len);
      if (!(c & kSpace)) break;
      if (c & kNewline) after_newline = j + len;
      last_start = j;
      j += len;
    }
    if (with_newline_rule && after_newline) return after_newline;
    if (j == n) return j;                   // nothing follows: the whole run
    if (last_start > i) return last_start;  // leave the last one to join what follows
    return j;
  }
};

}  // namespace

PieceScanner::PieceScanner(PatternFamily family, std::string_view text, bool ascii)
    : family_(family),
      s_(reinterpret_cast<const unsigned char*>(text.data())),
      n_(text.size()),
      bmp_(bmp_classes()),
      ascii_(ascii) {}

std::size_t PieceScanner::end_general(std::size_t pos) const {
  std::size_t end;
  switch (family_) {
    case PatternFamily::R50k:
      end = end_r50k(pos);
      break;
    case PatternFamily::Cl100k:
      end = end_cl100k(pos);
      break;
    default:
      end = end_o200k(pos);
      break;
  }
  if (end <= pos) {
    // Every alternative of the patterns consumes a character; never stall on a scanner slip.
    std::uint32_t len;
    decode(s_ + pos, s_ + n_, len);
    end = pos + len;
  }
  return end;
}

// 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
std::size_t PieceScanner::end_r50k(std::size_t i) const {
  const Text t{s_, n_, bmp_};
  if (std::size_t c = t.contraction(i, false)) return i + c;
  std::uint32_t len;
  std::uint8_t c0 = t.at(i, len);
  std::size_t start = i;
  if (s_[i] == ' ' && i + 1 < n_) {
    std::uint32_t len1;
    const std::uint8_t c1 = t.at(i + 1, len1);
    if (!(c1 & kSpace)) {
      start = i + 1;
      c0 = c1;
    }
  }
  if (c0 & kLetter) return t.run_any(start, kLetter);
  if (c0 & kNumber) return t.run_any(start, kNumber);
  if (!(c0 & kPunctMask)) return t.run_none(start, kPunctMask);
  return t.whitespace(i, false);
}

// (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|
// \s*[\r\n]+|\s+(?!\S)|\s+
std::size_t PieceScanner::end_cl100k(std::size_t i) const {
  const Text t{s_, n_, bmp_};
  if (std::size_t c = t.contraction(i, true)) return i + c;
  std::uint32_t len0;
  const std::uint8_t c0 = t.at(i, len0);
  if (c0 & kLetter) return t.run_any(i, kLetter);
  if (!(c0 & (kNewline | kNumber)) && i + len0 < n_) {
    std::uint32_t len1;
    if (t.at(i + len0, len1) & kLetter) return t.run_any(i + len0, kLetter);
  }
  if (c0 & kNumber) {
    std::size_t j = i + len0;
    for (int k = 1; k < 3 && j < n_; ++k) {
      std::uint32_t len;
      if (!(t.at(j, len) & kNumber)) break;
      j += len;
    }
    return j;
  }
  std::size_t start = i;
  std::uint8_t c = c0;
  if (s_[i] == ' ' && i + 1 < n_) {
    std::uint32_t len1;
    const std::uint8_t c1 = t.at(i + 1, len1);
    if (!(c1 & kPunctMask)) {
      start = i + 1;
      c = c1;
    }
  }
  if (!(c & kPunctMask)) {
    std::size_t j = t.run_none(start, kPunctMask);
    while (j < n_ && (s_[j] == '\r' || s_[j] == '\n'))
      ++j;
    return j;
  }
  return t.whitespace(i, true);
}

// [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:contractions)?|
// [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:contractions)?|
// \p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
std::size_t PieceScanner::end_o200k(std::size_t i) const {
  const Text t{s_, n_, bmp_};
  std::uint32_t len0;
  const std::uint8_t c0 = t.at(i, len0);
  const bool can_prefix = !(c0 & (kNewline | kLetter | kNumber));

  // First alternative from s0 (after the optional prefix): the upper-ish run is taken greedily
  // and given back until a lower-ish character can start the lower-ish run.
  auto first = [&](std::size_t s0) -> std::size_t {
    std::size_t j = s0, last_lower_end = 0;
    std::uint8_t c = 0;
    std::uint32_t len = 0;
    while (j < n_) {
      c = t.at(j, len);
      if (!(c & kUpperish)) break;
      if (c & kLowerish) last_lower_end = j + len;
      j += len;
    }
    if (j < n_ && (c & kLowerish)) return t.run_any(j, kLowerish);
    return last_lower_end;  // 0: no match
  };
  // Second alternative: a non-empty upper-ish run, then the lower-ish run.
  auto second = [&](std::size_t s0) -> std::size_t {
    const std::size_t j = t.run_any(s0, kUpperish);
    if (j == s0) return 0;
    return t.run_any(j, kLowerish);
  };

  std::size_t end = 0;
  if (can_prefix && i + len0 < n_) end = first(i + len0);
  if (!end) end = first(i);
  if (!end && can_prefix && i + len0 < n_) end = second(i + len0);
  if (!end) end = second(i);
  if (end) return end + t.contraction(end, true);

  if (c0 & kNumber) {
    std::size_t j = i + len0;
    for (int k = 1; k < 3 && j < n_; ++k) {
      std::uint32_t len;
      if (!(t.at(j, len) & kNumber)) break;
      j += len;
    }
    return j;
  }
  std::size_t start = i;
  std::uint8_t c = c0;
  if (s_[i] == ' ' && i + 1 < n_) {
    std::uint32_t len1;
    const std::uint8_t c1 = t.at(i + 1, len1);
    if (!(c1 & kPunctMask)) {
      start = i + 1;
      c = c1;
    }
  }
  if (!(c & kPunctMask)) {
    std::size_t j = t.run_none(start, kPunctMask);
    while (j < n_ && (s_[j] == '\r' || s_[j] == '\n' || s_[j] == '/'))
      ++j;
    return j;
  }
  return t.whitespace(i, true);
}

// The same pieces where the characters that decide them are ASCII, read from the byte classes
// without decoding; 0 where a character beyond ASCII could change the piece (the caller then
// takes the general way). In ASCII the upper-ish letters are A-Z and the lower-ish a-z, no
// character is both, and a piece of letters is upper then lower letters (the first alternative)
// or upper letters alone (the second).
std::size_t PieceScanner::end_o200k_ascii(std::size_t i) const {
  const unsigned char* s = s_;
  const std::size_t n = n_;
  const std::uint8_t* cls = bmp_;
  const unsigned b0 = s[i];
  if (b0 >= 0x80) return 0;
  const std::uint8_t c0 = cls[b0];
  // Where letters start: at i, or after one prefix character that is no line break, letter or
  // number.
  std::size_t s0 = n;
  if (c0 & kLetter) {
    s0 = i;
  } else if (!(c0 & (kNewline | kNumber)) && i + 1 < n) {
    if (s[i + 1] >= 0x80) return 0;
    if (cls[s[i + 1]] & kLetter) s0 = i + 1;
  }
  if (s0 < n) {
    std::size_t j = s0;
    while (j < n && s[j] < 0x80 && (cls[s[j]] & kUpperish))
      ++j;
    std::size_t k = j;
    while (k < n && s[k] < 0x80 && (cls[s[k]] & kLowerish))
      ++k;
    if (k < n && s[k] >= 0x80) return 0;
    const Text t{s_, n_, bmp_};
    return k + t.contraction(k, true);
  }
  if (c0 & kNumber) {
    std::size_t j = i + 1;
    for (int k = 1; k < 3 && j < n; ++k) {
      if (s[j] >= 0x80) return 0;
      if (!(cls[s[j]] & kNumber)) break;
      ++j;
    }
    return j;
  }
  std::size_t start = n;
  if (!(c0 & kPunctMask)) {
    start = i;
  } else if (b0 == ' ' && i + 1 < n) {
    if (s[i + 1] >= 0x80) return 0;
    if (!(cls[s[i + 1]] & kPunctMask)) start = i + 1;
  }
  if (start < n) {
    std::size_t j = start;
    while (j < n && s[j] < 0x80 && !(cls[s[j]] & kPunctMask))
      ++j;
    if (j < n && s[j] >= 0x80) return 0;
    while (j < n && (s[j] == '\r' || s[j] == '\n' || s[j] == '/'))
      ++j;
    return j;
  }
  const Text t{s_, n_, bmp_};
  return t.whitespace(i, true);
}

std::size_t PieceScanner::contraction_at(std::size_t k) const {
  const Text t{s_, n_, bmp_};
  return t.contraction(k, true);
}

std::vector<std::string_view> split_pieces(PatternFamily family, std::string_view text,
                                           bool ascii) {
  std::vector<std::string_view> out;
  PieceScanner scanner(family, text, ascii);
  std::string_view piece;
  while (scanner.next(piece))
    out.push_back(piece);
  return out;
}

}  // namespace quobrel::tokens
