#include "stages/toolout/signals.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "request/request_text.h"
#include "select/lower_word_walk.h"
#include "select/simhash.h"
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

std::uint64_t ContextTerms::process_key() {
  static const std::uint64_t key = seeded_hash("context terms") | 1;
  return key;
}

void ContextTerms::insert(std::string word) {
  if (contains(word)) return;
  filter_.set(filter_slot(word));
  words_.push_back(std::move(word));
  if (words_.size() * 4 <= slots_.size() * 3) {
    place(static_cast<std::uint32_t>(words_.size() - 1));
    return;
  }
  bits_ = std::max(4, bits_ + 1);
  slots_.assign(std::size_t{1} << bits_, 0);
  for (std::size_t i = 0; i < words_.size(); ++i)
    place(static_cast<std::uint32_t>(i));
}

void ContextTerms::place(std::uint32_t index) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(words_[index]);
  while (slots_[i] != 0)
    i = (i + 1) & mask;
  slots_[i] = index + 1;
}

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
  // Most lines are read once for both questions; the others by the patterns.
  if (const std::optional<LogSignals> alarms = quick_line_alarms(line)) {
    if (alarms->failure) return 1.0;
    if (alarms->warning) return 0.6;
  } else {
    auto failure = has_failure(line);
    if (!failure) return std::move(failure).error().context("line signal");
    if (*failure) return 1.0;
    auto warning = has_warning(line);
    if (!warning) return std::move(warning).error().context("line signal");
    if (*warning) return 0.6;
  }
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

LineWords::LineWords(std::span<const std::string_view> lines, const ContextTerms& context_terms)
    : lines_(lines) {
  shared_counts_.reserve(lines.size());
  walk_.reserve_items(lines.size());
  // Room for about one distinct word pair per 32 bytes: repetitive output (logs, listings) fits
  // without growing, and prose grows it twice rather than every text holding a table of pairs
  // for its every eight bytes.
  std::size_t bytes = 0;
  for (const std::string_view line : lines)
    bytes += line.size();
  walk_.reserve(bytes / 32);
  std::string scratch;
  // A line's distinct shared words, at most three (they reach the cap); copied, as each word is
  // a view into `scratch` only until the next.
  std::array<std::string, 3> shared;
  for (const std::string_view line : lines) {
    std::size_t count = 0;
    if (text::is_ascii(line)) {
      // The words as they stand, lowered only as far as each use needs.
      text::detail::for_each_ascii_word(line, [&](std::string_view word) {
        walk_.add_ascii_word_lowering(word);
        if (count == shared.size() || context_terms.empty() ||
            !context_terms.contains_lowering_ascii(word, scratch))
          return;
        const std::string_view lowered(scratch);
        if (std::find(shared.begin(), shared.begin() + count, lowered) != shared.begin() + count)
          return;
        shared[count++] = lowered;
      });
    } else {
      for_each_lower_word_of_line(line, scratch, [&](std::string_view word) {
        walk_.add_word(word);
        if (count == shared.size() || !context_terms.contains(word)) return;
        if (std::find(shared.begin(), shared.begin() + count, word) != shared.begin() + count)
          return;
        shared[count++] = word;
      });
    }
    walk_.end_item();
    shared_counts_.push_back(static_cast<std::uint8_t>(count));
  }
}

std::uint64_t LineWords::keep_count(std::uint64_t min, std::uint64_t max) const {
  return walk_.estimate(min, max,
                        [&](std::size_t i) { return simhash_of_words(lines_[i]).value_or(0); });
}

void fill_by_score(std::vector<bool>& mask, std::span<const double> scores, std::uint64_t target) {
  const std::size_t n = std::min(mask.size(), scores.size());
  std::uint64_t kept = static_cast<std::uint64_t>(std::count(mask.begin(), mask.end(), true));
  if (kept >= target) return;
  // A NaN would break the ordering; scores are finite, but a stray one ranks last.
  auto key = [&](std::size_t i) {
    return std::isnan(scores[i]) ? -std::numeric_limits<double>::infinity() : scores[i];
  };
  // The best entries not yet kept, as many as the target wants: best score first, ties to the
  // lower index. Only those are put in order, not every entry.
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!mask[i]) order.push_back(i);
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(target - kept, static_cast<std::uint64_t>(order.size())));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(wanted), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      const double ka = key(a);
                      const double kb = key(b);
                      return ka > kb || (ka == kb && a < b);
                    });
  for (std::size_t k = 0; k < wanted; ++k)
    mask[order[k]] = true;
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
  // Sized beforehand, so that the text is made in one buffer (no doubling, no copy for the
  // header): each kept line, and per run of dropped lines its marker or its lines.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < lines.size();) {
    if (kept(i)) {
      bytes += lines[i++].size() + 1;
      continue;
    }
    std::size_t end = i;
    std::size_t cost = 0;
    for (; end < lines.size() && !kept(end); ++end)
      cost += lines[end].size() + 1;
    bytes += std::min(cost, omission_marker_size(end - i) + 1);
    i = end;
  }
  CondensedText output;
  output.reserve(bytes);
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
  // Put in front in place when the text has room for it (reserve() leaves room for a header).
  std::string header = showing_header(lines_ - markers_, total);
  header.push_back('\n');
  body_.insert(0, header);
  return std::move(body_);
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
