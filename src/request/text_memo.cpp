/*
 * Keeps small per-call facts about texts, looking a text up first by the address of a held shared
 * string, otherwise by a seeded hash of its bytes and length. place() resolves a text once, so a
 * find followed by an insert on the same Place hashes it at most once. hold_only replaces the held
 * set and carries over the facts of texts that stay held. TextMemoScope saves and restores a
 * thread-local pointer, which current() reads.
 */
#include "request/text_memo.h"

#include <atomic>

#include "text/seeded_hash.h"

namespace quobrel {
namespace {

// Each thread has its own current memo, null until a TextMemoScope sets it.
thread_local TextMemo* current_memo = nullptr;
std::atomic<std::uint64_t> memo_count{0};

}  // namespace

std::uint64_t TextMemo::key_of(std::string_view text) {
  return hash_combine(seeded_hash(text), text.size());
}

// fetch_add returns the previous count, so the first memo gets id 1.
TextMemo::TextMemo() : id_(memo_count.fetch_add(1, std::memory_order_relaxed) + 1) {}

TextMemo::Held* TextMemo::held_at(std::string_view text) const {
  if (held_.empty() || text.empty()) return nullptr;
  const auto it = held_.find(text.data());
  // A view that starts at a held address but has another length is not that text, so it falls back
  // to the keyed map.
  if (it == held_.end() || it->second.text->size() != text.size()) return nullptr;
  return &it->second;
}

TextMemo::Place TextMemo::place(std::string_view text) {
  Place out;
  out.memo_ = this;
  out.held_ = held_at(text);
  out.text_ = text;
  return out;
}

std::uint64_t TextMemo::Place::key() {
  if (!key_) key_ = key_of(text_);
  return *key_;
}

std::optional<TextMemo::Fact> TextMemo::Place::find() {
  if (held_ != nullptr) return held_->fact;
  if (memo_->facts_.empty()) return std::nullopt;
  return memo_->find_key(key());
}

void TextMemo::Place::insert(Fact fact) {
  if (held_ == nullptr) {
    memo_->insert_key(key(), fact);
    return;
  }
  // size() counts a held text once, however often its fact is replaced.
  if (!held_->fact) ++memo_->held_facts_;
  held_->fact = fact;
}

std::optional<TextMemo::Fact> TextMemo::find(std::string_view text) const {
  if (const Held* held = held_at(text)) return held->fact;
  if (facts_.empty()) return std::nullopt;
  return find_key(key_of(text));
}

void TextMemo::insert(std::string_view text, Fact fact) {
  place(text).insert(fact);
}

std::optional<TextMemo::Fact> TextMemo::find_key(std::uint64_t key) const {
  const auto it = facts_.find(key);
  if (it == facts_.end()) return std::nullopt;
  return it->second;
}

void TextMemo::insert_key(std::uint64_t key, Fact fact) {
  facts_.insert_or_assign(key, fact);
}

void TextMemo::hold_only(std::vector<std::shared_ptr<const std::string>> texts) {
  std::unordered_map<const char*, Held> held;
  held.reserve(texts.size());
  std::size_t held_facts = 0;
  for (std::shared_ptr<const std::string>& text : texts) {
    if (text == nullptr || text->empty()) continue;
    // A live text owns its first byte, so an address held before is this very text, and its
    // facts stay with it.
    const char* at = text->data();
    // The same string passed twice is held once.
    if (held.contains(at)) continue;
    Held entry{std::move(text), std::nullopt};
    if (const auto before = held_.find(at); before != held_.end()) entry.fact = before->second.fact;
    held_facts += entry.fact ? 1 : 0;
    held.emplace(at, std::move(entry));
  }
  held_ = std::move(held);
  held_facts_ = held_facts;
}

TextMemo* TextMemo::current() {
  return current_memo;
}

TextMemoScope::TextMemoScope(TextMemo& memo) : previous_(current_memo) {
  current_memo = &memo;
}

TextMemoScope::~TextMemoScope() {
  // Nested scopes unwind to the outer memo.
  current_memo = previous_;
}

}  // namespace quobrel
