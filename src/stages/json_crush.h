#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/dense_config.h"
#include "json/value.h"
#include "pipeline/stage.h"
#include "stages/shared/line_patterns.h"
#include "text/regex.h"
#include "text/seeded_hash.h"

namespace quobrel {

// The "json-crush" stage: cuts long JSON arrays of objects in the editable texts down to a
// representative sample (first and last rows, error-like and rare-valued rows, the rows holding
// each numeric member's smallest and largest value, and rows chosen for word coverage and for
// words of the request's short texts), keeping row order. An array
// member of a top-level object gets a "_sampled_from_<name>" member with its former row count.
// When anything was cut, one note saying so is appended to the system prompt.
class JsonCrushStage final : public Stage {
 public:
  explicit JsonCrushStage(std::uint64_t max_rows_value = 50) : max_rows(max_rows_value) {}
  // The stage the configuration asks for; nullptr when its switch is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "json-crush"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Messages; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; texts that are not JSON are skipped. `extras` is not touched.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  // The row count an array must exceed to be sampled, and the sample's target size.
  std::uint64_t max_rows;
};

// Rows that look like errors: one of the words as a whole word, any case.
inline constexpr std::string_view ERROR_ROW_RE =
    R"((?i)\b(error|fail(?:ed|ure)?|fatal|panic|exception|denied|invalid|timeout)\b)";
const text::Regex& error_row_re();
// The same test, asking the pattern engine only where characters beyond ASCII decide.
const WholeWordTest& error_row_words();

// Lower-cased words of the request's short texts.
using QueryWords = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

// The sample of `value` when it is an array of more than `max_rows` objects and the sample drops
// at least one row: the row count before sampling and copies of the kept rows, in row order.
// On top of head, tail and outliers (which fill the sample up to `max_rows`), it keeps for each
// member that holds a number in at least half of the rows (in order of first appearance) the
// first row holding its minimum and the first holding its maximum, up to max_rows / 4 such rows;
// the coverage sample then fills what is left of `max_rows`.
std::optional<std::pair<std::uint64_t, json::Array>> downsample_array(const json::Value& value,
                                                                      std::uint64_t max_rows,
                                                                      const QueryWords& query);

// The leaf values of `value` in document order, each followed by one blank: strings raw, numbers
// and booleans as their JSON text; null adds nothing, nor do member names.
std::string row_values_text(const json::Value& value);

// The note appended to the system prompt; `sampled_counts` are the former row counts of the
// sampled top-level arrays, in text order (empty when only object members were sampled).
std::string sampling_note(const std::vector<std::uint64_t>& sampled_counts);

}  // namespace quobrel
