#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "config/dense_config.h"
#include "pipeline/stage.h"
#include "stages/toolout/normalize.h"
#include "stages/toolout/signals.h"

namespace quobrel {

// The "toolout" stage: cleans every editable text of terminal escapes and carriage-return
// overwrites, and condenses long tool outputs (logs, diffs, grep hits, plain listings) by kind.
// Texts too short to condense lend their words as context; a text whose line shape repeats an
// earlier text of the request is only cleaned. Never fails.
class ToolOutStage final : public Stage {
 public:
  // Grep, plain and log texts of at most this many lines are never line-selected; also the
  // upper bound of the line budget.
  std::uint64_t max_lines = 40;
  // Texts with fewer lines are never condensed; they supply context words.
  std::uint64_t min_lines = 20;
  ToolOutMode mode = ToolOutMode::Auto;
  // Whether the grep and log condensers fold templates first ("template" is a keyword).
  bool template_ = true;

  ToolOutStage() = default;
  static ToolOutStage from_config(const DenseConfig& config);
  // The stage for one call, or nullptr when `toolout` is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "toolout"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Messages; }
  bool needs_quality_gate() const override { return false; }
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;
};

// The words (lower_words) of every cleaned text with fewer than `min_lines` lines: lines that
// mention them score higher.
ContextTerms context_terms(std::span<const NormalizedSpan> spans, std::uint64_t min_lines);
// The same over texts (absent: no string at the slot).
ContextTerms context_terms_of(std::span<const std::optional<std::string_view>> texts,
                              std::uint64_t min_lines);

}  // namespace quobrel
