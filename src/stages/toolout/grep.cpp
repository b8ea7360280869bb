#include <algorithm>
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
// A hit with failure words weighs what a failure line of a log weighs, so that it is kept.
constexpr double FAILURE_HIT_SCORE = 1.0;

// The matched text of a hit: what follows "path:line:". The path's own words ("src/errors.rs")
// say nothing of the hit.
std::string_view hit_text(std::string_view line, std::string_view path) {
  std::size_t at = path.size() + 1;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9')
    ++at;
  return line.substr(std::min(at + 1, line.size()));
}

}  // namespace

std::optional<std::string> condense_grep(const ToolOutStage& stage, std::string_view text,
                                         const ContextTerms& context_terms) {
  // The folded lines are read without writing the folded text, which is written only if kept.
  FoldedLines folded;
  if (stage.template_) folded = fold_template_lines(text);
  std::vector<std::string_view> unfolded_lines;
  if (!folded.folded) unfolded_lines = text_lines(text);
  const std::vector<std::string_view>& lines = folded.folded ? folded.lines() : unfolded_lines;
  auto unchanged = [&]() -> std::optional<std::string> {
    if (folded.folded) return folded.text();
    return std::nullopt;
  };
  if (lines.size() <= stage.max_lines) return unchanged();

  // The first hit of every file is kept, and so is every hit with failure words.
  std::vector<bool> pinned(lines.size(), false);
  std::unordered_set<std::string_view, SeededHash, std::equal_to<>> paths;
  const LineWords words(lines, context_terms);
  std::vector<double> scores;
  scores.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    auto path = grep_line_path(line);
    if (!path) return std::nullopt;
    if (*path) pinned[i] = paths.insert(**path).second;
    if (line.find(FOLD_MARK) != std::string_view::npos) {
      scores.push_back(FOLD_LINE_SCORE);
      continue;
    }
    auto failure = has_failure(*path ? hit_text(line, **path) : line);
    if (!failure) return std::nullopt;
    scores.push_back(words.overlap(i) + (*failure ? FAILURE_HIT_SCORE : GREP_BASE_SCORE));
  }
  if (auto selected = select_away(lines, words, scores, stage.max_lines, &pinned)) return selected;
  return unchanged();
}

}  // namespace quobrel
