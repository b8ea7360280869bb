#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Unicode text facilities over UTF-8. All offsets are byte offsets into the given text.
namespace quobrel::text {

// Whether every byte is below 0x80.
bool is_ascii(std::string_view s);
// Offset of the first byte of `s` at or above 0x80, or s.size() when there is none.
std::size_t first_non_ascii(std::string_view s);
// Strict UTF-8 validation (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// Decodes the code point at s[pos] (s should be valid UTF-8) and advances pos past it. A malformed
// sequence yields U+FFFD and advances one byte; pos >= s.size() yields U+FFFD and leaves pos.
char32_t decode_utf8(std::string_view s, std::size_t& pos);
// Appends the UTF-8 encoding of cp (U+FFFD for surrogates and values above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
// Number of code points of valid UTF-8 (bytes that are not continuation bytes).
std::size_t count_code_points(std::string_view s);
namespace detail {
// count_code_points' two copies: for any processor, and for one with the popcnt instruction
// (callable only there). Both are kept so that tests can hold them to the same answers.
std::size_t count_code_points_portable(std::string_view s);
std::size_t count_code_points_popcnt(std::string_view s);
}  // namespace detail
// Byte offset of the code point boundary at or before `limit` (never splits a character);
// s.size() when limit >= s.size().
std::size_t floor_char_boundary(std::string_view s, std::size_t limit);

// Character properties.
bool is_white_space(char32_t cp);  // White_Space
// White_Space among ASCII bytes: tab, line feed, vertical tab, form feed, carriage return, space
// (fixed by the standard, so the trimming paths need not ask ICU).
constexpr bool is_ascii_white_space(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}
// Word_Break WSegSpace; and Word_Break Extend, Format or ZWJ (what UAX #29 attaches to the
// character before).
bool is_word_segment_space(char32_t cp);
bool is_word_break_ignorable(char32_t cp);
bool is_alphabetic(char32_t cp);  // Alphabetic
bool is_numeric(char32_t cp);     // General categories Nd, Nl, No
bool is_alphanumeric(char32_t cp);
bool is_uppercase(char32_t cp);  // Uppercase
bool is_lowercase(char32_t cp);  // Lowercase

// The general categories callers tell apart; every other category is Other.
enum class GeneralCategory : std::uint8_t {
  UppercaseLetter,  // Lu
  TitlecaseLetter,  // Lt
  LowercaseLetter,  // Ll
  ModifierLetter,   // Lm
  OtherLetter,      // Lo
  NonspacingMark,   // Mn
  EnclosingMark,    // Me
  SpacingMark,      // Mc
  DecimalNumber,    // Nd
  LetterNumber,     // Nl
  OtherNumber,      // No
  Other,
};
GeneralCategory general_category(char32_t cp);
// A word character as the regular expressions' \w and \b define it: Alphabetic, a mark, a decimal
// digit, connector punctuation or Join_Control, by ICU's properties (the engine reads the same
// for every character regex_engine_knows).
bool is_word_character(char32_t cp);

// The Decomposition_Type values callers tell apart; every other compatibility type is
// OtherCompatibility.
enum class DecompositionType : std::uint8_t {
  None,
  Canonical,
  Super,     // <super>: superscripts, modifier letters
  Sub,       // <sub>: subscripts
  Fraction,  // <fraction>: vulgar fractions
  OtherCompatibility,
};
DecompositionType decomposition_type(char32_t cp);

// Removes White_Space from both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Splits at runs of White_Space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// Full lower-casing in the root locale (final sigma handled; never the process locale).
// Malformed bytes become U+FFFD in to_lower and nfkc.
std::string to_lower(std::string_view s);
// Appends the full lower-case mapping of one code point taken alone (root locale, no context
// rule such as the final sigma) and returns how many code points it appended (1 to 3).
std::size_t append_lower(std::string& out, char32_t cp);
// NFKC normalisation.
std::string nfkc(std::string_view s);
// NFKC, except that superscripts, subscripts and vulgar fractions (Decomposition_Type super, sub,
// fraction) and U+2026 HORIZONTAL ELLIPSIS stay as written: their mappings change what a text
// says ("x²" is no "x2", "H₂O" no "H2O") or break the "[… ]" marks texts are made with. The
// result is NFKC with those code points taken to have no decomposition (each is a starter that
// composes with nothing, so the stretches between them normalise alone).
std::string nfkc_keeping_meaningful_forms(std::string_view s);
// Whether nfkc_keeping_meaningful_forms(s) == s, without making the copy.
bool is_nfkc_keeping_meaningful_forms(std::string_view s);
// s = nfkc_keeping_meaningful_forms(s), written over s piece by piece (of about `piece_bytes`
// each), so that a long text is not held twice.
void nfkc_keeping_meaningful_forms_in_place(std::string& s, std::size_t piece_bytes = 1 << 16);

// UAX #29 default (untailored) boundaries over valid UTF-8: sorted byte offsets including 0 and
// s.size() (only {0} for the empty text). Segments lie between consecutive offsets. Malformed
// bytes count as one U+FFFD each. Linear time.
std::vector<std::size_t> word_boundaries(std::string_view s);
std::vector<std::size_t> sentence_boundaries(std::string_view s);

// The word segments (UAX #29) that contain at least one Alphabetic or numeric (Nd, Nl, No)
// character, in order: "can't", "3.14", "e.g", "foo_bar" are one word each, "foo-bar" two.
// The views point into s.
std::vector<std::string_view> words(std::string_view s);

namespace detail {
// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
// The code points nfkc_keeping_meaningful_forms leaves as written, as sorted disjoint ranges (a
// constant table, so a process's first normalisation does not walk ICU's property data; its
// test checks it against ICU's Decomposition_Type).
std::span<const CodePointRange> meaningful_form_ranges();
// The Extended_Pictographic code points the word segmentation reads, as sorted disjoint ranges
// (a constant table; its test checks it against ICU).
std::span<const CodePointRange> extended_pictographic_ranges();

// Bytes 64 * block to 64 * block + 63 of pure-ASCII `s` (the words() rules restricted to ASCII),
// bit i standing for byte 64 * block + i: `word` marks the bytes of word segments (letters,
// digits, '_' and the middle characters they join), `alphanumeric` the letters and digits.
// A segment is a word when it holds a letter or digit.
struct AsciiWordBits {
  std::uint64_t word = 0;
  std::uint64_t alphanumeric = 0;
};
AsciiWordBits ascii_word_bits(std::string_view s, std::size_t block);

// Calls visit(word) for the words of pure-ASCII `s`, read off its bits 64 bytes at a time.
template <typename Visit>
void for_each_ascii_word(std::string_view s, Visit&& visit) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t open = kNone;  // start of a segment that runs on into the next block
  bool open_alphanumeric = false;
  for (std::size_t block = 0; 64 * block < s.size(); ++block) {
    const std::size_t base = 64 * block;
    const AsciiWordBits bits = ascii_word_bits(s, block);
    std::uint64_t rest = bits.word;
    if (open != kNone) {
      const int length = std::countr_one(rest);
      const std::uint64_t mask =
          length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
      open_alphanumeric |= (bits.alphanumeric & mask) != 0;
      if (length == 64) continue;
      if (open_alphanumeric) visit(s.substr(open, base + static_cast<std::size_t>(length) - open));
      open = kNone;
      rest &= ~mask;
    }
    while (rest != 0) {
      const int start = std::countr_zero(rest);
      const int length = std::countr_one(rest >> start);
      if (start + length == 64) {
        open = base + static_cast<std::size_t>(start);
        open_alphanumeric = (bits.alphanumeric >> start) != 0;
        break;
      }
      const std::uint64_t mask = ((std::uint64_t{1} << length) - 1) << start;
      if ((bits.alphanumeric & mask) != 0)
        visit(std::string_view(s.data() + base + static_cast<std::size_t>(start),
                               static_cast<std::size_t>(length)));
      rest &= ~mask;
    }
  }
  if (open != kNone && open_alphanumeric) visit(s.substr(open));
}
// sentence_boundaries without passing over runs of ASCII bytes by table: every element taken
// through the rules one by one.
std::vector<std::size_t> general_sentence_boundaries(std::string_view s);

// Appends the words of `s` by the general rules.
void append_general_words(std::string_view s, std::vector<std::string_view>& out);
}  // namespace detail

