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

}  // namespace

std::optional<std::string> condense_plain(const ToolOutStage& stage, std::string_view text,
                                          const ContextTerms& context_terms) {
  const std::size_t chars = text::count_code_points(text);
  const std::size_t line_total = line_count(text);
  if (chars >= GENERATED_MIN_CHARS) {
    auto generated = is_generated(text);
    if (!generated) return std::nullopt;
    if (*generated) return generated_replacement(line_total, chars);
  }
  if (line_total < PLAIN_MIN_LINES) return std::nullopt;
  // Plain texts fold whatever the template switch says; one that does not fold stays whole.
  FoldResult folded = fold_templates(text);
  if (!folded.folded) return std::nullopt;
  const std::vector<std::string_view> lines = text_lines(folded.text);
  if (lines.size() > stage.max_lines) {
    auto scores = signal_scores(lines, context_terms);
    if (!scores) return std::nullopt;
    if (auto selected = select_away(lines, *scores, stage.max_lines)) return selected;
  }
  return std::move(folded.text);
}

}  // namespace quobrel
