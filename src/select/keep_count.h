#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// The same over items already split into their lower_words: `words[i]` are the i-th item's.
std::uint64_t estimate_keep_count_of_words(std::span<const std::span<const std::string_view>> words,
                                           std::uint64_t min, std::uint64_t max);

}  // namespace quobrel
