#include "stages/toolout/toolout.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "json/pointer.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "stages/shared/line_patterns.h"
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

std::optional<std::string> condense(const ToolOutStage& stage, OutputKind kind,
                                    std::string_view text, const ContextTerms& context_terms) {
  switch (kind) {
    case OutputKind::Log:
      return condense_log(stage, text, context_terms);
    case OutputKind::Diff:
      return condense_diff(stage, text, context_terms);
    case OutputKind::Grep:
      return condense_grep(stage, text, context_terms);
    case OutputKind::Plain:
      return condense_plain(stage, text, context_terms);
  }
  return std::nullopt;
}

// The request's texts for the shape test, as the request brought them. A text whose line count
// no condensable text shares cannot share its shape (a shape fixes the number of lines), so it
// is left out: the answer for the condensable texts is the same and large unrelated texts are
// not templated.
std::vector<ShapeText> shape_texts(const StageContext& context, const ProviderAdapter& adapter,
                                   const std::vector<std::string>& pointers,
                                   const std::vector<std::size_t>& lines, std::uint64_t min_lines) {
  // Views into `pointers`, which outlive the result.
  std::unordered_set<std::string_view, SeededHash, std::equal_to<>> editable;
  std::set<std::size_t> wanted_counts;
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    editable.insert(pointers[i]);
    if (lines[i] < min_lines) continue;
    const json::Value* value = json::pointer_get(context.body, pointers[i]);
    if (value != nullptr && value->is_string())
      wanted_counts.insert(line_count(value->as_string()));
  }
  std::vector<ShapeText> texts;
  if (wanted_counts.empty()) return texts;
  for (const std::string& pointer : adapter.text_pointers(context)) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    if (value == nullptr || !value->is_string()) continue;
    const std::string& text = value->as_string();
    if (!wanted_counts.contains(line_count(text))) continue;
    // The adapter's pointers are temporaries; an editable one is named by its copy in `pointers`.
    auto it = editable.find(std::string_view(pointer));
    const bool is_editable = it != editable.end();
    texts.push_back(ShapeText{is_editable ? *it : std::string_view(), text, is_editable});
  }
  return texts;
}

}  // namespace

ContextTerms context_terms(std::span<const NormalizedSpan> spans, std::uint64_t min_lines) {
  ContextTerms terms;
  for (const NormalizedSpan& span : spans) {
    if (!span.text || line_count(*span.text) >= min_lines) continue;
    for (std::string& word : lower_words(*span.text))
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
  std::vector<NormalizedSpan> spans(pointers.size());
  // Line counts of the cleaned texts; 0 for a slot without text, which is never condensed.
  std::vector<std::size_t> lines(pointers.size(), 0);
  for (std::size_t i = 0; i < pointers.size(); ++i) {
    const json::Value* value = json::pointer_get(context.body, pointers[i]);
    if (value == nullptr || !value->is_string()) continue;
    spans[i] = clean(value->as_string());
    lines[i] = line_count(*spans[i].text);
  }

  // Everything the texts lend each other is settled before the first write-back.
  const ContextTerms terms = context_terms(spans, min_lines);
  const PointerSet repeated =
      repeated_shapes(shape_texts(context, adapter, pointers, lines, min_lines));

  for (std::size_t i = 0; i < pointers.size(); ++i) {
    NormalizedSpan& span = spans[i];
    if (!span.text) continue;
    std::optional<std::string> result;
    if (lines[i] >= min_lines && !repeated.contains(pointers[i])) {
      // A kind that cannot be told (an engine error) leaves the text only cleaned.
      auto kind = detect_kind(*span.text);
      if (kind) result = condense(*this, *kind, *span.text, terms);
    }
    if (result) {
      json::pointer_replace(context.body, pointers[i], json::Value(std::move(*result)));
    } else if (span.changed) {
      json::pointer_replace(context.body, pointers[i], json::Value(std::move(*span.text)));
    }
  }
  return ok_status();
}

}  // namespace quobrel
