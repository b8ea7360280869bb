#include "select/simhash.h"

#include <array>

namespace quobrel {
namespace {

// The feature hash key: a constant of the system, so equal lists give equal signatures in every
// call and every process. It is not the process key on purpose.
constexpr SipKey kFeatureKey{0x9ae16a3b2f90404fULL, 0xc3a5c85c97cb3127ULL};

constexpr std::string_view kFeatureEnd("\xff", 1);

// Below this many signatures a scan is as cheap as the block index.
constexpr std::size_t kScanLimit = 32;
constexpr std::uint32_t kKeyedMaxDistance = 3;

template <typename Text>
SimHashSignature simhash_of(std::span<const Text> features) noexcept {
  std::array<std::int64_t, 64> counters{};
  for (const Text& feature : features) {
    const std::uint64_t h = siphash(std::string_view(feature), kFeatureEnd, kFeatureKey, 2, 4);
    for (int i = 0; i < 64; ++i)
      counters[static_cast<std::size_t>(i)] += ((h >> i) & 1) ? -1 : 1;
  }
  SimHashSignature signature = 0;
  for (int i = 0; i < 64; ++i) {
    if (counters[static_cast<std::size_t>(i)] > 0) signature |= std::uint64_t{1} << i;
  }
  return signature;
}

// Five blocks of 13, 13, 13, 13 and 12 bits, and the ten pairs of them.
constexpr int kBlockShift[5] = {0, 13, 26, 39, 52};
constexpr int kPairs[SimHashIndex::kKeys][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};

std::uint64_t block(SimHashSignature signature, int b) {
  return (signature >> kBlockShift[b]) & 0x1FFF;
}

// The key number in the top bits, then the two blocks' values.
std::uint64_t pair_key(std::size_t k, SimHashSignature signature) {
  return (std::uint64_t{k} << 26) | (block(signature, kPairs[k][0]) << 13) |
         block(signature, kPairs[k][1]);
}

}  // namespace

SimHashSignature simhash64(std::span<const std::string> features) noexcept {
  return simhash_of(features);
}

SimHashSignature simhash64(std::span<const std::string_view> features) noexcept {
  return simhash_of(features);
}

std::optional<std::size_t> SimHashIndex::find_first_within(SimHashSignature signature) const {
  if (!keyed()) {
    for (std::size_t i = 0; i < signatures_.size(); ++i) {
      if (simhash_distance(signatures_[i], signature) <= max_distance_) return i;
    }
    return std::nullopt;
  }
  // Every signature within the distance shares a key with this one; each chain is ascending, so
  // its first hit is its earliest, and the earliest overall is the least over the keys.
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < kKeys; ++k) {
    const Chain* chain = chains_.find(pair_key(k, signature));
    if (chain == nullptr) continue;
    for (std::uint32_t position = chain->first; position != kNone;
         position = next_[kKeys * position + k]) {
      if (best && position >= *best) break;
      if (simhash_distance(signatures_[position], signature) <= max_distance_) {
        best = position;
        break;
      }
    }
  }
  return best;
}

void SimHashIndex::add(SimHashSignature signature) {
  signatures_.push_back(signature);
  if (max_distance_ > kKeyedMaxDistance) return;
  if (keyed()) {
    add_keys(static_cast<std::uint32_t>(signatures_.size() - 1));
  } else if (signatures_.size() > kScanLimit) {
    for (std::size_t i = 0; i < signatures_.size(); ++i)
      add_keys(static_cast<std::uint32_t>(i));
  }
}

void SimHashIndex::add_keys(std::uint32_t position) {
  const SimHashSignature signature = signatures_[position];
  next_.resize(kKeys * (std::size_t{position} + 1), kNone);
  for (std::size_t k = 0; k < kKeys; ++k) {
    Chain& chain = chains_[pair_key(k, signature)];
    if (chain.last == kNone) {
      chain.first = position;
    } else {
      next_[kKeys * chain.last + k] = position;
    }
    chain.last = position;
  }
}

}  // namespace quobrel