// Calls visit(word, ascii) for each word that words(s) lists, in order; `ascii` is true when the
// word lies in a pure-ASCII line or stretch of a line between spaces (so the word is ASCII too). A
// boundary always falls on both sides of a line feed, so no word spans one and each line is
// segmented alone: a run of pure-ASCII lines by one direct scan (a line feed is no part of a word
// there either), others by the general rules.
template <typename Visit>
void for_each_word_marking_ascii(std::string_view s, Visit&& visit) {
  std::vector<std::string_view> general;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t wide = start + first_non_ascii(s.substr(start));
    // The lines before the one holding `wide` are pure ASCII.
    std::size_t ascii_end = s.size();
    if (wide < s.size()) {
      const std::size_t feed = s.substr(start, wide - start).rfind('\n');
      ascii_end = feed == std::string_view::npos ? start : start + feed + 1;
    }
    if (ascii_end > start) {
      detail::for_each_ascii_word(s.substr(start, ascii_end - start),
                                  [&](std::string_view word) { visit(word, true); });
      start = ascii_end;
    }
    if (start == s.size()) break;
    const std::size_t feed = s.find('\n', wide);
    const std::size_t end = feed == std::string_view::npos ? s.size() : feed + 1;
    // Within the line, a boundary falls on both sides of a space followed by an ASCII byte (no
    // rule joins across a space, and only Extend, Format and ZWJ, none of them ASCII, attach to
    // one), and no rule looks past one: the stretches between such spaces are segmented alone,
    // those with a byte beyond ASCII by the general rules, and each run of pure-ASCII ones
    // between them by one direct scan (such a space is no part of a word there either).
    std::size_t piece = start;
    while (piece < end) {
      const std::size_t beyond = piece + first_non_ascii(s.substr(piece, end - piece));
      if (beyond >= end) {
        detail::for_each_ascii_word(s.substr(piece, end - piece),
                                    [&](std::string_view word) { visit(word, true); });
        break;
      }
      // Every space before the byte ahead of `beyond` is followed by an ASCII byte: the stretch
      // holding `beyond` starts after the last of them.
      std::size_t from = piece;
      if (beyond > piece + 1) {
        const std::size_t space = s.substr(piece, beyond - 1 - piece).rfind(' ');
        if (space != std::string_view::npos) from = piece + space + 1;
      }
      if (from > piece)
        detail::for_each_ascii_word(s.substr(piece, from - 1 - piece),
                                    [&](std::string_view word) { visit(word, true); });
      std::size_t cut = from;
      while (true) {
        cut = s.find(' ', cut);
        if (cut == std::string_view::npos || cut >= end) {
          cut = end;
          break;
        }
        if (cut + 1 >= end || static_cast<unsigned char>(s[cut + 1]) < 0x80) break;
        ++cut;
      }
      general.clear();
      detail::append_general_words(s.substr(from, cut - from), general);
      for (const std::string_view word : general)
        visit(word, false);
      piece = cut + 1;
    }
    start = end;
  }
}

// Calls visit(word) for each word that words(s) lists, in order.
template <typename Visit>
void for_each_word(std::string_view s, Visit&& visit) {
  for_each_word_marking_ascii(s, [&](std::string_view word, bool) { visit(word); });
}

}  // namespace quobrel::text
