/*
 * Finds the user message that holds a request's question, using only the adapter's text pointers
 * and roles, so the same logic serves every body shape. anchor_turn makes one pass over the
 * pointers and tracks two indices: the latest user message, and the latest user message reached
 * through a text that is not a tool result. It prefers the second.
 */
#include "provider/anchor_turn.h"

#include <vector>

#include "request/request_text.h"

namespace quobrel {

std::optional<std::uint64_t> last_user_turn_index(const StageContext& context,
                                                  const ProviderAdapter& adapter) {
  std::optional<std::uint64_t> last;
  for (const std::string& pointer : adapter.text_pointers(context)) {
    if (adapter.role_at(context, pointer) != Role::User) continue;
    const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
    if (index && (!last || *index > *last)) last = index;
  }
  return last;
}

bool AnchorTurn::contains(const json::Value& body, std::string_view pointer) const {
  const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
  // With no anchor message, only texts that lie outside every message belong to the turn.
  if (!message) return !index;
  if (index != message) return false;
  return !without_tool_results || !is_tool_result_pointer(body, pointer);
}

AnchorTurn anchor_turn(const StageContext& context, const ProviderAdapter& adapter,
                       std::span<const std::string> pointers) {
  std::optional<std::uint64_t> last;
  std::optional<std::uint64_t> question;
  for (const std::string& pointer : pointers) {
    const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
    if (!index) continue;
    const bool later_than_last = !last || *index > *last;
    const bool later_than_question = !question || *index > *question;
    // Pointers that cannot raise either index are dropped before their role is looked up.
    if (!later_than_last && !later_than_question) continue;
    if (adapter.role_at(context, pointer) != Role::User) continue;
    if (later_than_last) last = index;
    // A message whose user texts are all tool results raises last but not question.
    if (later_than_question && !is_tool_result_pointer(context.body, pointer)) question = index;
  }
  if (question) return AnchorTurn{question, true};
  return AnchorTurn{last, false};
}

AnchorTurn anchor_turn(const StageContext& context, const ProviderAdapter& adapter) {
  const std::vector<std::string> pointers = adapter.text_pointers(context);
  return anchor_turn(context, adapter, pointers);
}

}  // namespace quobrel
