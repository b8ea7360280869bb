#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "select/keep_count.h"
#include "select/lower_word_walk.h"
#include "text/bytes.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

// Line-level routines the tool-output condensers share: how much a line matters, which lines or
// items to keep under a budget, and the markers that stand for what was removed.
namespace quobrel {

// The lower-cased words of the request's short editable texts (membership only). A filter by a
// word's length and first, second and last bytes answers most words that are no term without
// hashing them (a bit per term among 16384, so that even a request of thousands of terms leaves
// most bits clear); the others are looked up in an open-addressed table under a hash keyed per
// process (so crafted words cannot be made to share one probe chain).
class ContextTerms {
 public:
  ContextTerms() = default;
  ContextTerms(std::initializer_list<std::string> words) {
    for (const std::string& word : words)
      insert(word);
  }
  void insert(std::string word);
  bool contains(std::string_view word) const {
    return filter_.test(filter_slot(word)) && find(word);
  }
  // contains(the ASCII word lower-cased); the word is lowered into `scratch` only when the filter
  // lets it through.
  bool contains_lowering_ascii(std::string_view word, std::string& scratch) const {
    if (word.empty()) return contains(word);
    const std::size_t slot =
        filter_slot(word.size(), ascii_lower(word.front()),
                    ascii_lower(word[word.size() > 1 ? 1 : 0]), ascii_lower(word.back()));
    if (!filter_.test(slot)) return false;
    scratch.resize(word.size());
    for (std::size_t i = 0; i < word.size(); ++i)
      scratch[i] = static_cast<char>(ascii_lower(word[i]));
    return find(scratch);
  }
  bool empty() const { return words_.empty(); }
  std::size_t size() const { return words_.size(); }

 private:
  static unsigned char ascii_lower(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
  }
  // A word's filter bit, from its length and its first, second (the first again for a word of
  // one byte) and last bytes, mixed so that words alike in some of them spread.
  static std::size_t filter_slot(std::size_t size, unsigned char first, unsigned char second,
                                 unsigned char last) {
    const std::uint64_t key = (static_cast<std::uint64_t>(size) << 24) |
                              (std::uint64_t{first} << 16) | (std::uint64_t{second} << 8) | last;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - kFilterShift));
  }
  static std::size_t filter_slot(std::string_view word) {
    if (word.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(word[i]); };
    return filter_slot(word.size(), byte(0), byte(word.size() > 1 ? 1 : 0), byte(word.size() - 1));
  }
  // The word's table slot to start probing at.
  std::size_t home(std::string_view word) const {
    return static_cast<std::size_t>(keyed_word_hash(word, key_) >> (64 - bits_));
  }
  bool find(std::string_view word) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(word);; i = (i + 1) & mask) {
      const std::uint32_t entry = slots_[i];
      if (entry == 0) return false;
      if (words_[entry - 1] == word) return true;
    }
  }
  void place(std::uint32_t index);
  static std::uint64_t process_key();

  static constexpr int kFilterShift = 14;
  static constexpr std::size_t kFilterBits = std::size_t{1} << kFilterShift;
  std::vector<std::string> words_;
  std::vector<std::uint32_t> slots_;  // per slot: 1 + the word's index, or 0 for none
  int bits_ = 0;
  std::uint64_t key_ = process_key();
  std::bitset<kFilterBits> filter_;
};

// "[… 1 line omitted …]" or "[… {count} lines omitted …]".
std::string omission_marker(std::uint64_t count);
// "[quobrel: showing {kept} of {total} lines — re-run the tool for the full output]".
std::string showing_header(std::uint64_t kept, std::uint64_t total);

// 1.0 for a failure line, 0.6 for a warning line, 0.5 for a line indented by a space or a tab,
// else 0.3 (also for the empty line). Fails only when a pattern reports an engine error.
Result<double> line_signal(std::string_view line);

