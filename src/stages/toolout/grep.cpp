#include <unordered_set>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/line_selection.h"
#include "stages/toolout/template.h"
#include "text/seeded_hash.h"

namespace quobrel {
namespace {

// A grep hit's path: group 1. Documents the meaning only: it backtracks quadratically on long
// lines with few colons, so paths are read by grep_line_path, which gives group 1 in linear time.
[[maybe_unused]] constexpr std::string_view GREP_PATH_RE =
    R"(^((?:[A-Za-z]:)?[^:\n]*[A-Za-z./\\][^:\n]*):\d+:)";

constexpr double GREP_BASE_SCORE = 0.2;
constexpr double FOLD_LINE_SCORE = 1.0;

}  // namespace

std::optional<std::string> condense_grep(const ToolOutStage& stage, std::string_view text,
                                         const ContextTerms& context_terms) {
  FoldResult folded{std::string(), false};
  if (stage.template_) folded = fold_templates(text);
  const std::string_view t = folded.folded ? std::string_view(folded.text) : text;
  const std::vector<std::string_view> lines = text_lines(t);
  auto unchanged = [&]() -> std::optional<std::string> {
    if (folded.folded) return std::move(folded.text);
    return std::nullopt;
  };
  if (lines.size() <= stage.max_lines) return unchanged();

  // The first hit of every file is kept.
  std::vector<bool> pinned(lines.size(), false);
  std::unordered_set<std::string_view, SeededHash, std::equal_to<>> paths;
  std::vector<double> scores;
  scores.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto path = grep_line_path(lines[i]);
    if (!path) return std::nullopt;
    if (*path) pinned[i] = paths.insert(**path).second;
    scores.push_back(lines[i].find(FOLD_MARK) != std::string_view::npos
                         ? FOLD_LINE_SCORE
                         : context_overlap(lines[i], context_terms) + GREP_BASE_SCORE);
  }
  if (auto selected = select_away(lines, scores, stage.max_lines, &pinned)) return selected;
  return unchanged();
}

}  // namespace quobrel
