#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "select/simhash.h"
#include "text/bytes.h"
#include "text/fnv1a.h"

namespace quobrel {

// The FNV-1a-64 hashes of the adjacent word pairs of `words`, in order, repeats included: the
// pair (a, b) hashes the bytes of a, 0x1F, the bytes of b; a single word w hashes w and 0x1F;
// no words give no shingle.
std::vector<std::uint64_t> word_pair_shingles(std::span<const std::string> words);

// How many of `items` (texts in a fixed order) are worth keeping, between `min` and the smaller
// of `max` and the item count: the knee of the cumulative word-pair coverage curve, bounded by
// the number of items that are not near-duplicates (SimHash within 3 bits) of an earlier one.
// With min at or above the item count, the item count; with max at or below min, min.
std::uint64_t estimate_keep_count(std::span<const std::string_view> items, std::uint64_t min,
                                  std::uint64_t max);
std::uint64_t estimate_keep_count(std::span<const std::string> items, std::uint64_t min,
                                  std::uint64_t max);

// estimate_keep_count fed item by item, for callers that walk the items' words anyway: each
// item's lower_words are given once, in order, and nothing of them is kept but the count of
// word pairs seen. The near-duplicate pass then asks for the signatures (simhash_of_words, 0
// without words) of the first items only, as far as it needs them.
class KeepCountWalk {
 public:
  // A word of the current item, lower-cased.
  void add_word(std::string_view word) { add_hash(lowered_word_hash(word)); }
  // add_word of an ASCII word lower-cased, lowering its bytes as they are hashed.
  void add_ascii_word_lowering(std::string_view word) { add_hash(lowered_word_hash(word)); }
  // Closes the current item.
  void end_item() {
    insert_pending();
    if (words_ == 1) insert(lone_key(previous_));
    words_ = 0;
    cumulative_.push_back(size());
  }
  std::size_t items() const { return cumulative_.size(); }
  // The distinct word pairs (and lone words of one-word items) of the items closed so far.
  std::uint64_t distinct_pairs() const { return cumulative_.empty() ? 0 : cumulative_.back(); }
  // Makes room for this many items, so that the per-item counts are not grown by doubling.
  void reserve_items(std::size_t items) { cumulative_.reserve(items); }
  // Before the first word: makes room for about this many distinct pairs without growing.
  void reserve(std::size_t pairs) {
    if (stored_ > 0 || (pairs + 1) * 4 <= slots_.size() * 3) return;
    bits_ = 6;
    while ((pairs + 1) * 4 > (std::size_t{3} << bits_))
      ++bits_;
    slots_.assign(std::size_t{1} << bits_, 0);
    mask_ = slots_.size() - 1;
  }
  // The estimate over the items closed so far; signature(i) is item i's signature.
  std::uint64_t estimate(std::uint64_t min, std::uint64_t max,
                         const std::function<SimHashSignature(std::size_t)>& signature) const;

 private:
  // A word's hash with its ASCII capitals lowered (a lower-cased word hashes as it is, so the
  // two ways in agree), eight bytes a step: a pair is told by its two words' hashes, so each
  // word is read once, where a hash of the pair's bytes would read it twice.
  static std::uint64_t lowered_word_hash(std::string_view word) {
    const char* p = word.data();
    std::size_t n = word.size();
    std::uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ULL;
    const auto step = [](std::uint64_t x, std::uint64_t chunk) {
      x = (x ^ lower_ascii_capitals(chunk)) * 0xFF51AFD7ED558CCDULL;
      return x ^ (x >> 32);
    };
    for (; n > 8; p += 8, n -= 8)
      h = step(h, load_le64(p));
    return step(h, load_le_bytes(p, n));
  }
  // The eight bytes with 'A' to 'Z' lowered; other bytes (also those beyond ASCII) unchanged.
  static std::uint64_t lower_ascii_capitals(std::uint64_t chunk) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t low7 = chunk & ~kHigh;
    // Per byte, the high bit of the sum is whether its low seven bits are at least 'A' (and
    // above 'Z'); no sum carries into the next byte.
    const std::uint64_t from_a = low7 + (0x80 - 'A') * kOnes;
    const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes;
    const std::uint64_t capital = from_a & ~past_z & ~chunk & kHigh;
    return chunk | (capital >> 2);
  }
  // The key of the pair (a, b) from its words' hashes, and that of a one-word item.
  static std::uint64_t pair_key(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ (b * 0xC2B2AE3D27D4EB4FULL);
    x = (x ^ (x >> 31)) * 0xFF51AFD7ED558CCDULL;
    return x ^ (x >> 33);
  }
  static std::uint64_t lone_key(std::uint64_t a) { return pair_key(a, 0x5851F42D4C957F2DULL); }
  void add_hash(std::uint64_t word) {
    if (words_++ > 0) {
      const std::uint64_t pair = pair_key(previous_, word);
      // Inserted one word late, its slot fetched meanwhile: the table is larger than the caches
      // for long texts, and the pairs go in in the same order.
      insert_pending();
      if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(pair)]);
      pending_ = pair;
      has_pending_ = true;
    }
    previous_ = word;
  }
  // Distinct pairs: open addressing, the slot taken by a multiply-shift under a process-drawn
  // odd multiplier (so crafted pairs cannot be made to share one probe chain); cheaper per pair
  // than a keyed hash, which matters at one pair a word.
  void insert(std::uint64_t key) {
    if (key == 0) {
      has_zero_ = true;
      return;
    }
    if ((stored_ + 1) * 4 > slots_.size() * 3) grow();
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (slots_[i] == key) return;
      if (slots_[i] == 0) {
        slots_[i] = key;
        ++stored_;
        return;
      }
    }
  }
  void insert_pending() {
    if (!has_pending_) return;
    has_pending_ = false;
    insert(pending_);
  }
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * multiplier_) >> (64 - bits_));
  }
  std::size_t size() const { return stored_ + (has_zero_ ? 1 : 0); }
  void grow();

  std::vector<std::uint64_t> cumulative_;  // per item: distinct pairs up to it
  std::uint64_t previous_ = 0;
  std::uint64_t pending_ = 0;
  bool has_pending_ = false;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> slots_;
  std::uint64_t multiplier_ = process_multiplier();
  int bits_ = 0;
  std::size_t mask_ = 0;
  std::size_t stored_ = 0;
  bool has_zero_ = false;
  static std::uint64_t process_multiplier();
};

}  // namespace quobrel
