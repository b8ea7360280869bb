/*
 * Picks a preset name from the request's shape, testing in a fixed order: a non-empty tools array
 * wins, then a code fence in any request text, then a conversation of two or more entries that
 * holds a long text, with "aggressive" as the fallback. One pass over the texts sets both text
 * flags.
 */
#include "pipeline/auto_preset.h"

#include <optional>

#include "pipeline/slots.h"
#include "text/unicode.h"

namespace quobrel {

std::string_view choose_auto_preset(const StageContext& context, const ProviderAdapter& adapter) {
  const json::Value& body = context.body;
  if (const json::Value* tools = body.get("tools")) {
    const json::Array* list = tools->if_array();
    if (list != nullptr && !list->empty()) return "agent";
  }

  bool has_fence = false;
  bool has_long_text = false;
  for_each_request_text(context, adapter, [&](const std::string&, const std::string& text) {
    // Once a fence is found the verdict is "code", so the remaining texts are passed over without
    // work.
    if (has_fence) return;
    if (text.find("```") != std::string::npos) {
      has_fence = true;
      return;
    }
    if (!has_long_text) {
      // Byte length bounds the code-point count from above, so short texts skip the count.
      has_long_text = text.size() >= AUTO_RAG_MIN_CODE_POINTS &&
                      text::count_code_points(text) >= AUTO_RAG_MIN_CODE_POINTS;
    }
  });
  if (has_fence) return "code";

  std::optional<std::size_t> entries;
  static constexpr std::string_view CONVERSATION_KEYS[] = {"messages", "input", "contents"};
  for (std::string_view key : CONVERSATION_KEYS) {
    const json::Value* member = body.get(key);
    const json::Array* list = member ? member->if_array() : nullptr;
    // The longest conversation array counts. For example, messages of 1 entry and contents of 3
    // give 3.
    if (list != nullptr && (!entries || list->size() > *entries)) entries = list->size();
  }
  if (entries && *entries >= 2 && has_long_text) return "rag";
  return "aggressive";
}

}  // namespace quobrel
