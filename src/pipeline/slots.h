#pragma once

// The walks over a request's texts that stages share: which texts a stage may rewrite, the
// texts of the whole request, and the request's model.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/pointer.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "request/role.h"
#include "request/stage_context.h"

namespace quobrel {

// One editable text: its pointer and an owned copy of the string it names.
struct TextSlot {
  std::string pointer;
  std::string text;

  friend bool operator==(const TextSlot&, const TextSlot&) = default;
};

// The text pointers a stage may rewrite, in text-pointer order: every pointer of the adapter
// except those in the frozen prompt-cache prefix, those under "/system..." or "/instructions..."
// (a plain prefix test), and those whose message has the System role.
std::vector<std::string> editable_slots(const StageContext& context,
                                        const ProviderAdapter& adapter);

// One step of the walk over `remaining`: consumes pointers from its front until one names a
// string in the body and returns it (the pointer moved out) with a copy of the string; absent
// once the pointers are used up. Typical use:
//
//   std::vector<std::string> pointers = editable_slots(context, adapter);
//   std::span<std::string> rest(pointers);
//   while (std::optional<TextSlot> slot = next_text_slot(rest, context)) { ... }
std::optional<TextSlot> next_text_slot(std::span<std::string>& remaining,
                                       const StageContext& context);

// Calls visit(pointer, text) for every text of the adapter's text pointers that names a string in
// the body, in text-pointer order; `text` refers into the body, so nothing is copied.
template <typename Visit>
void for_each_request_text(const StageContext& context, const ProviderAdapter& adapter,
                           Visit&& visit) {
  for (std::string& pointer : adapter.text_pointers(context)) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    if (const std::string* text = value ? value->if_string() : nullptr) visit(pointer, *text);
  }
}

// The texts for_each_request_text visits, each with a copy of its string; with `role`, only the
// texts whose message has that role.
std::vector<TextSlot> request_texts(const StageContext& context, const ProviderAdapter& adapter,
                                    std::optional<Role> role = std::nullopt);

// Calls `rewrite` on every editable text (editable_slots, in order) and writes a returned string
// back only when it differs from the text; absent leaves the text alone. Returns how many texts
// changed.
std::size_t rewrite_editable_texts(
    StageContext& context, const ProviderAdapter& adapter,
    const std::function<std::optional<std::string>(std::string_view text)>& rewrite);

// The body's "model" member when it is a string; absent otherwise (model_hint is not consulted).
std::optional<std::string> request_model(const StageContext& context);

}  // namespace quobrel
