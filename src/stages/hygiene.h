#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "pipeline/stage.h"
#include "text/regex.h"

namespace quobrel {

struct DenseConfig;

// A data URI with a base64 payload, head included.
inline constexpr std::string_view DATA_URI_RE = "data:[A-Za-z0-9.+/-]+;base64,[A-Za-z0-9+/=]+";
// A bare base64 run of at least 200 characters with up to two "=" of padding. Matched anywhere,
// also inside longer words. elide_base64 finds these runs with a byte scan that gives exactly the
// pattern's matches (the pattern engine spends far longer on long runs).
inline constexpr std::string_view BASE64_BLOB_RE = "[A-Za-z0-9+/]{200,}={0,2}";
// A fenced json block; group 1 is its body, the shortest text up to the next three backticks.
// The word boundary keeps tags such as jsonc or json5 out. minify_json_fences finds the same
// matches by a forward scan, so a line of many openings without a line break costs linear time,
// not quadratic; the pattern engine (JSON_FENCE_OPEN_RE) only judges a non-ASCII character after
// "json".
inline constexpr std::string_view JSON_FENCE_RE = "(?is)```json\\b[^\\r\\n]*\\r?\\n(.*?)```";
// The opening of JSON_FENCE_RE, up to its word boundary.
inline constexpr std::string_view JSON_FENCE_OPEN_RE = "(?i)```json\\b";

// Compiled patterns, built once per process on first use and read-only afterwards.
const text::Regex& data_uri_re();
const text::Regex& base64_blob_re();
const text::Regex& json_fence_re();
const text::Regex& json_fence_open_re();

// The longest stretch scanned for the end of one embedded JSON candidate, and the least scanning
// budget of one text.
inline constexpr std::size_t EMBEDDED_JSON_WINDOW = 262144;

// The "hygiene" stage: a text that is one JSON document becomes its compact form (after the
// optional base64 elision, Unicode clean-up and rounding of its string values and numbers); in
// any other text the optional base64 elision and Unicode clean-up run, then JSON in fenced json
// blocks and JSON embedded in prose is compacted, except in source code and diffs (as the
// text-kind test tells them), whose JSON stays as written. A text is written back only when it
// changed.
//
// JSON that repeats a member name in some object counts as not JSON here: compacting it through
// the reader would drop all but the last value, so it is left as written.
class HygieneStage final : public Stage {
 public:
  HygieneStage() = default;
  HygieneStage(std::optional<std::uint32_t> sig_figs_, bool strip_base64_, bool normalize_unicode_)
      : sig_figs(sig_figs_), strip_base64(strip_base64_), normalize_unicode(normalize_unicode_) {}

  // nullptr when the configuration turns the stage off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "hygiene"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  // Rewrites the editable texts in place. Always succeeds: the compact writer cannot fail.
  // `extras` is not touched.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  // The cleaned form of one text (the text itself when nothing applies).
  std::string clean_text(std::string_view text) const;
  // The same, or nothing when no step changes the text (so that it is not copied).
  std::optional<std::string> cleaned_text(std::string_view text) const;

  // Significant figures for non-integer numbers of JSON texts; absent: no rounding.
  std::optional<std::uint32_t> sig_figs;
  bool strip_base64 = false;
  bool normalize_unicode = false;
};

// The steps of the stage, each over plain data.
namespace hygiene {

// Every DATA_URI_RE match, then every BASE64_BLOB_RE match of the result, replaced by
// "[base64 elided: N chars]" with N the match's byte length.
std::string elide_base64(std::string_view text);
// Drops U+FEFF, U+2060, U+200B and U+00AD, turns U+00A0, U+2007, U+2009, U+200A and U+202F into
// a space, then applies NFKC to all but superscripts, subscripts and fractions (Decomposition_Type
// super, sub, fraction) and U+2026 HORIZONTAL ELLIPSIS, which stay as written.
std::string clean_unicode(std::string_view text);

// elide_base64, respectively clean_unicode, on every string value inside `value`; object keys,
// numbers, booleans and null stay.
void elide_base64_json(json::Value& value);
void clean_json_strings(json::Value& value);

// The new text of one JSON number rounded to n significant figures, or absent when the number
// keeps its text (an integer text, a text that is no finite double, or a rounding that overflows).
std::optional<std::string> round_number_text(std::string_view number, std::uint32_t n);
// round_number_text on every number inside `value`.
void round_sig_figs(json::Value& value, std::uint32_t n);
// The shortest text that reads back as x: plain with a decimal point for decimal exponents -5 to
// 15 ("100.0", "0.000123"), otherwise "d.ddde+X" / "d.ddde-X"; zero is "0.0" or "-0.0".
std::string shortest_number_text(double x);

// The compact form of a JSON snippet (trimmed of White_Space first) when it is strictly shorter
// than the untrimmed snippet; absent when it is not JSON, repeats a member name, or is no shorter.
std::optional<std::string> minify_json_snippet(std::string_view snippet);
// Every JSON_FENCE_RE match whose body minifies becomes "```json\n<compact>\n```".
std::string minify_json_fences(std::string_view text);
// One left-to-right scan that compacts JSON objects and arrays embedded in prose, skipping fenced
// blocks; failed candidates and failed searches spend a budget of max(size, window) bytes.
std::string minify_embedded_json(std::string_view text);

}  // namespace hygiene
}  // namespace quobrel
