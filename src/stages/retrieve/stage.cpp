#include "stages/retrieve/stage.h"

#include <array>
#include <utility>

#include "json/parse.h"
#include "json/pointer.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "stages/shared/fenced_blocks.h"
#include "stages/shared/text_kind.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

const std::string* string_at(const json::Value& body, std::string_view pointer) {
  const json::Value* value = json::pointer_get(body, pointer);
  return value ? value->if_string() : nullptr;
}

// --- Protected blocks ---

// The names a block opens and closes with, in the pattern's order of alternatives.
constexpr std::array<std::string_view, 4> PLAIN_NAMES = {"system-reminder", "system",
                                                         "instructions", "directive"};

// Matches `name` at text[pos] without regard to case, as Unicode simple case folding does for
// these ASCII names (an 's' also matches U+017F LATIN SMALL LETTER LONG S). The end, or npos.
std::size_t match_name(std::string_view text, std::size_t pos, std::string_view name) {
  for (char c : name) {
    if (pos >= text.size()) return std::string_view::npos;
    const char t = text[pos];
    const bool letter = (c >= 'a' && c <= 'z');
    if (t == c || (letter && t == c - 'a' + 'A')) {
      ++pos;
    } else if (c == 's' && text.substr(pos, 2) == "\xC5\xBF") {
      pos += 2;
    } else {
      return std::string_view::npos;
    }
  }
  return pos;
}

// Each way a tag name can run from pos: the ends of the names that match there, in pattern order
// (at most a few).
std::vector<std::size_t> name_ends(std::string_view text, std::size_t pos) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::size_t end = match_name(text, pos, PLAIN_NAMES[i]); end != std::string_view::npos)
      ends.push_back(end);
  if (std::size_t end = match_name(text, pos, "important"); end != std::string_view::npos) {
    // important[_-]?instructions: with the separator first, then without.
    if (end < text.size() && (text[end] == '_' || text[end] == '-'))
      if (std::size_t e = match_name(text, end + 1, "instructions"); e != std::string_view::npos)
        ends.push_back(e);
    if (std::size_t e = match_name(text, end, "instructions"); e != std::string_view::npos)
      ends.push_back(e);
  }
  if (std::size_t end = match_name(text, pos, PLAIN_NAMES[3]); end != std::string_view::npos)
    ends.push_back(end);
  return ends;
}

const text::Regex& word_char_re() {
  static const text::Regex re = text::Regex::must(R"(\A\w)");
  return re;
}

// Whether a word boundary follows a name ending at pos (the name ends in a word character).
Result<bool> boundary_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  std::size_t next = pos;
  text::decode_utf8(text, next);
  Result<bool> word = word_char_re().is_match(text.substr(pos, next - pos));
  if (!word) return std::move(word).error();
  return !word.value();
}

// Whether an opening tag of a protected name starts at text[lt] == '<'.
Result<bool> opens_block(std::string_view text, std::size_t lt) {
  for (std::size_t end : name_ends(text, lt + 1)) {
    Result<bool> boundary = boundary_after(text, end);
    if (!boundary) return boundary;
    if (boundary.value()) return true;
  }
  return false;
}