// 0.2 for each distinct word of the line that is a context term, at most 0.6; 0.0 without terms.
double context_overlap(std::string_view line, const ContextTerms& context_terms);
// for_each_lower_word over a line, whose ASCII stretches are read by the ASCII scan even when
// the line holds other characters: a word boundary always falls between a space or tab and an
// ASCII character that is not a space (no rule joins them, and none looks across them), so the
// line is cut there into stretches of ASCII pieces and of pieces with other characters, and
// each stretch is split alone.
template <class Visit>
void for_each_lower_word_of_line(std::string_view line, std::string& scratch, Visit&& visit) {
  if (text::is_ascii(line)) {
    for_each_lower_word(line, scratch, visit);
    return;
  }
  std::size_t stretch = 0;
  int stretch_ascii = -1;  // none yet
  std::size_t piece = 0;
  bool piece_ascii = true;
  const auto end_piece = [&](std::size_t end) {
    if (stretch_ascii != -1 && stretch_ascii != static_cast<int>(piece_ascii)) {
      for_each_lower_word(line.substr(stretch, piece - stretch), scratch, visit);
      stretch = piece;
    }
    stretch_ascii = static_cast<int>(piece_ascii);
    piece = end;
    piece_ascii = true;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t') && c < 0x80 && c != ' ') end_piece(i);
    if (c >= 0x80) piece_ascii = false;
  }
  end_piece(line.size());
  for_each_lower_word(line.substr(stretch), scratch, visit);
}

// One walk over the lower_words of every line of a list, shared by the context overlap and the
// keep-count estimate: each line is split into words once, and no word is kept.
class LineWords {
 public:
  LineWords(std::span<const std::string_view> lines, const ContextTerms& context_terms);
  LineWords(const LineWords&) = delete;
  LineWords& operator=(const LineWords&) = delete;

  // context_overlap(lines[line], context_terms).
  double overlap(std::size_t line) const {
    return std::min(0.2 * static_cast<double>(shared_counts_[line]), 0.6);
  }
  // estimate_keep_count(lines, min, max).
  std::uint64_t keep_count(std::uint64_t min, std::uint64_t max) const;

 private:
  std::span<const std::string_view> lines_;
  // Per line: its distinct shared words, at most three (a byte, not the eight of its overlap).
  std::vector<std::uint8_t> shared_counts_;
  KeepCountWalk walk_;
};

// Sets entries of the mask to kept, best score first (ties: lower index), until `target` entries
// are kept or none is left; never clears an entry. Scores are finite, one per mask entry.
void fill_by_score(std::vector<bool>& mask, std::span<const double> scores, std::uint64_t target);

// The lines of one text to keep: the first two, the last two, every line scoring 1.0 or more,
// then the best others up to the budget (fewer kept lines than the budget only when there are
// fewer lines).
std::vector<bool> select_lines(std::span<const double> scores, std::uint64_t budget);

// Items (files or hunks) to keep: all when there are at most k; otherwise the first, the last
// and the best others up to k in all.
std::vector<bool> keep_top(std::span<const double> scores, std::uint64_t k);

// The kept lines, each run of dropped lines replaced by a marker where that saves bytes, under
// the showing header when a marker was placed (N = the number of lines given).
std::string assemble_kept(std::span<const std::string_view> lines, const std::vector<bool>& mask);

// Appends one marker for a run of removed lines when the marker is shorter than the run (and
// returns true), else the run's lines themselves (false). An empty run appends nothing.
bool push_omission(std::span<const std::string_view> run, std::vector<std::string>& output);

// A condensed text built line by line: each line is copied once into the text, markers are
// written in place (no string of their own), and the showing header is put first at the end
// when a marker line is among the lines.
class CondensedText {
 public:
  // Appends a line; one of marker form counts as a marker (by its text).
  void add_line(std::string_view line);
  // Appends the marker for `count` removed lines.
  void add_marker(std::uint64_t count);
  // Appends the marker for a run of removed lines when it is shorter than the run (true), else
  // the run's lines (false), as push_omission does.
  bool add_run(std::span<const std::string_view> run);
  // The text, under the showing header (K = the lines that are not markers, N = `total`) when
  // a marker line is among the lines.
  std::string finish(std::uint64_t total) &&;
  // Room for `bytes` of lines and markers (line feeds included) and for the header.
  void reserve(std::size_t bytes) { body_.reserve(bytes + HEADER_ROOM); }

 private:
  // The longest showing header and its line feed.
  static constexpr std::size_t HEADER_ROOM = 128;

  std::string body_;
  std::uint64_t lines_ = 0;
  std::uint64_t markers_ = 0;
};

// Joins output lines with "\n"; when any of them is a marker line, the showing header (K = the
// lines that are not markers, `total` = N) comes first, on a line of its own.
std::string finish_condensed(const std::vector<std::string>& lines, std::uint64_t total);

}  // namespace quobrel
