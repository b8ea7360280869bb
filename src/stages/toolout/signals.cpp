#include "stages/toolout/signals.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

#include "request/request_text.h"
#include "stages/shared/line_patterns.h"

namespace quobrel {

std::string omission_marker(std::uint64_t count) {
  if (count == 1) return "[\u2026 1 line omitted \u2026]";
  return "[\u2026 " + std::to_string(count) + " lines omitted \u2026]";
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
  for (std::string& word : lower_words(line)) {
    if (!context_terms.contains(word)) continue;
    if (std::find(shared.begin(), shared.end(), word) != shared.end()) continue;
    shared.push_back(std::move(word));
    if (shared.size() == 3) break;
  }
  return std::min(0.2 * static_cast<double>(shared.size()), 0.6);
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

std::optional<std::string> omission_for(std::span<const std::string_view> run) {
  if (run.empty()) return std::nullopt;
  std::string marker = omission_marker(run.size());
  std::uint64_t cost = 0;
  for (const std::string_view line : run)
    cost += line.size() + 1;
  if (marker.size() + 1 < cost) return marker;
  return std::nullopt;
}

bool push_omission(std::span<const std::string_view> run, std::vector<std::string>& output) {
  if (std::optional<std::string> marker = omission_for(run)) {
    output.push_back(std::move(*marker));
    return true;
  }
  for (const std::string_view line : run)
    output.emplace_back(line);
  return false;
}

std::string assemble_kept(std::span<const std::string_view> lines, const std::vector<bool>& mask) {
  // A mask shorter than the lines keeps the lines it does not cover.
  auto kept = [&](std::size_t i) { return i >= mask.size() || mask[i]; };
  std::vector<std::string_view> output;
  std::deque<std::string> markers;  // stable storage for the views
  std::size_t i = 0;
  while (i < lines.size()) {
    if (kept(i)) {
      output.push_back(lines[i]);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lines.size() && !kept(end))
      ++end;
    const std::span<const std::string_view> run = lines.subspan(i, end - i);
    if (std::optional<std::string> marker = omission_for(run)) {
      output.push_back(markers.emplace_back(std::move(*marker)));
    } else {
      output.insert(output.end(), run.begin(), run.end());
    }
    i = end;
  }
  return finish_condensed_views(output, lines.size());
}

std::string finish_condensed(std::vector<std::string> lines, std::uint64_t total) {
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  return finish_condensed_views(views, total);
}

std::string finish_condensed_views(std::span<const std::string_view> lines, std::uint64_t total) {
  std::uint64_t markers = 0;
  std::size_t bytes = 0;
  for (const std::string_view line : lines) {
    markers += is_marker_line(line) ? 1 : 0;
    bytes += line.size() + 1;
  }
  std::string out;
  if (markers > 0) {
    out = showing_header(lines.size() - markers, total);
    out.reserve(out.size() + 1 + bytes);
    out.push_back('\n');
  } else {
    out.reserve(bytes);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace quobrel
