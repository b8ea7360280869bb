#include <algorithm>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/line_selection.h"
#include "stages/toolout/template.h"

namespace quobrel {
namespace {

constexpr double ERROR_SIGNAL = 1.0;
constexpr double WARNING_SIGNAL = 0.6;
constexpr std::size_t ERRORS_ONLY_MIN_LINES = 60;

bool indented(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// Whether a log gets the errors-only summary: some error line, and in Auto mode a log of 60 lines
// or more of which at most a quarter are error lines.
bool errors_only(ToolOutMode mode, std::size_t lines, std::size_t errors) {
  if (lines == 0 || errors == 0 || mode == ToolOutMode::Adaptive) return false;
  if (mode == ToolOutMode::Aggressive) return true;
  return lines >= ERRORS_ONLY_MIN_LINES && 100 * errors <= 25 * lines;
}

std::string log_header(std::size_t lines, std::size_t errors, std::size_t warnings) {
  return "[log: " + std::to_string(lines) + " lines \u2014 " + std::to_string(errors) +
         " error(s), " + std::to_string(warnings) + " warning(s); errors-only below]";
}

}  // namespace

std::optional<std::string> condense_log(const ToolOutStage& stage, std::string_view text,
                                        const ContextTerms& context_terms) {
  const std::vector<std::string_view> lines = text_lines(text);
  // The signals decide the summary only in Aggressive mode and for long logs in Auto mode.
  std::optional<std::vector<double>> signals;
  if (stage.mode == ToolOutMode::Aggressive ||
      (stage.mode == ToolOutMode::Auto && lines.size() >= ERRORS_ONLY_MIN_LINES)) {
    signals.emplace();
    signals->reserve(lines.size());
    for (std::string_view line : lines) {
      auto signal = line_signal(line);
      if (!signal) return std::nullopt;
      signals->push_back(*signal);
    }
    const auto errors = static_cast<std::size_t>(std::count_if(
        signals->begin(), signals->end(), [](double s) { return s >= ERROR_SIGNAL; }));
    if (errors_only(stage.mode, lines.size(), errors)) {
      // Error lines, and indented blocks right after them (a stack trace stays whole).
      std::vector<bool> mask(lines.size(), false);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        mask[i] = (*signals)[i] >= ERROR_SIGNAL || (i > 0 && mask[i - 1] && indented(lines[i]));
      }
      keep_fence_lines(lines, mask);
      if (std::all_of(mask.begin(), mask.end(), [](bool kept) { return kept; }))
        return std::nullopt;
      const auto warnings =
          static_cast<std::size_t>(std::count_if(signals->begin(), signals->end(), [](double s) {
            return s >= WARNING_SIGNAL && s < ERROR_SIGNAL;
          }));
      std::string out = log_header(lines.size(), errors, warnings);
      out += '\n';
      out += assemble_kept(lines, mask);
      return out;
    }
  }

  // The folded lines are read without writing the folded text, which is written only if kept.
  FoldedLines folded;
  if (stage.template_) folded = fold_template_lines(text);
  const std::vector<std::string_view>& t_lines = folded.folded ? folded.lines() : lines;
  if (t_lines.size() > stage.max_lines) {
    const LineWords words(t_lines, context_terms);
    std::optional<std::vector<double>> scores;
    if (signals && !folded.folded) {
      // The lines are those whose signals are known.
      scores = std::move(signals);
      for (std::size_t i = 0; i < lines.size(); ++i)
        (*scores)[i] += words.overlap(i);
    } else {
      scores = signal_scores(t_lines, words);
    }
    if (!scores) return std::nullopt;
    if (auto selected = select_away(t_lines, words, *scores, stage.max_lines)) return selected;
  }
  if (folded.folded) return folded.text();
  return std::nullopt;
}

}  // namespace quobrel
