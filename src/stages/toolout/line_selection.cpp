#include "stages/toolout/line_selection.h"

#include <algorithm>

#include "select/keep_count.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

constexpr std::uint64_t MIN_KEPT_LINES = 3;
constexpr std::size_t MIN_FENCE = 3;

struct Fence {
  char mark = 0;  // '`' or '~'; 0 for a line that is no fence
  std::size_t length = 0;
  bool bare = false;  // nothing but the fence characters (a closing fence)
};

Fence fence_of(std::string_view line) {
  const std::string_view t = text::trim(line);
  if (t.size() < MIN_FENCE || (t.front() != '`' && t.front() != '~')) return {};
  const std::size_t length = t.find_first_not_of(t.front());
  if (length != std::string_view::npos && length < MIN_FENCE) return {};
  if (length == std::string_view::npos) return Fence{t.front(), t.size(), true};
  // "```a```" is inline code, not a fence.
  if (t.front() == '`' && t.find('`', length) != std::string_view::npos) return {};
  return Fence{t.front(), length, false};
}

}  // namespace

std::vector<FencedBlock> fenced_blocks(std::span<const std::string_view> lines) {
  std::vector<FencedBlock> blocks;
  Fence open;  // the opening fence of the block the walk is in; no mark outside blocks
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only lines that begin, after indentation, with a fence character can be fence lines.
    const std::size_t first = lines[i].find_first_not_of(" \t");
    if (first == std::string_view::npos || (lines[i][first] != '`' && lines[i][first] != '~'))
      continue;
    const Fence fence = fence_of(lines[i]);
    if (fence.mark == 0) continue;
    if (open.mark == 0) {
      open = fence;
      blocks.push_back(FencedBlock{i, std::nullopt});
    } else if (fence.bare && fence.mark == open.mark && fence.length >= open.length) {
      blocks.back().close = i;
      open = Fence{};
    }
  }
  return blocks;
}

void keep_fence_lines(std::span<const std::string_view> lines, std::vector<bool>& mask) {
  for (const FencedBlock& block : fenced_blocks(lines)) {
    const std::size_t last = block.close.value_or(lines.size() - 1);
    bool kept = false;
    for (std::size_t i = block.open; i <= last && !kept; ++i)
      kept = mask[i];
    if (!kept) continue;
    mask[block.open] = true;
    if (block.close) mask[*block.close] = true;
  }
}

std::optional<std::vector<double>> signal_scores(std::span<const std::string_view> lines,
                                                 const ContextTerms& context_terms) {
  std::vector<double> scores;
  scores.reserve(lines.size());
  for (std::string_view line : lines) {
    auto signal = line_signal(line);
    if (!signal) return std::nullopt;
    scores.push_back(*signal + context_overlap(line, context_terms));
  }
  return scores;
}

std::optional<std::string> select_away(std::span<const std::string_view> lines,
                                       std::span<const double> scores, std::uint64_t max_lines,
                                       const std::vector<bool>* pinned) {
  const std::uint64_t budget = estimate_keep_count(lines, MIN_KEPT_LINES, max_lines);
  std::vector<bool> mask = select_lines(scores, budget);
  if (pinned != nullptr) {
    for (std::size_t i = 0; i < mask.size(); ++i)
      mask[i] = mask[i] || (*pinned)[i];
  }
  keep_fence_lines(lines, mask);
  if (std::all_of(mask.begin(), mask.end(), [](bool kept) { return kept; })) return std::nullopt;
  return assemble_kept(lines, mask);
}

}  // namespace quobrel
