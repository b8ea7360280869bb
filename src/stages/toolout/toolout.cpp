#include "stages/toolout/toolout.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/pointer.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/text_kind.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/detect.h"
#include "stages/toolout/diff.h"
#include "stages/toolout/normalize.h"
#include "stages/toolout/shapes.h"

namespace quobrel {
namespace {

// Cleaning that fails (an engine error) leaves the text as it was; it can still be condensed.
NormalizedSpan clean(const std::string& text) {
  auto span = normalize_output(text);
  if (span) return std::move(*span);
  return NormalizedSpan{text, false};
}

// The condensed text, or nothing to leave the text as cleaning left it. A JSON document is left
// whole for the JSON stages (condensed as lines it would lose its brackets' partners and its
// data); source code that is no search result is only line-selected.
std::optional<std::string> condense(const ToolOutStage& stage, std::string_view text,
                                    const ContextTerms& context_terms) {
  // A kind that cannot be told (an engine error) leaves the text only cleaned.
  auto read = read_kind(text);
  if (!read || !*read) return std::nullopt;
  switch ((*read)->kind) {
    case OutputKind::Log:
      return condense_log(stage, text, context_terms);
    case OutputKind::Diff:
      return condense_diff(stage, text, context_terms);
    case OutputKind::Grep:
      return condense_grep(stage, text, context_terms);
    case OutputKind::Plain:
      if ((*read)->code) return condense_code(stage, text, context_terms);
      return condense_plain(stage, text, context_terms);
  }
  return std::nullopt;
}

// The request's texts for the shape test, as the request brought them. A shape fixes the number
// of lines, so only texts that share their line count with another text and with a condensable
// one can matter; the others are left out: the answer for the condensable texts is the same,
// and a request with one long tool output templates nothing. Cleaning never adds lines, so a
// text with fewer than `min_lines` lines as it came cannot share a condensable text's shape.
// `condensable[i]`: the cleaned text at `pointers[i]` has at least `min_lines` lines.
std::vector<ShapeText> shape_texts(const StageContext& context, const ProviderAdapter& adapter,
                                   const std::vector<std::string>& pointers,
                                   const std::vector<bool>& condensable, std::uint64_t min_lines) {
  std::vector<ShapeText> texts;
  if (std::find(condensable.begin(), condensable.end(), true) == condensable.end()) return texts;
  // Editable pointer -> its index; the views point into `pointers`, which outlive the result.
  std::unordered_map<std::string_view, std::size_t, SeededHash, std::equal_to<>> editable;
  for (std::size_t i = 0; i < pointers.size(); ++i)
    editable.emplace(pointers[i], i);
  struct Long {
    ShapeText text;
    bool condensable = false;
    std::size_t lines = 0;
  };
  std::vector<Long> long_texts;
  for (const std::string& pointer : adapter.text_pointers(context)) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    if (value == nullptr || !value->is_string()) continue;
    const std::string& text = value->as_string();
    if (!has_at_least_lines(text, min_lines)) continue;
    // The adapter's pointers are temporaries; an editable one is named by its copy in `pointers`.
    auto it = editable.find(std::string_view(pointer));
    const bool is_editable = it != editable.end();
    long_texts.push_back(
        Long{ShapeText{is_editable ? it->first : std::string_view(), text, is_editable},
             is_editable && condensable[it->second]});
  }
  if (long_texts.size() < 2) return texts;
  std::set<std::size_t> wanted_counts;
  for (Long& item : long_texts) {
    item.lines = line_count(item.text.text);
    if (item.condensable) wanted_counts.insert(item.lines);
  }
  std::map<std::size_t, std::size_t> texts_per_count;
  for (const Long& item : long_texts)
    if (wanted_counts.contains(item.lines)) ++texts_per_count[item.lines];
  // A text alone with its line count repeats nothing and is repeated by nothing.
  for (const Long& item : long_texts) {
    auto count = texts_per_count.find(item.lines);
    if (count != texts_per_count.end() && count->second >= 2) texts.push_back(item.text);
  }
  return texts;
}

}  // namespace

ContextTerms context_terms(std::span<const NormalizedSpan> spans, std::uint64_t min_lines) {
  std::vector<std::optional<std::string_view>> texts;
  texts.reserve(spans.size());
  for (const NormalizedSpan& span : spans)
    texts.push_back(span.text ? std::optional<std::string_view>(*span.text) : std::nullopt);
  return context_terms_of(texts, min_lines);
}

ContextTerms context_terms_of(std::span<const std::optional<std::string_view>> texts,
                              std::uint64_t min_lines) {
  ContextTerms terms;
  for (const std::optional<std::string_view>& text : texts) {
    // Read no further than the line that makes a text long.
    if (!text || has_at_least_lines(*text, min_lines)) continue;
    for (std::string& word : lower_words(*text))
      terms.insert(std::move(word));
  }
  return terms;
}

ToolOutStage ToolOutStage::from_config(const DenseConfig& config) {
  ToolOutStage stage;
  stage.max_lines = config.toolout_max_lines;
  stage.min_lines = config.toolout_min_lines;
  stage.mode = parse_toolout_mode(config.toolout_mode);
  stage.template_ = config.toolout_template;
  return stage;
}

std::unique_ptr<Stage> ToolOutStage::build(const DenseConfig& config) {
  if (!config.toolout) return nullptr;
  return std::make_unique<ToolOutStage>(from_config(config));
}

Status ToolOutStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  const std::vector<std::string> pointers = editable_slots(context, adapter);
  if (pointers.empty()) return ok_status();
  // Each slot's cleaned text: owned by its span when cleaning changed it, else a view of the
  // body's string (nothing is written back before every text has been read).
  std::vector<NormalizedSpan> spans(pointers.size());
  std::vector<std::optional<std::string_view>> texts(pointers.size());
  // Whether the cleaned text has enough lines to be condensed (only then is it counted in full).
  std::vector<bool> condensable(pointers.size(), false);
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    const json::Value* value = json::pointer_get(context.body, pointers[i]);
    if (value == nullptr || !value->is_string()) continue;
    const std::string& raw = value->as_string();
    if (raw.find('\x1b') == std::string::npos && raw.find('\r') == std::string::npos) {
      texts[i] = raw;  // nothing to clean
    } else {
      spans[i] = clean(raw);
      texts[i] = *spans[i].text;
    }
    condensable[i] = has_at_least_lines(*texts[i], min_lines);
  }

  // Everything the texts lend each other is settled before the first write-back.
  const ContextTerms terms = context_terms_of(texts, min_lines);
  const PointerSet repeated =
      repeated_shapes(shape_texts(context, adapter, pointers, condensable, min_lines));

  for (std::size_t i = 0; i < pointers.size(); ++i) {
    if (!texts[i]) continue;
    std::optional<std::string> result;
    if (condensable[i] && !repeated.contains(pointers[i]))
      result = condense(*this, *texts[i], terms);
    if (result) {
      json::pointer_replace(context.body, pointers[i], json::Value(std::move(*result)));
    } else if (spans[i].changed) {
      json::pointer_replace(context.body, pointers[i], json::Value(std::move(*spans[i].text)));
    }
  }
  return ok_status();
}

}  // namespace quobrel
