/*
 * Counts the tokens of a request body's texts during one pipeline call. TokenMemo caches each
 * count by text content in per-length buckets, compares bytes while a bucket is small and switches
 * it to keyed hashes at kHashedFrom entries, and also indexes entries by the address of the stored
 * string. count_text_tokens walks the adapter's text pointers, reusing the previous version's
 * per-pointer counts, then the memo, then an incremental recount from the earlier text.
 * frozen_pointers selects the texts inside the prompt-cache prefix, and count_frozen_tokens sums
 * them without adding to the memo.
 */
#include "pipeline/accounting.h"

#include <optional>

#include "json/pointer.h"
#include "json/write.h"
#include "request/request_text.h"

namespace quobrel {

std::uint64_t TokenMemo::count(std::string_view text, const TokenCounter& counter) {
  std::size_t hash;
  // find_entry leaves in `hash` the hash it took, if any, so that remember does not hash the text
  // a second time.
  if (const Entry* entry = find_entry(text, hash)) return entry->counted.count;
  Counted counted;
  counted.count = counter.count_tallied_sharing(text, counted.tally, pieces_);
  const std::uint64_t n = counted.count;
  remember(std::make_shared<const std::string>(text), std::move(counted), hash);
  return n;
}

std::uint64_t TokenMemo::count_edited(std::string_view text, const std::string* previous,
                                      const TokenCounter& counter,
                                      std::shared_ptr<const std::string> shared) {
  // A string the memo already holds is matched by its address alone, without reading its bytes.
  if (shared != nullptr) {
    if (const auto it = by_address_.find(shared.get()); it != by_address_.end())
      return it->second->counted.count;
  }
  std::size_t hash;
  if (const Entry* entry = find_entry(text, hash)) return entry->counted.count;
  // An incremental recount needs the earlier text's tally, so it happens only when the memo holds
  // `previous`; otherwise the text is counted in full.
  const Entry* known = previous ? find_held(*previous) : nullptr;
  Counted counted;
  counted.count =
      known ? counter.recount_tallied_sharing(*previous, known->counted.count, known->counted.tally,
                                              text, counted.tally, pieces_)
            : counter.count_tallied_sharing(text, counted.tally, pieces_);
  const std::uint64_t n = counted.count;
  // The text is copied only when the caller offers no shared string to keep.
  if (shared == nullptr) shared = std::make_shared<const std::string>(text);
  remember(std::move(shared), std::move(counted), hash);
  return n;
}

TokenMemo::Entry* TokenMemo::find_entry(std::string_view text, std::size_t& hash) const {
  // 0 means no hash was taken. Callers rely on this, because a bucket below kHashedFrom entries is
  // searched by byte comparison alone.
  hash = 0;
  const auto it = by_length_.find(text.size());
  if (it == by_length_.end()) return nullptr;
  const Bucket& bucket = it->second;
  if (bucket.by_hash.empty()) {
    for (const std::unique_ptr<Entry>& entry : bucket.entries)
      if (*entry->text == text) return entry.get();
    return nullptr;
  }
  hash = seeded_hash(text);
  const auto [first, last] = bucket.by_hash.equal_range(hash);
  for (auto e = first; e != last; ++e)
    if (*e->second->text == text) return e->second;
  return nullptr;
}

// remember does not check for duplicates; callers must look the text up first.
void TokenMemo::remember(std::shared_ptr<const std::string> text, Counted counted,
                         std::size_t hash) {
  Bucket& bucket = by_length_[text->size()];
  auto entry = std::make_unique<Entry>(Entry{std::move(text), std::move(counted), 0});
  Entry* stored = entry.get();
  bucket.entries.push_back(std::move(entry));
  if (!bucket.by_hash.empty()) {
    // A stored hash of 0 is taken again, since 0 is also the value find_entry uses for "not
    // hashed".
    stored->hash = hash != 0 ? hash : seeded_hash(*stored->text);
    bucket.by_hash.emplace(stored->hash, stored);
  } else if (bucket.entries.size() >= kHashedFrom) {
    for (const std::unique_ptr<Entry>& e : bucket.entries) {
      e->hash = seeded_hash(*e->text);
      bucket.by_hash.emplace(e->hash, e.get());
    }
  }
  by_address_.emplace(stored->text.get(), stored);
  ++size_;
}

void TokenMemo::forget_unheld(std::size_t min_bytes) {
  for (auto it = by_length_.begin(); it != by_length_.end();) {
    Bucket& bucket = it->second;
    if (it->first < min_bytes) {
      ++it;
      continue;
    }
    std::erase_if(bucket.entries, [&](const std::unique_ptr<Entry>& entry) {
      // A use count of 1 means only this entry still owns the string, so no body refers to it.
      if (entry->text.use_count() != 1) return false;
      by_address_.erase(entry->text.get());
      if (!bucket.by_hash.empty()) {
        const auto [first, last] = bucket.by_hash.equal_range(entry->hash);
        // Several entries can share one hash, so the index entry is matched by entry address, not
        // by hash alone.
        for (auto e = first; e != last; ++e)
          if (e->second == entry.get()) {
            bucket.by_hash.erase(e);
            break;
          }
      }
      --size_;
      return true;
    });
    // A bucket left empty is erased; any other bucket keeps its hashed index even if it falls
    // below kHashedFrom.
    it = bucket.entries.empty() ? by_length_.erase(it) : std::next(it);
  }
}

const TokenMemo::Entry* TokenMemo::find_held(const std::string& text) const {
  if (const auto it = by_address_.find(&text); it != by_address_.end()) return it->second;
  std::size_t hash;
  return find_entry(text, hash);
}

const std::uint64_t* TokenMemo::find(std::string_view text) const {
  std::size_t hash;
  const Entry* entry = find_entry(text, hash);
  return entry ? &entry->counted.count : nullptr;
}

std::uint64_t count_text_tokens(const StageContext& context, const ProviderAdapter& adapter,
                                const TokenCounter& counter, TokenMemo& memo,
                                const json::Value* previous) {
  // The plain overload forwards with no per-pointer counts on either side.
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
    // The pointer string belongs to the vector returned by text_pointers, so it can be moved into
    // `counts`.
    if (counts != nullptr) counts->insert_or_assign(std::move(pointer), n);
  }
  return total;
}

