/*
 * Decides whether a request body is a conversation's first turn. It is not when the history holds
 * a tool call in any of four shapes, or when some message list has two or more entries whose role
 * is not "system".
 */
#include "stages/shared/first_turn.h"

#include <algorithm>

#include "json/pointer.h"

namespace quobrel {

namespace {

bool is_string(const json::Value* v) {
  return v != nullptr && v->is_string();
}

bool has_tool_call(const json::Value& entry) {
  const json::Object* o = entry.if_object();
  if (o == nullptr) return false;
  // The tool-call shapes: a "function_call" entry with a string name, a tool_calls element with a
  // string /function/name, a "tool_use" content block with a string name, or a part with a string
  // /functionCall/name.
  if (const json::Value* type = o->find("type"); type && type->is_string() &&
                                                 type->as_string() == "function_call" &&
                                                 is_string(o->find("name")))
    return true;
  if (const json::Value* calls = o->find("tool_calls"); calls && calls->is_array())
    for (const json::Value& call : calls->as_array())
      if (is_string(json::pointer_get(call, "/function/name"))) return true;
  if (const json::Value* content = o->find("content"); content && content->is_array())
    for (const json::Value& block : content->as_array()) {
      const json::Value* type = block.get("type");
      if (type && type->is_string() && type->as_string() == "tool_use" &&
          is_string(block.get("name")))
        return true;
    }
  if (const json::Value* parts = o->find("parts"); parts && parts->is_array())
    for (const json::Value& part : parts->as_array())
      if (is_string(json::pointer_get(part, "/functionCall/name"))) return true;
  return false;
}

}  // namespace

bool is_first_turn(const StageContext& context) {
  const json::Value& body = context.body;
  // The history is the first of these members that exists, whatever it holds.
  for (std::string_view key : {"messages", "contents", "input"}) {
    const json::Value* history = body.get(key);
    if (history == nullptr) continue;
    if (const json::Array* entries = history->if_array())
      for (const json::Value& entry : *entries)
        if (has_tool_call(entry)) return false;
    // Stops at the first member found even when it is not an array, so a later list is not scanned
    // for tool calls.
    break;
  }
  // With no object body there are no lists to count, so this is treated as a first turn.
  if (!body.is_object()) return true;
  std::size_t largest = 0;
  for (std::string_view key : {"messages", "input", "contents"}) {
    const json::Value* list = body.get(key);
    if (list == nullptr || !list->is_array()) continue;
    std::size_t count = 0;
    for (const json::Value& entry : list->as_array()) {
      const json::Value* role = entry.get("role");
      // Anything without a string role of "system" counts, so system plus user gives 1, but user
      // plus assistant gives 2.
      if (!(role && role->is_string() && role->as_string() == "system")) ++count;
    }
    largest = std::max(largest, count);
  }
  // The largest count over all three lists decides, so the order of the keys does not change the
  // result.
  return largest < 2;
}

}  // namespace quobrel