// The end of the first closing tag at or after `from`, or npos.
std::size_t find_closing(std::string_view text, std::size_t from) {
  for (std::size_t lt = text.find("</", from); lt != std::string_view::npos;
       lt = text.find("</", lt + 1)) {
    for (std::size_t end : name_ends(text, lt + 2))
      if (end < text.size() && text[end] == '>') return end + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::unique_ptr<Stage> RetrieveStage::build(const DenseConfig& config) {
  if (!config.retrieve) return nullptr;
  RetrieveSettings settings;
  settings.keep_ratio = config.retrieve_keep_ratio;
  settings.min_segment_chars = config.retrieve_min_segment_chars;
  settings.mmr_lambda = config.retrieve_mmr_lambda;
  settings.reorder = config.retrieve_reorder;
  settings.mmr = config.retrieve_mmr;
  settings.sentence = config.retrieve_sentence;
  return std::make_unique<RetrieveStage>(settings);
}

std::vector<SpanInfo> span_table(const StageContext& context, const ProviderAdapter& adapter) {
  std::vector<SpanInfo> spans;
  for (std::string& pointer : editable_slots(context, adapter)) {
    SpanInfo span;
    span.message_index = message_index_of_pointer(pointer);
    span.role = adapter.role_at(context, pointer);
    if (const std::string* text = string_at(context.body, pointer))
      span.chars = text::count_code_points(*text);
    span.tool_result = is_tool_result_pointer(context.body, pointer);
    span.pointer = std::move(pointer);
    spans.push_back(std::move(span));
  }
  return spans;
}

std::optional<std::uint64_t> query_message(std::span<const SpanInfo> spans) {
  std::optional<std::uint64_t> query;
  for (const SpanInfo& span : spans)
    if (span.role == Role::User && !span.tool_result && span.message_index &&
        (!query || *span.message_index > *query))
      query = span.message_index;
  return query;
}

bool is_query_text(const SpanInfo& span, std::optional<std::uint64_t> query) {
  return query && span.message_index && *span.message_index == *query && !span.tool_result;
}

namespace {

// User, Assistant and Tool texts can be compressed; System texts and texts in no message never.
bool compressible_role(Role role) {
  return static_cast<std::int8_t>(role) > 0;
}

}  // namespace

std::vector<bool> skip_flags(std::span<const SpanInfo> spans, std::optional<std::uint64_t> query,
                             std::uint64_t min_chars) {
  bool other_candidate = false;
  for (const SpanInfo& span : spans)
    if (span.chars >= min_chars && compressible_role(span.role) && !is_query_text(span, query))
      other_candidate = true;
  std::vector<bool> skip;
  skip.reserve(spans.size());
  for (const SpanInfo& span : spans)
    skip.push_back(!compressible_role(span.role) ||
                   (is_query_text(span, query) && other_candidate));
  return skip;
}

std::vector<std::string> retrieve_query_terms(const json::Value& body,
                                              std::span<const SpanInfo> spans,
                                              std::optional<std::uint64_t> query,
                                              std::uint64_t min_chars) {
  return lower_words(retrieve_query_text(body, spans, query, min_chars));
}

std::string retrieve_query_text(const json::Value& body, std::span<const SpanInfo> spans,
                                std::optional<std::uint64_t> query, std::uint64_t min_chars) {
  std::string joined;
  bool first = true;
  for (const SpanInfo& span : spans) {
    if (!is_query_text(span, query) && span.chars >= min_chars) continue;
    const std::string* text = string_at(body, span.pointer);
    if (text == nullptr) continue;
    if (!first) joined += ' ';
    joined += *text;
    first = false;
  }
  return joined;
}

bool is_json_container(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // Only an object or an array counts, so nothing else needs parsing.
  if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return false;
  Result<json::Value> value = json::parse(trimmed);
  if (value) return value.value().is_object() || value.value().is_array();
  // Nesting deeper than the reader goes may still be one JSON document: such a text is left
  // alone rather than cut up as prose.
  return value.error().message().starts_with("recursion limit exceeded");
}

bool keeps_as_written(std::string_view text) {
  TextKindQuery query(text);
  const std::optional<TextKind> known = query.known();
  if (!known) {
    // The kind itself is not taken: most texts asked here are rewritten and never asked about
    // again, and the rules below need less than the structured-text rule. A delimited table is
    // structured text whatever else the structured-text rule finds.
    if (query.json_or_diff()) return true;
    return query.looks_like_code() || query.looks_like_log() || query.consistent_delimiters();
  }
  switch (*known) {
    case TextKind::Json:
    case TextKind::Diff:
    case TextKind::Code:
    case TextKind::Log:
      return true;
    case TextKind::Structured:
      // Other structured texts (key/value listings, symbol-heavy prose) still read as lines of
      // prose; the rows of a table do not.
      return query.consistent_delimiters();
    case TextKind::Prose:
      // The delimiter rule is one of the structured-text rules, so prose never passes it.
      return false;
  }
  return true;
}

Result<std::vector<text::Span>> protected_blocks(std::string_view text) {
  // The pattern's lazy stretch makes a backtracking engine rescan to the end of the text from
  // every opening tag that never closes. Forward searches give the same blocks: once an opening
  // tag finds no '>' or no closing tag after it, no later opening tag can find one either.
  std::vector<text::Span> blocks;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    Result<bool> opens = opens_block(text, lt);
    if (!opens) return std::move(opens).error();
    if (!opens.value()) {
      pos = lt + 1;
      continue;
    }
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    const std::size_t end = find_closing(text, gt + 1);
    if (end == std::string_view::npos) break;
    blocks.push_back({lt, end});
    pos = end;
  }
  return blocks;
}

bool compress_piece(std::string_view piece, const QueryTerms& query_terms,
                    const RetrieveSettings& settings, std::string& out) {
  // A piece is judged on its own too: code or a log between two tag blocks of a prose text.
  if (piece.size() >= settings.min_segment_chars && !keeps_as_written(piece)) {
    if (std::optional<std::string> compressed = compress_span(piece, query_terms, settings)) {
      // Units come back trimmed; the line breaks that set the piece off from its neighbouring
      // blocks stay where they were.
      const std::string_view body = text::trim(piece);
      const std::size_t lead = body.empty() ? piece.size() : body.data() - piece.data();
      out.append(piece.substr(0, lead));
      out += *compressed;
      if (!body.empty()) out.append(piece.substr(lead + body.size()));
      return true;
    }
  }
  out.append(piece);
  return false;
}

std::vector<text::Span> blocks_around_fences(std::span<const text::Span> blocks,
                                             std::string_view text) {
  const std::vector<FencedBlock> fences = fenced_blocks(text);
  std::vector<text::Span> out;
  out.reserve(blocks.size());
  std::size_t f = 0;
  for (text::Span block : blocks) {
    if (!out.empty() && block.begin < out.back().end) continue;
    while (f < fences.size() && fences[f].end <= block.begin)
      ++f;
    // A tag inside a fenced block is part of the block's text, which is kept whole anyway.
    if (f < fences.size() && fences[f].begin <= block.begin) continue;
    // A tag block that ends inside a fenced block takes the rest of that block with it.
    for (std::size_t g = f; g < fences.size() && fences[g].begin < block.end; ++g)
      if (block.end < fences[g].end) block.end = fences[g].end;
    out.push_back(block);
  }
  return out;
}

std::optional<std::string> compress_text(std::string_view text, const QueryTerms& query_terms,
                                         const RetrieveSettings& settings) {
  // The kind test first: a JSON document is known by it, and the other test would parse it whole.
  if (keeps_as_written(text) || is_json_container(text)) return std::nullopt;
  Result<std::vector<text::Span>> found = protected_blocks(text);
  // Blocks that cannot be told apart from prose are not risked.
  if (!found) return std::nullopt;
  if (found.value().empty()) return compress_span(text, query_terms, settings);
  // The pieces between blocks are compressed apart, so no piece may begin or end inside a fenced
  // block: the fence would be cut in two.
  const std::vector<text::Span> blocks = blocks_around_fences(found.value(), text);
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  std::size_t pos = 0;
  for (const text::Span& block : blocks) {
    changed =
        compress_piece(text.substr(pos, block.begin - pos), query_terms, settings, out) || changed;
    out.append(text.substr(block.begin, block.size()));
    pos = block.end;
  }
  changed = compress_piece(text.substr(pos), query_terms, settings, out) || changed;
  if (!changed) return std::nullopt;
  return out;
}

Status RetrieveStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  const std::vector<SpanInfo> spans = span_table(context, adapter);
  const std::optional<std::uint64_t> query = query_message(spans);
  const std::vector<bool> skip = skip_flags(spans, query, settings.min_segment_chars);
  const QueryTerms terms = QueryTerms::of_text(
      retrieve_query_text(context.body, spans, query, settings.min_segment_chars));

  for (std::size_t i = 0; i < spans.size(); ++i) {
    const SpanInfo& span = spans[i];
    if (skip[i] || span.chars < settings.min_segment_chars) continue;
    json::Value* value = json::pointer_get(context.body, span.pointer);
    const std::string* current = value ? std::as_const(*value).if_string() : nullptr;
    if (current == nullptr) continue;
    // The result is a new string, so the text is read in place rather than copied.
    if (std::optional<std::string> result = compress_text(*current, terms, settings))
      *value = json::Value(std::move(*result));
  }
  return ok_status();
}

}  // namespace quobrel
