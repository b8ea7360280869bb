#include "stages/toolout/signals.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include "request/request_text.h"
#include "select/lower_word_walk.h"
#include "stages/shared/line_patterns.h"

namespace quobrel {

namespace {

constexpr std::string_view kMarkerOpen = "[\u2026 ";
constexpr std::string_view kMarkerOneLine = " line omitted \u2026]";
constexpr std::string_view kMarkerLines = " lines omitted \u2026]";

void append_omission_marker(std::uint64_t count, std::string& out) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  out += kMarkerOpen;
  out.append(digits, end);
  out += count == 1 ? kMarkerOneLine : kMarkerLines;
}

std::size_t omission_marker_size(std::uint64_t count) {
  std::size_t digits = 1;
  for (std::uint64_t rest = count; rest >= 10; rest /= 10)
    ++digits;
  return kMarkerOpen.size() + digits + (count == 1 ? kMarkerOneLine : kMarkerLines).size();
}

// Whether a run of removed lines is worth its marker: the marker (and its line feed) must be
// shorter than the run's lines with theirs.
bool marker_saves(std::span<const std::string_view> run) {
  if (run.empty()) return false;
  std::uint64_t cost = 0;
  for (const std::string_view line : run)
    cost += line.size() + 1;
  return omission_marker_size(run.size()) + 1 < cost;
}

}  // namespace

std::string omission_marker(std::uint64_t count) {
  std::string marker;
  append_omission_marker(count, marker);
  return marker;
}

std::string showing_header(std::uint64_t kept, std::uint64_t total) {
  return "[quobrel: showing " + std::to_string(kept) + " of " + std::to_string(total) +
         " lines \u2014 re-run the tool for the full output]";
}

Result<double> line_signal(std::string_view line) {
  auto failure = has_failure(line);
  if (!failure) return std::move(failure).error().context("line signal");
  if (*failure) return 1.0;
  auto warning = has_warning(line);
  if (!warning) return std::move(warning).error().context("line signal");
  if (*warning) return 0.6;
  if (line.empty()) return 0.3;
  if (line.front() == ' ' || line.front() == '\t') return 0.5;
  return 0.3;
}

double context_overlap(std::string_view line, const ContextTerms& context_terms) {
  if (context_terms.empty()) return 0.0;
  // Three distinct shared words reach the cap, so at most three are remembered.
  std::vector<std::string> shared;
  std::string scratch;
  for_each_lower_word(line, scratch, [&](std::string_view word) {
    if (shared.size() == 3 || !context_terms.contains(word)) return;
    if (std::find(shared.begin(), shared.end(), word) != shared.end()) return;
    shared.emplace_back(word);
  });
  return std::min(0.2 * static_cast<double>(shared.size()), 0.6);
}

double context_overlap(std::span<const std::string_view> words, const ContextTerms& context_terms) {
  if (context_terms.empty()) return 0.0;
  // Three distinct shared words reach the cap, so at most three are remembered.
  std::array<std::string_view, 3> shared;
  std::size_t count = 0;
  for (const std::string_view word : words) {
    if (!context_terms.contains(word)) continue;
    if (std::find(shared.begin(), shared.begin() + count, word) != shared.begin() + count) continue;
    shared[count++] = word;
    if (count == shared.size()) break;
  }
  return std::min(0.2 * static_cast<double>(count), 0.6);
}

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

LineWords::LineWords(std::span<const std::string_view> lines) {
  std::size_t bytes = 0;
  for (const std::string_view line : lines)
    bytes += line.size();
  // Lower-cased ASCII words take no more room than their lines; a longer buffer is made only when
  // lower-casing lengthens words, and the views taken so far are moved onto it.
  lowered_.reserve(bytes);
  const auto append = [&](std::string_view word) {
    if (lowered_.size() + word.size() > lowered_.capacity()) {
      std::string grown;
      grown.reserve(2 * (lowered_.size() + word.size()));
      grown.append(lowered_);
      for (std::string_view& moved : words_)
        moved = std::string_view(grown.data() + (moved.data() - lowered_.data()), moved.size());
      lowered_.swap(grown);
    }
    words_.emplace_back(lowered_.data() + lowered_.size(), word.size());
    lowered_.append(word);
  };
  std::vector<std::size_t> first_word(lines.size() + 1);
  std::string scratch;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    first_word[i] = words_.size();
    for_each_lower_word_of_line(lines[i], scratch, append);
  }
  first_word[lines.size()] = words_.size();
  lines_.reserve(lines.size());
  const std::span<const std::string_view> all_words(words_);
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines_.push_back(all_words.subspan(first_word[i], first_word[i + 1] - first_word[i]));
}

