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
// The same without the processor's population count instruction, which near_founders uses where
// the processor has it: lets tests check the other path on such machines.
std::vector<std::uint32_t> near_founders_portable(std::span<const SimHashSignature> signatures,
                                                  std::span<const std::uint8_t> may_join,
                                                  std::uint32_t max_distance);
}  // namespace detail

}  // namespace quobrel
