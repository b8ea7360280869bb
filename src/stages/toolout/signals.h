#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.h"
#include "text/seeded_hash.h"

// Line-level routines the tool-output condensers share: how much a line matters, which lines or
// items to keep under a budget, and the markers that stand for what was removed.
namespace quobrel {

// The lower-cased words of the request's short editable texts (membership only). A filter by a
// word's length and end bytes answers most words that are no term without hashing them.
class ContextTerms {
 public:
  ContextTerms() = default;
  ContextTerms(std::initializer_list<std::string> words) {
    for (const std::string& word : words)
      insert(word);
  }
  void insert(std::string word) {
    filter_.set(filter_slot(word));
    words_.insert(std::move(word));
  }
  bool contains(std::string_view word) const {
    return filter_.test(filter_slot(word)) && words_.contains(word);
  }
  bool empty() const { return words_.empty(); }
  std::size_t size() const { return words_.size(); }

 private:
  static std::size_t filter_slot(std::string_view word) {
    if (word.empty()) return 0;
    const auto first = static_cast<unsigned char>(word.front());
    const auto last = static_cast<unsigned char>(word.back());
    return (word.size() * 0x9E5 + first * 0x3B + last) & (kFilterBits - 1);
  }
  static constexpr std::size_t kFilterBits = 4096;
  std::unordered_set<std::string, SeededHash, std::equal_to<>> words_;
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
// The same from the line's lower_words.
double context_overlap(std::span<const std::string_view> words, const ContextTerms& context_terms);

// The lower_words of every line of a list, split once and shared by the context overlap and the
// keep-count estimate: views into one lower-cased buffer, no string per word or per line.
class LineWords {
 public:
  explicit LineWords(std::span<const std::string_view> lines);
  LineWords(const LineWords&) = delete;
  LineWords& operator=(const LineWords&) = delete;

  std::span<const std::string_view> of(std::size_t line) const { return lines_[line]; }
  std::span<const std::span<const std::string_view>> all() const { return lines_; }

 private:
  std::string lowered_;
  std::vector<std::string_view> words_;
  std::vector<std::span<const std::string_view>> lines_;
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
  void reserve(std::size_t bytes) { body_.reserve(bytes); }

 private:
  std::string body_;
  std::uint64_t lines_ = 0;
  std::uint64_t markers_ = 0;
};

// Joins output lines with "\n"; when any of them is a marker line, the showing header (K = the
// lines that are not markers, `total` = N) comes first, on a line of its own.
std::string finish_condensed(const std::vector<std::string>& lines, std::uint64_t total);

}  // namespace quobrel
