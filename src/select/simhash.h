#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "select/shingle_map.h"
#include "text/seeded_hash.h"

namespace quobrel {

// A 64-bit SimHash: lists that share most of their features get signatures that differ in few
// bits. Bit 0 is the least significant.
using SimHashSignature = std::uint64_t;

// The feature hash key: a constant of the system, so equal lists give equal signatures in every
// call and every process. It is not the process key on purpose.
inline constexpr SipKey kSimHashFeatureKey{0x9ae16a3b2f90404fULL, 0xc3a5c85c97cb3127ULL};

// The signature of a list of features (for example the lower-cased words of a line). Each
// feature is hashed with SipHash-2-4 under a fixed key over its bytes followed by 0xFF; bit i of
// the signature is set when more features have bit i of their hash clear than set. The empty
// list gives 0; order does not matter.
SimHashSignature simhash64(std::span<const std::string> features) noexcept;
SimHashSignature simhash64(std::span<const std::string_view> features) noexcept;

// The signature of lower_words(text), without building the word list; absent when the text has
// no words (callers treat such texts apart: their signature would be 0 whatever the text).
std::optional<SimHashSignature> simhash_of_words(std::string_view text);

// The number of bits in which two signatures differ.
// Counted in registers: without a target flag for the instruction, std::popcount becomes a
// library call, which dominates the near-duplicate lookups.
inline unsigned simhash_distance(SimHashSignature a, SimHashSignature b) noexcept {
  std::uint64_t x = a ^ b;
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// Whether two signatures differ in at most `max_distance` bits, for a distance of 3 or less:
// clearing the lowest set bit that many times leaves nothing. Cheaper than counting every bit,
// for the tests that run on every candidate of a near-duplicate lookup.
inline bool simhash_within_few(SimHashSignature a, SimHashSignature b,
                               std::uint32_t max_distance) noexcept {
  std::uint64_t x = a ^ b;
  if (max_distance > 0) x &= x - 1;
  if (max_distance > 1) x &= x - 1;
  if (max_distance > 2) x &= x - 1;
  return x == 0;
}

// Signatures in the order they were added, answering "which is the earliest one within
// `max_distance` bits of this signature". For a distance of 3 or less, once the list is longer
// than a few dozen, candidates are found by block instead of by scanning the list: two
// signatures within 3 bits agree exactly on at least one of the four 16-bit blocks. Each block
// value keeps its signatures in one contiguous list, in order of addition, so a lookup reads
// four short arrays. When signatures cluster (lines of one template share most of their bits)
// some lists grow long; such a list is split the same way once more: signatures that agree on
// the block and lie within 3 bits agree on one of four 12-bit blocks of the remaining 48 bits.
// Signatures of one template leave many bits fixed, which would pile them into few block values,
// so the index works on a permutation of the bits that deals the most varied bits evenly over
// the blocks. The permutation is chosen from the signatures seen so far and the index rebuilt
// with it each time the list grows eightfold (amortised linear); distances are the same under
// any permutation, so answers do not depend on it.
// Larger distances scan the whole list.
class SimHashIndex {
 public:
  explicit SimHashIndex(std::uint32_t max_distance) : max_distance_(max_distance) {}

  // The position (order of addition) of the earliest signature within the distance, if any.
  std::optional<std::size_t> find_first_within(SimHashSignature signature) const;
  // Adds a signature at position size().
  void add(SimHashSignature signature);
  std::size_t size() const { return signatures_.size(); }

 private:
  struct Entry {
    SimHashSignature signature;
    std::uint32_t position;
  };

  // The signatures of one block value, in order of addition: in `entries` until the list grows
  // long, then in four sub-lists per 12-bit block value of the other 48 bits (`sub_lists_`).
  struct Bucket {
    std::vector<Entry> entries;
    bool split = false;
  };

  bool keyed() const { return !bucket_of_.empty(); }
  // Chooses the permutation from the signatures so far and indexes them all again.
  void rebuild();
  SimHashSignature permuted(SimHashSignature signature) const;
  void add_to_buckets(std::uint32_t position);
  void add_to_sub_lists(std::uint32_t bucket, int block, const Entry& entry);
  // Narrows `best` to the earliest position within the distance in `list`, if earlier.
  void search(const std::vector<Entry>& list, SimHashSignature signature, std::size_t& best) const;

  std::uint32_t max_distance_;
  std::vector<SimHashSignature> signatures_;
  // The index is rebuilt when the list reaches this size.
  std::size_t next_rebuild_ = 0;
  // Byte j's value v maps to permute_[j][v]: the permuted bits of v << 8j.
  std::vector<std::array<SimHashSignature, 256>> permute_;
  // (block << 16 | block value) -> 1 + index into buckets_, 0 for none yet.
  std::vector<std::uint32_t> bucket_of_;
  std::vector<Bucket> buckets_;
  // (bucket << 14 | sub-block << 12 | sub-block value) -> the sub-list.
  ShingleMap<std::vector<Entry>> sub_lists_;
};

}  // namespace quobrel
