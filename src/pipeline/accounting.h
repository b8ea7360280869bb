#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "text/seeded_hash.h"
#include "tokens/token_counter.h"

namespace quobrel {

// Token counts of the texts seen in one pipeline call, found by content: equal texts at different
// pointers share an entry, so a recount after a stage pays only for the texts it changed.
class TokenMemo {
 public:
  // The count of `text`, from the memo or from the counter (then remembered).
  std::uint64_t count(std::string_view text, const TokenCounter& counter);
  // The count of `text`, from the memo or else recounted from `previous` where the memo holds
  // that (an earlier version of the text), else from the counter; then remembered. `shared`, when
  // given, holds the same bytes as `text`: the memo keeps it instead of a copy.
  std::uint64_t count_edited(std::string_view text, const std::string* previous,
                             const TokenCounter& counter,
                             std::shared_ptr<const std::string> shared = nullptr);
  // The remembered count of `text`, if any.
  const std::uint64_t* find(std::string_view text) const;
  std::size_t size() const { return size_; }
  // Forgets the texts of at least `min_bytes` that only the memo still holds (shared texts no
  // longer in any body), so an earlier version of a long text does not outlive its use. Counts
  // stay what they are either way; only a later recount of such a text would cost more.
  void forget_unheld(std::size_t min_bytes);

 private:
  // A text's count, and the tally its next edit is recounted from.
  struct Counted {
    std::uint64_t count;
    tokens::CutTally tally;
  };
  struct Entry {
    std::shared_ptr<const std::string> text;
    Counted counted;
    std::size_t hash = 0;  // the text's keyed hash, taken once its bucket is hashed
  };
  // The entries of one text length. Texts are told apart by their bytes while a length has few
  // (most texts of a call differ in length, and are then stored without reading them); from
  // kHashedFrom entries on, by their keyed hash first, so that texts crafted to one length cost a
  // hash each rather than a comparison with every other.
  struct Bucket {
    std::vector<std::unique_ptr<Entry>> entries;
    std::unordered_multimap<std::size_t, Entry*> by_hash;  // empty below kHashedFrom entries
  };
  static constexpr std::size_t kHashedFrom = 8;
  // The piece counts every count of the call shares.
  tokens::PieceMemo pieces_;
  // The entry holding `text`, if any. `hash` receives the text's hash when the lookup took it
  // (0 otherwise), for a remember that follows.
  Entry* find_entry(std::string_view text, std::size_t& hash) const;
  // find_entry for a text that may be one the memo holds: then found by its address.
  const Entry* find_held(const std::string& text) const;
  void remember(std::shared_ptr<const std::string> text, Counted counted, std::size_t hash);
  std::unordered_map<std::size_t, Bucket> by_length_;
  // The entries by the address of their stored text, which stays alive and unchanged while it is
  // stored: a text of the body shared with the memo is found without reading its bytes.
  std::unordered_map<const std::string*, Entry*> by_address_;
  std::size_t size_ = 0;
};

// The token count of each compressible text by pointer, for one version of the body.
using PointerCounts = std::unordered_map<std::string, std::uint64_t, SeededHash, std::equal_to<>>;

// Pointer texts, for membership tests only.
using PointerSet = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

// The tokens of every compressible text (the adapter's text pointers whose value is a string),
// once per pointer. With `previous` (the body before a stage's edit), a text the memo lacks is
// recounted from the text at the same pointer there, counting only the lines that changed; the
// total is the same either way.
std::uint64_t count_text_tokens(const StageContext& context, const ProviderAdapter& adapter,
                                const TokenCounter& counter, TokenMemo& memo,
                                const json::Value* previous = nullptr);
// The same total. `counts` (when given) receives each pointer's count; with `previous_counts` (the
// counts for `previous`), a text equal to the one at the same pointer in `previous` takes that
// count by comparison instead of a memo lookup, which would hash it.
std::uint64_t count_text_tokens(const StageContext& context, const ProviderAdapter& adapter,
                                const TokenCounter& counter, TokenMemo& memo,
                                const json::Value* previous, const PointerCounts* previous_counts,
                                PointerCounts* counts);

// The tokens of the body's "tools" member, whatever its type, written as compact JSON; 0 when the
// body is not an object or has no such member. Not memoised.
std::uint64_t count_tool_tokens(const StageContext& context, const TokenCounter& counter);

// The text pointers inside the prompt-cache prefix: the "system" texts when the system prompt
// holds a "cache_control" marker, and the "/messages/<i>" texts of every message up to the last
// one holding one. Empty for a body that is not an object; the adapter is asked for pointers only
// when something is frozen.
PointerSet frozen_pointers(const StageContext& context, const ProviderAdapter& adapter);

// The tokens of the frozen texts whose value is a string, taken from the memo where it holds the
// text (counted otherwise, without remembering it).
std::uint64_t count_frozen_tokens(const StageContext& context, const PointerSet& frozen,
                                  const TokenCounter& counter, const TokenMemo& memo);

}  // namespace quobrel
