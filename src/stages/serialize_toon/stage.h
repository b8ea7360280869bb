#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/dense_config.h"
#include "error.h"
#include "pipeline/stage.h"

// The serialize-toon stage: request texts that are JSON tables (arrays of objects with the same
// scalar fields) are re-encoded as TOON or CSV, optionally after flattening nested rows, as CSV
// when rows mostly share their fields, as one TOON block per run of rows with one key set, or,
// inside a larger document, as TOON strings in place of its tables. A note explaining each form
// that was written is appended to the system text.
namespace quobrel {

inline constexpr std::string_view TOON_NOTE =
    "Some data below uses TOON, a compact tabular encoding of JSON that saves tokens. Reading "
    "it:\n"
    "\n"
    "- A header line `[N]{f1,f2,...}:` \u2014 optionally prefixed with a field name, e.g. "
    "`users[N]{f1,f2,...}:` \u2014 starts an array of N objects with the listed fields, in that "
    "order.\n"
    "- Each following indented line is one object: its field values in the header's order, "
    "comma-separated. Values containing a comma, quote, or newline are wrapped in double quotes "
    "(CSV-style).\n"
    "- Inside a JSON object, a string value may itself be TOON (recognizable by its `[N]{...}:` "
    "header) \u2014 decode it the same way.\n"
    "- Anything not in this tabular form is ordinary JSON.\n"
    "\n"
    "TOON is lossless: it encodes exactly the same data as the equivalent JSON.\n";
// The line the TOON note's list gains when a table was flattened into dotted names.
inline constexpr std::string_view TOON_FLATTENED_LINE =
    "- A dotted field name such as `a.b` stands for the member `b` of the nested object `a`.\n";
// The TOON note; with `flattened`, TOON_FLATTENED_LINE ends its list.
std::string toon_note(bool flattened);
inline constexpr std::string_view CSV_NOTE =
    "The CSV block(s) below have column names in the first row, then one record per row.";
// Between the TOON blocks of one text split into key-set runs.
inline constexpr std::string_view BUCKET_SEPARATOR = "\n\n";

struct SerializeToonOptions {
  std::uint64_t min_rows = 2;
  bool nested = true;
  bool csv = false;
  bool flatten = false;
  bool buckets = false;

  static SerializeToonOptions from_config(const DenseConfig& config);
};

enum class TableFormat : std::uint8_t { Toon, Csv };

// The new text of one request text, the form it was written in, and whether its table was
// flattened into dotted names first.
struct SerializedText {
  std::string text;
  TableFormat format = TableFormat::Toon;
  bool flattened = false;
  friend bool operator==(const SerializedText&, const SerializedText&) = default;
};

// The stage's work on one text: nothing when the text stays as it is (not JSON, an object that
// repeats a member name, no table), else its TOON, CSV or compact JSON replacement. An error
// only when the encoder rejects a table the stage chose to encode whole.
Result<std::optional<SerializedText>> serialize_text(std::string_view text,
                                                     const SerializeToonOptions& options);

class SerializeToonStage final : public Stage {
 public:
  explicit SerializeToonStage(SerializeToonOptions options) : options_(options) {}
  // Nothing when the configuration's `serialize` switch is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "serialize-toon"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  const SerializeToonOptions& options() const { return options_; }

 private:
  SerializeToonOptions options_;
};

}  // namespace quobrel