void fill_by_score(std::vector<bool>& mask, std::span<const double> scores, std::uint64_t target) {
  const std::size_t n = std::min(mask.size(), scores.size());
  std::uint64_t kept = static_cast<std::uint64_t>(std::count(mask.begin(), mask.end(), true));
  if (kept >= target) return;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A NaN would break the ordering; scores are finite, but a stray one ranks last.
  auto key = [&](std::size_t i) {
    return std::isnan(scores[i]) ? -std::numeric_limits<double>::infinity() : scores[i];
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  for (const std::size_t i : order) {
    if (kept >= target) break;
    if (mask[i]) continue;
    mask[i] = true;
    ++kept;
  }
}

std::vector<bool> select_lines(std::span<const double> scores, std::uint64_t budget) {
  const std::size_t n = scores.size();
  std::vector<bool> mask(n, false);
  const std::size_t ends = std::min<std::size_t>(2, n);
  for (std::size_t i = 0; i < ends; ++i) {
    mask[i] = true;
    mask[n - 1 - i] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (scores[i] >= 1.0) mask[i] = true;
  }
  fill_by_score(mask, scores, budget);
  return mask;
}

std::vector<bool> keep_top(std::span<const double> scores, std::uint64_t k) {
  const std::size_t n = scores.size();
  if (n <= k) return std::vector<bool>(n, true);
  std::vector<bool> mask(n, false);
  mask.front() = true;
  mask.back() = true;
  fill_by_score(mask, scores, k);
  return mask;
}

bool push_omission(std::span<const std::string_view> run, std::vector<std::string>& output) {
  if (marker_saves(run)) {
    output.push_back(omission_marker(run.size()));
    return true;
  }
  for (const std::string_view line : run)
    output.emplace_back(line);
  return false;
}

std::string assemble_kept(std::span<const std::string_view> lines, const std::vector<bool>& mask) {
  // A mask shorter than the lines keeps the lines it does not cover.
  auto kept = [&](std::size_t i) { return i >= mask.size() || mask[i]; };
  CondensedText output;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (kept(i)) {
      output.add_line(lines[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lines.size() && !kept(end))
      ++end;
    output.add_run(lines.subspan(i, end - i));
    i = end;
  }
  return std::move(output).finish(lines.size());
}

void CondensedText::add_line(std::string_view line) {
  if (lines_++ > 0) body_.push_back('\n');
  body_ += line;
  if (is_marker_line(line)) ++markers_;
}

void CondensedText::add_marker(std::uint64_t count) {
  if (lines_++ > 0) body_.push_back('\n');
  append_omission_marker(count, body_);
  ++markers_;
}

bool CondensedText::add_run(std::span<const std::string_view> run) {
  if (marker_saves(run)) {
    add_marker(run.size());
    return true;
  }
  for (const std::string_view line : run)
    add_line(line);
  return false;
}

std::string CondensedText::finish(std::uint64_t total) && {
  if (markers_ == 0) return std::move(body_);
  std::string out = showing_header(lines_ - markers_, total);
  out.reserve(out.size() + 1 + body_.size());
  out.push_back('\n');
  out += body_;
  return out;
}

std::string finish_condensed(const std::vector<std::string>& lines, std::uint64_t total) {
  std::size_t bytes = 0;
  for (const std::string& line : lines)
    bytes += line.size() + 1;
  CondensedText output;
  output.reserve(bytes);
  for (const std::string& line : lines)
    output.add_line(line);
  return std::move(output).finish(total);
}

}  // namespace quobrel
