#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace quobrel {

// Small facts about texts that hold as long as the text is the same (its kind, say), kept for
// one pipeline call so that the stages that ask about one text do not work the answer out
// again. Keyed by a keyed hash of the text and its length: an edited text is a new key.
// One memo serves the call on one thread; TextMemoScope makes it the thread's current memo.
class TextMemo {
 public:
  TextMemo();
  // Unique within the process (never 0), so a fact kept elsewhere can be tied to one call.
  std::uint64_t id() const { return id_; }
  std::optional<std::uint8_t> find(std::string_view text) const;
  void insert(std::string_view text, std::uint8_t fact);
  // The key find and insert take for `text`; with these overloads a miss followed by an insert
  // hashes the text once.
  static std::uint64_t key_of(std::string_view text);
  std::optional<std::uint8_t> find_key(std::uint64_t key) const;
  void insert_key(std::uint64_t key, std::uint8_t fact);
  std::size_t size() const { return facts_.size(); }

  // The memo of the call running on this thread, or null outside a call.
  static TextMemo* current();

 private:
  std::unordered_map<std::uint64_t, std::uint8_t> facts_;
  std::uint64_t id_;
};

// Makes a memo the thread's current one for the scope's lifetime, then restores the previous.
class TextMemoScope {
 public:
  explicit TextMemoScope(TextMemo& memo);
  ~TextMemoScope();
  TextMemoScope(const TextMemoScope&) = delete;
  TextMemoScope& operator=(const TextMemoScope&) = delete;

 private:
  TextMemo* previous_;
};

}  // namespace quobrel
