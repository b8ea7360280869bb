#include "pipeline/accounting.h"

#include <optional>

#include "json/pointer.h"
#include "json/write.h"
#include "request/request_text.h"

namespace quobrel {

std::uint64_t TokenMemo::count(std::string_view text, const TokenCounter& counter) {
  const Key key{text, seeded_hash(text)};
  if (auto it = counts_.find(key); it != counts_.end()) return it->second.count;
  Counted counted;
  counted.count = counter.count_tallied(text, counted.tally);
  const std::uint64_t n = counted.count;
  remember(Stored{std::make_shared<const std::string>(text), key.hash}, std::move(counted));
  return n;
}

std::uint64_t TokenMemo::count_edited(std::string_view text, const std::string* previous,
                                      const TokenCounter& counter,
                                      std::shared_ptr<const std::string> shared) {
  if (shared != nullptr) {
    if (const auto it = by_address_.find(shared.get()); it != by_address_.end())
      return it->second->count;
  }
  const Key key{text, seeded_hash(text)};
  if (auto it = counts_.find(key); it != counts_.end()) return it->second.count;
  const Counted* known = previous ? find_held(*previous) : nullptr;
  Counted counted;
  counted.count =
      known ? counter.recount_tallied(*previous, known->count, known->tally, text, counted.tally)
            : counter.count_tallied(text, counted.tally);
  const std::uint64_t n = counted.count;
  if (shared == nullptr) shared = std::make_shared<const std::string>(text);
  remember(Stored{std::move(shared), key.hash}, std::move(counted));
  return n;
}

void TokenMemo::remember(Stored stored, Counted counted) {
  const std::string* address = stored.text.get();
  const auto [it, inserted] = counts_.emplace(std::move(stored), std::move(counted));
  if (inserted) by_address_.emplace(address, &it->second);
}

void TokenMemo::forget_unheld(std::size_t min_bytes) {
  std::erase_if(counts_, [&](const auto& entry) {
    const Stored& stored = entry.first;
    if (stored.text.use_count() != 1 || stored.text->size() < min_bytes) return false;
    by_address_.erase(stored.text.get());
    return true;
  });
}

const TokenMemo::Counted* TokenMemo::find_counted(std::string_view text) const {
  auto it = counts_.find(Key{text, seeded_hash(text)});
  return it == counts_.end() ? nullptr : &it->second;
}

const TokenMemo::Counted* TokenMemo::find_held(const std::string& text) const {
  if (const auto it = by_address_.find(&text); it != by_address_.end()) return it->second;
  return find_counted(text);
}

const std::uint64_t* TokenMemo::find(std::string_view text) const {
  const Counted* counted = find_counted(text);
  return counted ? &counted->count : nullptr;
}

std::uint64_t count_text_tokens(const StageContext& context, const ProviderAdapter& adapter,
                                const TokenCounter& counter, TokenMemo& memo,
                                const json::Value* previous) {
  return count_text_tokens(context, adapter, counter, memo, previous, nullptr, nullptr);
}

std::uint64_t count_text_tokens(const StageContext& context, const ProviderAdapter& adapter,
                                const TokenCounter& counter, TokenMemo& memo,
                                const json::Value* previous, const PointerCounts* previous_counts,
                                PointerCounts* counts) {
  std::uint64_t total = 0;
  for (std::string& pointer : adapter.text_pointers(context)) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    const std::string* text = value ? value->if_string() : nullptr;
    if (text == nullptr) continue;
    const json::Value* old = previous ? json::pointer_get(*previous, pointer) : nullptr;
    const std::string* old_text = old ? old->if_string() : nullptr;
    std::uint64_t n = 0;
    bool found = false;
    // A long text the stage left alone is the snapshot's own string, shared.
    if (previous_counts != nullptr && old_text != nullptr &&
        (old_text == text || *old_text == *text)) {
      if (auto it = previous_counts->find(pointer); it != previous_counts->end()) {
        n = it->second;
        found = true;
      }
    }
    // count_edited answers from the memo first, so a text seen before is not recounted.
    if (!found) n = memo.count_edited(*text, old_text, counter, value->shared_string());
    total += n;
    if (counts != nullptr) counts->insert_or_assign(std::move(pointer), n);
  }
  return total;
}

std::uint64_t count_tool_tokens(const StageContext& context, const TokenCounter& counter) {
  const json::Value* tools = context.body.get("tools");
  if (tools == nullptr) return 0;
  std::string text;
  text.reserve(128);
  json::write_compact(*tools, text);
  return counter.count(text);
}

namespace {

// "/system" itself or a pointer below it; "/systemInstruction" and the like are not.
bool is_system_pointer(std::string_view pointer) {
  constexpr std::string_view SYSTEM = "/system";
  return pointer.starts_with(SYSTEM) && (pointer.size() == SYSTEM.size() || pointer[7] == '/');
}

}  // namespace

PointerSet frozen_pointers(const StageContext& context, const ProviderAdapter& adapter) {
  PointerSet frozen;
  const json::Value& body = context.body;
  if (!body.is_object()) return frozen;

  const json::Value* system = body.get("system");
  const bool system_frozen = system != nullptr && contains_cache_control(*system);

  std::optional<std::uint64_t> last_frozen_message;
  const json::Value* messages = get_messages(body);
  if (const json::Array* list = messages ? messages->if_array() : nullptr) {
    for (std::size_t i = list->size(); i-- > 0;) {
      if (contains_cache_control((*list)[i])) {
        last_frozen_message = i;
        break;
      }
    }
  }
  if (!system_frozen && !last_frozen_message) return frozen;

  for (std::string& pointer : adapter.text_pointers(context)) {
    bool keep = false;
    if (system_frozen && is_system_pointer(pointer)) {
      keep = true;
    } else if (last_frozen_message && pointer.starts_with("/messages/")) {
      const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
      keep = index && *index <= *last_frozen_message;
    }
    if (keep) frozen.insert(std::move(pointer));
  }
  return frozen;
}

std::uint64_t count_frozen_tokens(const StageContext& context, const PointerSet& frozen,
                                  const TokenCounter& counter, const TokenMemo& memo) {
  std::uint64_t total = 0;
  for (const std::string& pointer : frozen) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    const std::string* text = value ? value->if_string() : nullptr;
    if (text == nullptr) continue;
    const std::uint64_t* known = memo.find(*text);
    total += known ? *known : counter.count(*text);
  }
  return total;
}

}  // namespace quobrel
