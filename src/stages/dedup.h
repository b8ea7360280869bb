#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "pipeline/stage.h"

namespace quobrel {

// The "dedup" stage: collapses repeated lines inside each editable text. The first copy stays,
// marked "{line} [×{count}]", and later copies go. Source code, diffs and JSON documents stay as
// written; logs and structured texts lose only consecutive repeats; prose loses repeats anywhere,
// and with `near` also lines whose word lists have nearly the same SimHash signature. Tag lines
// that open and close a block merge only with the tag lines of an identical block. Code fences,
// TOON tables and omission markers are never touched.
class DedupStage final : public Stage {
 public:
  DedupStage(bool near_value = false, std::uint32_t near_max_distance_value = 3)
      : near_max_distance(near_max_distance_value), near(near_value) {}
  // The stage the configuration asks for; nullptr when its switch is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "dedup"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; texts it cannot read are skipped. `extras` is not touched.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  // The largest signature distance at which two prose lines are near-duplicates.
  std::uint32_t near_max_distance;
  bool near;
};

// What a tag line may merge with. An unmatched tag line gets a key of its own (its line index),
// so it merges with nothing; the opening and closing lines of a matched block share an id that
// equals the id of another block exactly when the two blocks' lines are identical.
struct BlockKey {
  bool matched = false;
  std::uint64_t id = 0;
  friend bool operator==(const BlockKey&, const BlockKey&) = default;
};

// The block key of every line (absent for lines that are no tag line or that lie inside a block
// without being its tags). Memory and time are linear in the text, also for deeply nested
// blocks: a block is identified by its opening line, its direct children (lines and inner blocks
// by id) and its closing line.
std::vector<std::optional<BlockKey>> group_blocks(std::span<const std::string_view> lines);

// Lines that are never merged or counted and stay where they are: the lines of a code fence (from
// a line starting, after leading white space, with "```" to the next such line, or to the end),
// a TOON table header ending in "[N]{...}:" with up to N following lines indented by a space or
// tab, and omission marker lines.
std::vector<bool> protected_lines(std::span<const std::string_view> lines);

// The text with its repeats collapsed, or absent when nothing was collapsed (a text of fewer than
// two lines never is). By the text's kind (text_kind, asked once): a JSON document, a diff or
// source code is never changed; a log or a structured text loses consecutive runs only; prose
// loses repeats anywhere, and near-duplicates too when `near` is on. The result's lines are
// joined by single line feeds, without a final one.
std::optional<std::string> dedup_text(std::string_view text, bool near,
                                      std::uint32_t near_max_distance);

}  // namespace quobrel