std::uint64_t count_tool_tokens(const StageContext& context, const TokenCounter& counter) {
  const json::Value* tools = context.body.get("tools");
  if (tools == nullptr) return 0;
  std::string text;
  text.reserve(128);
  // The whole "tools" value is serialised compactly and counted as a single text on every call.
  json::write_compact(*tools, text);
  return counter.count(text);
}

namespace {

// "/system" itself or a pointer below it; "/systemInstruction" and the like are not.
bool is_system_pointer(std::string_view pointer) {
  constexpr std::string_view SYSTEM = "/system";
  // pointer[7] is the character right after "/system". For example, "/system/0/text" passes while
  // "/systemInstruction" fails.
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
    // Scans backwards so the first marked message found is the last one. `i-- > 0` also handles an
    // empty list.
    for (std::size_t i = list->size(); i-- > 0;) {
      if (contains_cache_control((*list)[i])) {
        last_frozen_message = i;
        break;
      }
    }
  }
  // Nothing is frozen, so the adapter is never asked for pointers.
  if (!system_frozen && !last_frozen_message) return frozen;

  for (std::string& pointer : adapter.text_pointers(context)) {
    bool keep = false;
    if (system_frozen && is_system_pointer(pointer)) {
      keep = true;
    } else if (last_frozen_message && pointer.starts_with("/messages/")) {
      const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
      // A message pointer whose index cannot be parsed is left unfrozen.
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
    // The memo is const here, so a text counted on a miss is not remembered and will be counted
    // again next time.
    total += known ? *known : counter.count(*text);
  }
  return total;
}

}  // namespace quobrel
