#include "pipeline/slots.h"

#include <utility>

#include "json/pointer.h"
#include "pipeline/accounting.h"

namespace quobrel {

std::vector<std::string> editable_slots(const StageContext& context,
                                        const ProviderAdapter& adapter) {
  const PointerSet frozen = frozen_pointers(context, adapter);
  std::vector<std::string> kept;
  for (std::string& pointer : adapter.text_pointers(context)) {
    if (frozen.contains(pointer)) continue;
    if (pointer.starts_with("/system") || pointer.starts_with("/instructions")) continue;
    if (adapter.role_at(context, pointer) == Role::System) continue;
    kept.push_back(std::move(pointer));
  }
  return kept;
}

std::optional<TextSlot> next_text_slot(std::span<std::string>& remaining,
                                       const StageContext& context) {
  while (!remaining.empty()) {
    std::string& pointer = remaining.front();
    remaining = remaining.subspan(1);
    const json::Value* value = json::pointer_get(context.body, pointer);
    if (const std::string* text = value ? value->if_string() : nullptr)
      return TextSlot{std::move(pointer), *text};
  }
  return std::nullopt;
}

}  // namespace quobrel
