#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/line_selection.h"
#include "stages/toolout/template.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

constexpr std::size_t GENERATED_MIN_CHARS = 800;
constexpr std::size_t PLAIN_MIN_LINES = 30;

// The generated-file replacement when the text is one, else nothing; fails when the test cannot
// be made (the condenser then leaves the text alone).
Result<std::optional<std::string>> elided_if_generated(std::string_view text) {
  const std::size_t chars = text::count_code_points(text);
  if (chars < GENERATED_MIN_CHARS) return std::optional<std::string>();
  auto generated = is_generated(text, chars);
  if (!generated) return std::move(generated).error();
  if (!*generated) return std::optional<std::string>();
  return std::optional<std::string>(generated_replacement(line_count(text), chars));
}

}  // namespace

std::optional<std::string> condense_plain(const ToolOutStage& stage, std::string_view text,
                                          const ContextTerms& context_terms) {
  auto elided = elided_if_generated(text);
  if (!elided) return std::nullopt;
  if (*elided) return std::move(*elided);
  if (line_count(text) < PLAIN_MIN_LINES) return std::nullopt;
  // Plain texts fold whatever the template switch says; one that does not fold stays whole.
  // The folded lines are read without writing the folded text, which is written only if kept.
  const FoldedLines folded = fold_template_lines(text);
  if (!folded.folded) return std::nullopt;
  const std::vector<std::string_view>& lines = folded.lines();
  if (lines.size() > stage.max_lines) {
    const LineWords words(lines, context_terms);
    auto scores = signal_scores(lines, words);
    if (!scores) return std::nullopt;
    if (auto selected = select_away(lines, words, *scores, stage.max_lines)) return selected;
  }
  return folded.text();
}

std::optional<std::string> condense_code(const ToolOutStage& stage, std::string_view text,
                                         const ContextTerms& context_terms) {
  auto elided = elided_if_generated(text);
  if (!elided) return std::nullopt;
  if (*elided) return std::move(*elided);
  const std::vector<std::string_view> lines = text_lines(text);
  if (lines.size() <= stage.max_lines) return std::nullopt;
  const LineWords words(lines, context_terms);
  auto scores = signal_scores(lines, words);
  if (!scores) return std::nullopt;
  return select_away(lines, words, *scores, stage.max_lines);
}

}  // namespace quobrel
