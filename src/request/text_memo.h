#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quobrel {

// Small facts about texts that hold as long as the text is the same (its kind, say), kept for
// one pipeline call so that the stages that ask about one text do not work the answer out
// again. Keyed by a keyed hash of the text and its length: an edited text is a new key. A text
// of the request that the memo holds (hold()) is found by its address instead, without reading
// its bytes: a held text cannot change while it is held.
// One memo serves the call on one thread; TextMemoScope makes it the thread's current memo.
class TextMemo {
 public:
  using Fact = std::uint16_t;

  TextMemo();
  // Unique within the process (never 0), so a fact kept elsewhere can be tied to one call.
  std::uint64_t id() const { return id_; }
  std::optional<Fact> find(std::string_view text) const;
  void insert(std::string_view text, Fact fact);
  // The key find and insert take for a text that is not held; with these overloads a miss
  // followed by an insert hashes the text once.
  static std::uint64_t key_of(std::string_view text);
  std::optional<Fact> find_key(std::uint64_t key) const;
  void insert_key(std::uint64_t key, Fact fact);
  // The number of texts with a fact.
  std::size_t size() const { return facts_.size() + held_facts_; }

  // Holds exactly these shared texts of the request from here on (bytes that never change while
  // shared), so that their facts are found by their address; the texts held before and not
  // among them are let go with their facts. Holding adds no copy: the request holds the same
  // bytes, and the memo holds nothing the request has dropped.
  void hold_only(std::vector<std::shared_ptr<const std::string>> texts);
  std::size_t held_count() const { return held_.size(); }

  // The memo of the call running on this thread, or null outside a call.
  static TextMemo* current();

 private:
  struct Held {
    std::shared_ptr<const std::string> text;
    std::optional<Fact> fact;
  };

 public:
  // Where a text's facts are kept: by its address when it is a held text (the same first byte
  // and length), else by its key, taken when first needed and then once only; a find in a memo
  // without keyed facts needs none. A text held only after it got a fact by its key is asked
  // again by its address, which costs a new answer, never a wrong one. The text must outlive the
  // place.
  class Place {
   public:
    std::optional<Fact> find();
    void insert(Fact fact);

   private:
    friend class TextMemo;
    std::uint64_t key();

    TextMemo* memo_ = nullptr;
    Held* held_ = nullptr;
    std::string_view text_;
    std::optional<std::uint64_t> key_;
  };
  Place place(std::string_view text);

 private:
  // The held text whose bytes `text` views exactly, if any.
  Held* held_at(std::string_view text) const;

  std::unordered_map<std::uint64_t, Fact> facts_;
  // Held texts by the address of their first byte.
  mutable std::unordered_map<const char*, Held> held_;
  std::size_t held_facts_ = 0;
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
