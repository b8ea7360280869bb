#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "select/simhash.h"

namespace quobrel {

// Near-duplicate grouping of a whole list at once. Items are taken in order; an item that may
// join becomes a member of the earliest earlier founder whose signature lies within
// `max_distance` bits of its own, and founds a group of its own when there is none. Items that
// may not join always found. `may_join` is empty (every item may join) or one flag per item.
// Returns, per item, the index of its founder (its own index for a founder). The list holds
// fewer than 2^32 items (a request is below 2 GiB).
//
// Distances of 3 or less are answered through hash tables over parts of the signatures instead
// of by comparing with every founder; larger distances compare with every founder.
std::vector<std::uint32_t> near_founders(std::span<const SimHashSignature> signatures,
                                         std::span<const std::uint8_t> may_join,
                                         std::uint32_t max_distance);

namespace detail {
// The same with at most the given level of processor instructions (0 plain x86-64 or any other
// processor, 1 with a population count instruction, 2 with AVX2 too); near_founders uses the
// most the processor has. Lets tests check every path on a machine that has them all.
std::vector<std::uint32_t> near_founders_with(std::span<const SimHashSignature> signatures,
                                              std::span<const std::uint8_t> may_join,
                                              std::uint32_t max_distance, std::uint32_t level);
}  // namespace detail

}  // namespace quobrel
