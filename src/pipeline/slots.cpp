/*
 * Implements the shared text walks: editable_slots takes the adapter's text pointers and drops
 * frozen, system-prefixed and System-role ones; next_text_slot and rewrite_editable_texts walk
 * those pointers against the body, while request_texts collects every string text through
 * for_each_request_text. rewrite_editable_texts replaces only string values, so the pointer list
 * it computes up front stays valid while it writes.
 */
#include "pipeline/slots.h"

#include <utility>

#include "json/pointer.h"
#include "pipeline/accounting.h"

namespace quobrel {

std::vector<std::string> editable_slots(const StageContext& context,
                                        const ProviderAdapter& adapter) {
  // Computed once, before the loop, so each pointer costs only a set lookup.
  const PointerSet frozen = frozen_pointers(context, adapter);
  std::vector<std::string> kept;
  for (std::string& pointer : adapter.text_pointers(context)) {
    if (frozen.contains(pointer)) continue;
    // A plain prefix test, so a pointer such as "/systemX" is dropped too.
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
    // The span advances before the lookup, so a pointer naming no string is consumed and skipped
    // rather than returned again.
    remaining = remaining.subspan(1);
    const json::Value* value = json::pointer_get(context.body, pointer);
    if (const std::string* text = value ? value->if_string() : nullptr)
      return TextSlot{std::move(pointer), *text};
  }
  return std::nullopt;
}

std::vector<TextSlot> request_texts(const StageContext& context, const ProviderAdapter& adapter,
                                    std::optional<Role> role) {
  std::vector<TextSlot> texts;
  for_each_request_text(context, adapter, [&](std::string& pointer, const std::string& text) {
    if (role && adapter.role_at(context, pointer) != *role) return;
    texts.push_back(TextSlot{std::move(pointer), text});
  });
  return texts;
}

std::size_t rewrite_editable_texts(
    StageContext& context, const ProviderAdapter& adapter,
    const std::function<std::optional<std::string>(std::string_view text)>& rewrite) {
  std::size_t changed = 0;
  for (const std::string& pointer : editable_slots(context, adapter)) {
    json::Value* value = json::pointer_get(context.body, pointer);
    // Read, not written: a text shared with a snapshot is not copied to be read, and a changed
    // one is replaced rather than copied and then overwritten.
    const std::string* text = value ? std::as_const(*value).if_string() : nullptr;
    if (text == nullptr) continue;
    std::optional<std::string> result = rewrite(*text);
    // Returning the same text counts as no change, so `changed` counts only real replacements.
    if (!result || *result == *text) continue;
    *value = json::Value(std::move(*result));
    ++changed;
  }
  return changed;
}

std::optional<std::string> request_model(const StageContext& context) {
  if (const json::Value* member = context.body.get("model"))
    if (const std::string* text = member->if_string()) return *text;
  return std::nullopt;
}

}  // namespace quobrel
