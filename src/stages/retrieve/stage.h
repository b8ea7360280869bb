#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "json/value.h"
#include "pipeline/stage.h"
#include "request/role.h"
#include "stages/retrieve/span.h"
#include "text/regex.h"

// The "retrieve" stage: shortens the long prose texts of a request to what bears on the latest
// user turn, keeping protected tag blocks word for word.
namespace quobrel {

class RetrieveStage final : public Stage {
 public:
  explicit RetrieveStage(RetrieveSettings settings_value = {}) : settings(settings_value) {}
  // The stage the configuration asks for; nullptr when `retrieve` is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "retrieve"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; `extras` is not touched.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  RetrieveSettings settings;
};

// One editable text of the request.
struct SpanInfo {
  std::optional<std::uint64_t> message_index;
  std::string pointer;
  // Code points of the string at the pointer; 0 when it names no string.
  std::uint64_t chars = 0;
  // The text lies in a tool-result block (Anthropic "tool_result", Google "functionResponse").
  bool tool_result = false;
  Role role = Role::None;

  friend bool operator==(const SpanInfo&, const SpanInfo&) = default;
};

// The span of every editable text, in editable-slot order.
std::vector<SpanInfo> span_table(const StageContext& context, const ProviderAdapter& adapter);
// The latest user message that is not a tool result.
std::optional<std::uint64_t> query_message(std::span<const SpanInfo> spans);
// Whether a span is a text of the query message outside tool results.
bool is_query_text(const SpanInfo& span, std::optional<std::uint64_t> query);
// Per span, whether it stays untouched whatever its length: system texts, texts outside any
// message, and the query message's own texts unless nothing else could be compressed.
std::vector<bool> skip_flags(std::span<const SpanInfo> spans, std::optional<std::uint64_t> query,
                             std::uint64_t min_chars);
// The query message's texts and every short text, in span order, joined by single spaces.
std::string retrieve_query_text(const json::Value& body, std::span<const SpanInfo> spans,
                                std::optional<std::uint64_t> query, std::uint64_t min_chars);
// The lower-cased words of that text.
std::vector<std::string> retrieve_query_terms(const json::Value& body,
                                              std::span<const SpanInfo> spans,
                                              std::optional<std::uint64_t> query,
                                              std::uint64_t min_chars);

// Whether a text, trimmed, is one complete JSON object or array.
bool is_json_container(std::string_view text);
// Whether a text is to stay exactly as written whatever its length: a JSON document, a diff,
// source code, a log or a delimited table, which sentence and segment cuts would corrupt (lines
// split and trimmed, hunks and rows dropped).
bool keeps_as_written(std::string_view text);

// Protected blocks: an opening tag of one of five names (any attributes, any case) up to the
// first closing tag of any of the five names. The library finds them with protected_blocks,
// which gives the matches of this pattern in linear time.
inline constexpr std::string_view PROTECTED_BLOCK_RE =
    "(?is)<(?:system-reminder|system|instructions|important[_-]?instructions|directive)\\b[^>]*>."
    "*?</(?:system-reminder|system|instructions|important[_-]?instructions|directive)>";
// The non-overlapping blocks, left to right, as byte ranges. An error only when a character
// class cannot be evaluated.
Result<std::vector<text::Span>> protected_blocks(std::string_view text);

// The protected blocks of a text with its fenced code blocks kept whole: a block that begins inside
// a fenced block is dropped (the fenced block is kept whole anyway), and one that ends inside a
// fenced block is stretched to that block's end. Ordered, not overlapping.
std::vector<text::Span> blocks_around_fences(std::span<const text::Span> blocks,
                                             std::string_view text);

// Appends the piece to out, compressed when it is at least min_segment_chars bytes long, is not to
// be kept as written, and span compression changes it (White_Space at its ends kept around the
// compressed text); says whether it was compressed.
bool compress_piece(std::string_view piece, const QueryTerms& query_terms,
                    const RetrieveSettings& settings, std::string& out);
// The new text of one long span, or nothing to leave it alone: texts to keep as written stay,
// protected blocks are copied and the pieces between them compressed.
std::optional<std::string> compress_text(std::string_view text, const QueryTerms& query_terms,
                                         const RetrieveSettings& settings);

}  // namespace quobrel
