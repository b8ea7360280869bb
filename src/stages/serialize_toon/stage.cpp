/*
 * Re-encodes JSON tables found in a request's editable texts as TOON or CSV. serialize_text parses
 * one text with repeated member names rejected and may first flatten nested rows into dotted
 * names. It then tries these forms in order and keeps the first that applies: a whole uniform
 * table (TOON, or CSV when the csv switch is on and CSV is no longer); flat rows that mostly share
 * their fields (CSV); one TOON block per key-set run; and finally uniform tables nested anywhere
 * in the document, replaced by TOON strings. run sends every string slot through serialize_text
 * and writes back each replacement. Only after all slots are done does it append each explanatory
 * note once.
 */
#include "stages/serialize_toon/stage.h"

#include <utility>
#include <vector>

#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "stages/serialize_toon/tables.h"
#include "stages/serialize_toon/toon_encode.h"

namespace quobrel {
namespace {

// Steps after the whole-table forms: one TOON block per key-set run.
std::optional<std::string> encode_runs(const json::Array& rows, std::uint64_t min_rows) {
  // Nothing unless the rows split into at least two runs, each holding min_rows rows or more.
  const std::optional<std::vector<toon::RowRun>> runs = toon::key_set_runs(rows, min_rows);
  if (!runs) return std::nullopt;
  std::string out;
  for (const toon::RowRun& run : *runs) {
    Result<std::string> block = toon::encode_table(
        std::span<const json::Value>(rows).subspan(run.begin, run.end - run.begin));
    // One run the encoder rejects leaves the whole text as it was, never half converted.
    if (!block.ok()) return std::nullopt;
    // The separator goes only between blocks, so three runs give block, separator, block,
    // separator, block.
    if (!out.empty()) out += BUCKET_SEPARATOR;
    out += block.value();
  }
  return out;
}

bool at_least_twice(std::size_t size, std::uint64_t min_rows) {
  // Written as a subtraction so that 2 * min_rows cannot overflow. For example, with min_rows 3,
  // size 5 fails (5 - 3 = 2) and size 6 passes. Two runs of min_rows rows each need at least that
  // many rows.
  return size >= min_rows && size - min_rows >= min_rows;
}

}  // namespace

std::string toon_note(bool flattened) {
  constexpr std::string_view kClosing =
      "\nTOON is lossless: it encodes exactly the same data as the equivalent JSON.\n";
  // Guarantees that the cut below removes exactly the closing line.
  static_assert(TOON_NOTE.ends_with(kClosing));
  if (!flattened) return std::string(TOON_NOTE);
  // kClosing starts with the blank line, so the list keeps its last newline and the flattened line
  // becomes its final item.
  std::string note(TOON_NOTE.substr(0, TOON_NOTE.size() - kClosing.size()));
  note += TOON_FLATTENED_LINE;
  note += kClosing;
  return note;
}

SerializeToonOptions SerializeToonOptions::from_config(const DenseConfig& config) {
  SerializeToonOptions o;
  o.min_rows = config.serialize_min_rows;
  o.nested = config.serialize_nested;
  o.csv = config.serialize_csv;
  o.flatten = config.serialize_flatten;
  o.buckets = config.serialize_buckets;
  return o;
}

std::unique_ptr<Stage> SerializeToonStage::build(const DenseConfig& config) {
  if (!config.serialize) return nullptr;
  return std::make_unique<SerializeToonStage>(SerializeToonOptions::from_config(config));
}

Result<std::optional<SerializedText>> serialize_text(std::string_view text,
                                                     const SerializeToonOptions& options) {
  using Found = std::optional<SerializedText>;
  // A repeated member name would leave one of its values out of any table: such a text is left
  // alone like any text that is not JSON.
  Result<json::Value> parsed = json::parse(text, json::RepeatedNames::Reject);
  // A parse failure is not an error; the text simply stays as it is.
  if (!parsed.ok()) return Found();
  json::Value v = std::move(parsed).value();
  const std::uint64_t min_rows = options.min_rows;

  bool flattened = false;
  if (options.flatten) {
    if (std::optional<json::Value> flat =
            toon::flatten_rows(v, min_rows, toon::flatten_name_budget(text.size()))) {
      v = std::move(*flat);
      flattened = true;
    }
  }

  // A successful flatten always lands here, because flatten_rows only returns arrays that pass
  // this same test.
  if (toon::is_uniform_table(v, min_rows)) {
    Result<std::string> toon_text = toon::encode_table(v);
    // This is the only error serialize_text returns, and it stops the whole stage.
    if (!toon_text.ok()) return std::move(toon_text).error().context("TOON encode failed");
    if (options.csv) {
      std::optional<std::string> csv_text = toon::rows_to_csv(v);
      // On equal length CSV wins. When rows_to_csv gives nothing because a column would read back
      // ambiguously, TOON is used.
      if (csv_text && csv_text->size() <= toon_text->size())
        return Found(SerializedText{std::move(*csv_text), TableFormat::Csv, flattened});
    }
    return Found(SerializedText{std::move(toon_text).value(), TableFormat::Toon, flattened});
  }

  if (const json::Array* rows = v.if_array()) {
    // Rows that mostly share flat fields go to CSV whatever the csv switch says.
    if (rows->size() >= min_rows && toon::all_flat_objects(*rows) &&
        toon::mostly_shared_fields(*rows)) {
      std::optional<std::string> csv_text = toon::rows_to_csv(v);
      // An ambiguous CSV here leaves the text alone: the bucket and nested forms are not tried.
      if (!csv_text) return Found();
      return Found(SerializedText{std::move(*csv_text), TableFormat::Csv});
    }
    if (options.buckets && at_least_twice(rows->size(), min_rows)) {
      if (std::optional<std::string> blocks = encode_runs(*rows, min_rows))
        return Found(SerializedText{std::move(*blocks), TableFormat::Toon});
    }
  }

  // toonify_nested edits v in place, and the result is written back as compact JSON.
  if (options.nested && toon::toonify_nested(v, min_rows))
    return Found(SerializedText{json::to_compact(v), TableFormat::Toon});
  return Found();
}

Status SerializeToonStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  bool toon_written = false;
  bool csv_written = false;
  bool flattened = false;
  for (const std::string& pointer : editable_slots(context, adapter)) {
    const json::Value* slot = json::pointer_get(context.body, pointer);
    if (slot == nullptr || !slot->is_string()) continue;
    Result<std::optional<SerializedText>> done = serialize_text(slot->as_string(), options_);
    // The error is returned at once. Slots replaced earlier in the loop keep their new text.
    if (!done.ok()) return std::move(done).error();
    if (!done.value()) continue;
    SerializedText& result = *done.value();
    (result.format == TableFormat::Csv ? csv_written : toon_written) = true;
    flattened = flattened || result.flattened;
    json::pointer_replace(context.body, pointer, json::Value(std::move(result.text)));
  }
  // The notes are appended after the loop, so each note appears at most once however many texts
  // were converted.
  if (toon_written) adapter.append_system(context, toon_note(flattened));
  if (csv_written) adapter.append_system(context, CSV_NOTE);
  return ok_status();
}

}  // namespace quobrel
