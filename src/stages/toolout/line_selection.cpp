/*
 * Scores lines (signal_scores) and condenses them (select_away): select_lines keeps the best lines
 * within a budget from keep_count, pinned lines are added, and keep_fence_lines then adds the
 * fences of any block holding a kept line, all before assemble_kept writes the text.
 */
#include "stages/toolout/line_selection.h"

#include <algorithm>

#include "stages/shared/fenced_blocks.h"

namespace quobrel {

namespace {

constexpr std::uint64_t MIN_KEPT_LINES = 3;
}  // namespace

void keep_fence_lines(std::span<const std::string_view> lines, std::vector<bool>& mask) {
  for (const FencedLines& block : fenced_line_blocks(lines)) {
    // A block with no closing fence runs to the last line.
    const std::size_t last = block.close.value_or(lines.size() - 1);
    bool kept = false;
    // Stops at the first kept line of the block.
    for (std::size_t i = block.open; i <= last && !kept; ++i)
      kept = mask[i];
    if (!kept) continue;
    mask[block.open] = true;
    if (block.close) mask[*block.close] = true;
  }
}

std::optional<std::vector<double>> signal_scores(std::span<const std::string_view> lines,
                                                 const LineWords& words) {
  std::vector<double> scores;
  scores.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto signal = line_signal(lines[i]);
    // One line whose pattern engine gives up voids all the scores.
    if (!signal) return std::nullopt;
    scores.push_back(*signal + words.overlap(i));
  }
  return scores;
}

std::optional<std::string> select_away(std::span<const std::string_view> lines,
                                       const LineWords& words, std::span<const double> scores,
                                       std::uint64_t max_lines, const std::vector<bool>* pinned) {
  const std::uint64_t budget = words.keep_count(MIN_KEPT_LINES, max_lines);
  std::vector<bool> mask = select_lines(scores, budget);
  // Pinned lines are added after selection, so they may push the kept count past the budget.
  if (pinned != nullptr) {
    for (std::size_t i = 0; i < mask.size(); ++i)
      mask[i] = mask[i] || (*pinned)[i];
  }
  // Runs after pinning, so pinned lines bring their fences too.
  keep_fence_lines(lines, mask);
  // Nothing dropped means nothing to condense.
  if (std::all_of(mask.begin(), mask.end(), [](bool kept) { return kept; })) return std::nullopt;
  return assemble_kept(lines, mask);
}

}  // namespace quobrel
