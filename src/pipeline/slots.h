#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pipeline/stage.h"
#include "provider/adapter.h"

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

}  // namespace quobrel
