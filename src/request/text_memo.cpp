#include "request/text_memo.h"

#include <atomic>

#include "text/seeded_hash.h"

namespace quobrel {
namespace {

thread_local TextMemo* current_memo = nullptr;
std::atomic<std::uint64_t> memo_count{0};

}  // namespace

std::uint64_t TextMemo::key_of(std::string_view text) {
  return hash_combine(seeded_hash(text), text.size());
}

TextMemo::TextMemo() : id_(memo_count.fetch_add(1, std::memory_order_relaxed) + 1) {}

std::optional<std::uint8_t> TextMemo::find(std::string_view text) const {
  if (facts_.empty()) return std::nullopt;
  return find_key(key_of(text));
}

void TextMemo::insert(std::string_view text, std::uint8_t fact) {
  insert_key(key_of(text), fact);
}

std::optional<std::uint8_t> TextMemo::find_key(std::uint64_t key) const {
  const auto it = facts_.find(key);
  if (it == facts_.end()) return std::nullopt;
  return it->second;
}

void TextMemo::insert_key(std::uint64_t key, std::uint8_t fact) {
  facts_.insert_or_assign(key, fact);
}

TextMemo* TextMemo::current() {
  return current_memo;
}

TextMemoScope::TextMemoScope(TextMemo& memo) : previous_(current_memo) {
  current_memo = &memo;
}

TextMemoScope::~TextMemoScope() {
  current_memo = previous_;
}

}  // namespace quobrel
