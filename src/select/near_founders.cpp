#include "select/near_founders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "text/seeded_hash.h"

namespace quobrel {
namespace {

constexpr std::uint32_t kIndexedMaxDistance = 3;
// Below this many items comparing with every founder is as cheap as building tables.
constexpr std::size_t kScanBelow = 64;
// Bit statistics come from at most this many evenly spaced signatures.
constexpr std::size_t kStatisticsSample = 4096;
// Signatures of one template share most of their bits, so with four blocks their items would meet
// hundreds of earlier items in their buckets. When the items of a list would meet more than
// kDenseAt[k] on average with k blocks, k + 1 blocks are used: more tables to look up, far fewer
// items in each bucket.
constexpr std::array<std::uint64_t, 2> kDenseAt = {48, 400};  // for 4 and 5 blocks

bool within(SimHashSignature a, SimHashSignature b, std::uint32_t max_distance) {
  return simhash_distance(a, b) <= max_distance;
}

// Within at most 3 bits: clearing the lowest set bit `max_distance` times leaves nothing. Cheaper
// than counting all bits, and this test runs for every candidate.
bool within_few(SimHashSignature a, SimHashSignature b, std::uint32_t max_distance) {
  std::uint64_t x = a ^ b;
  if (max_distance > 0) x &= x - 1;
  if (max_distance > 1) x &= x - 1;
  if (max_distance > 2) x &= x - 1;
  return x == 0;
}

bool may_join_at(std::span<const std::uint8_t> may_join, std::size_t i) {
  return may_join.empty() || may_join[i] != 0;
}

std::vector<std::uint32_t> by_scan(std::span<const SimHashSignature> signatures,
                                   std::span<const std::uint8_t> may_join,
                                   std::uint32_t max_distance) {
  const std::size_t n = signatures.size();
  std::vector<std::uint32_t> founder(n);
  std::vector<SimHashSignature> founder_signatures;
  std::vector<std::uint32_t> founder_items;
  for (std::size_t i = 0; i < n; ++i) {
    founder[i] = static_cast<std::uint32_t>(i);
    if (may_join_at(may_join, i)) {
      for (std::size_t f = 0; f < founder_signatures.size(); ++f) {
        if (within(founder_signatures[f], signatures[i], max_distance)) {
          founder[i] = founder_items[f];
          break;
        }
      }
    }
    if (founder[i] == i) {
      founder_signatures.push_back(signatures[i]);
      founder_items.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return founder;
}

// Splits the 64 bit positions into `blocks` sets of about equal information: two signatures
// within 3 bits agree exactly on all but at most three of the sets. Bits that are nearly always
// equal (signatures of one template fix many) carry little, so a set of them is spread over all
// blocks; a plain split into runs of adjacent bits would give some blocks almost no variety and
// pile every item into a few buckets.
std::vector<std::uint64_t> block_masks(std::span<const SimHashSignature> signatures,
                                       std::size_t blocks) {
  const std::size_t n = signatures.size();
  const std::size_t stride = std::max<std::size_t>(1, n / kStatisticsSample);
  std::array<std::uint32_t, 64> ones{};
  std::size_t sampled = 0;
  for (std::size_t i = 0; i < n; i += stride, ++sampled) {
    for (std::size_t bit = 0; bit < 64; ++bit)
      ones[bit] += static_cast<std::uint32_t>((signatures[i] >> bit) & 1);
  }
  // The chance that two signatures agree on a bit, as its information (log2, 0 for a fixed bit).
  std::array<double, 64> agree{};
  for (std::size_t bit = 0; bit < 64; ++bit) {
    const double p = static_cast<double>(ones[bit]) / static_cast<double>(sampled);
    agree[bit] = std::log2(std::max(p * p + (1 - p) * (1 - p), 1e-12));
  }
  std::array<std::size_t, 64> bits;
  for (std::size_t bit = 0; bit < 64; ++bit)
    bits[bit] = bit;
  std::stable_sort(bits.begin(), bits.end(),
                   [&](std::size_t a, std::size_t b) { return agree[a] < agree[b]; });
  // Most informative bits first, each to the block that holds the least information so far.
  std::vector<std::uint64_t> masks(blocks, 0);
  std::vector<double> information(blocks, 0);
  for (const std::size_t bit : bits) {
    std::size_t target = 0;
    for (std::size_t b = 1; b < blocks; ++b) {
      if (information[b] > information[target]) target = b;
    }
    masks[target] |= std::uint64_t{1} << bit;
    information[target] += agree[bit];
  }
  return masks;
}

// One hash table over all items: the key is the signature's bits under `mask`, the items of a
// bucket are stored in order. Bucket indices come from a keyed mix, so crafted signatures cannot
// be aimed at one bucket.
struct Table {
  std::uint64_t mask = 0;
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> start;  // bucket b holds order[start[b] .. start[b + 1])
  std::vector<std::uint32_t> order;
};

std::uint32_t bucket_of(const Table& table, SimHashSignature signature, int shift) {
  std::uint64_t x = (signature & table.mask) ^ table.seed;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<std::uint32_t>(x >> shift);
}

class TableSet {
 public:
  TableSet(std::span<const SimHashSignature> signatures, std::size_t blocks)
      : signatures_(signatures) {
    const std::size_t n = signatures.size();
    const std::size_t buckets = std::max<std::size_t>(16, std::bit_ceil(n) / 2);
    shift_ = 64 - std::countr_zero(buckets);
    const std::vector<std::uint64_t> masks = block_masks(signatures, blocks);
    // Every choice of blocks - 3 blocks (the ones two close signatures surely agree on).
    const std::size_t agree = blocks - kIndexedMaxDistance;
    const SipKey& key = process_hash_key();
    std::vector<std::uint32_t> bucket(n);
    for (std::uint32_t subset = 0; subset < (1u << blocks); ++subset) {
      if (static_cast<std::size_t>(std::popcount(subset)) != agree) continue;
      Table table;
      for (std::size_t b = 0; b < blocks; ++b) {
        if ((subset >> b) & 1) table.mask |= masks[b];
      }
      table.seed = key.k0 ^ (key.k1 * (2 * std::uint64_t{subset} + 1));
      // A counting sort by bucket keeps each bucket's items in order.
      table.start.assign(buckets + 1, 0);
      for (std::size_t i = 0; i < n; ++i) {
        bucket[i] = bucket_of(table, signatures[i], shift_);
        ++table.start[bucket[i] + 1];
      }
      for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint64_t size = table.start[b + 1];
        pairs_ += size * (size - (size > 0 ? 1 : 0)) / 2;
        table.start[b + 1] += table.start[b];
      }
      table.order.resize(n);
      std::vector<std::uint32_t> fill(table.start.begin(), table.start.end() - 1);
      for (std::size_t i = 0; i < n; ++i)
        table.order[fill[bucket[i]]++] = static_cast<std::uint32_t>(i);
      tables_.push_back(std::move(table));
    }
  }

  // Pairs of items that share a bucket in some table: the comparisons a full pass may make.
  std::uint64_t pairs() const { return pairs_; }

  std::vector<std::uint32_t> assign(std::span<const std::uint8_t> may_join,
                                    std::uint32_t max_distance) const {
    const std::size_t n = signatures_.size();
    // First, table by table, the earliest earlier item within the distance, founder or not:
    // every such item shares a bucket with this one in some table. Going bucket by bucket reads
    // each table once, in order, instead of jumping between all tables for every item.
    std::vector<std::uint32_t> nearest(n, kNone);
    std::vector<SimHashSignature> bucket_signatures;
    for (const Table& table : tables_) {
      const std::size_t buckets = table.start.size() - 1;
      for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint32_t begin = table.start[b];
        const std::uint32_t size = table.start[b + 1] - begin;
        if (size < 2) continue;
        const std::uint32_t* items = table.order.data() + begin;
        bucket_signatures.resize(size);
        for (std::uint32_t k = 0; k < size; ++k)
          bucket_signatures[k] = signatures_[items[k]];
        for (std::uint32_t k = 1; k < size; ++k) {
          if (!may_join_at(may_join, items[k])) continue;
          std::uint32_t& found = nearest[items[k]];
          // Items are in order, so the first hit is the earliest, and items past one found in
          // another table cannot improve on it.
          for (std::uint32_t m = 0; m < k && items[m] < found; ++m) {
            if (within_few(bucket_signatures[m], bucket_signatures[k], max_distance)) {
              found = items[m];
              break;
            }
          }
        }
      }
    }
    // Then in order: when the nearest item founded a group, it is the earliest founder within
    // the distance; otherwise the later items of the buckets are searched for one.
    std::vector<std::uint32_t> founder(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t near = nearest[i];
      if (near == kNone) {
        founder[i] = static_cast<std::uint32_t>(i);
      } else if (founder[near] == near) {
        founder[i] = near;
      } else {
        founder[i] = search(i, near, founder, max_distance);
      }
    }
    return founder;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // The earliest founder after `after` within the distance of item i, or i itself.
  std::uint32_t search(std::size_t i, std::uint32_t after, std::span<const std::uint32_t> founder,
                       std::uint32_t max_distance) const {
    const SimHashSignature signature = signatures_[i];
    auto best = static_cast<std::uint32_t>(i);
    for (const Table& table : tables_) {
      const std::uint32_t b = bucket_of(table, signature, shift_);
      const std::uint32_t* item = table.order.data() + table.start[b];
      while (*item <= after)
        ++item;
      // The bucket holds item i itself, so the walk ends there at the latest.
      for (; *item < best; ++item) {
        if (within_few(signatures_[*item], signature, max_distance) && founder[*item] == *item) {
          best = *item;
          break;
        }
      }
    }
    return best;
  }

  std::span<const SimHashSignature> signatures_;
  int shift_ = 0;
  std::vector<Table> tables_;
  std::uint64_t pairs_ = 0;
};

}  // namespace

std::vector<std::uint32_t> near_founders(std::span<const SimHashSignature> signatures,
                                         std::span<const std::uint8_t> may_join,
                                         std::uint32_t max_distance) {
  const std::size_t n = signatures.size();
  if (max_distance > kIndexedMaxDistance || n < kScanBelow)
    return by_scan(signatures, may_join, max_distance);
  for (std::size_t blocks = 4;; ++blocks) {
    TableSet tables(signatures, blocks);
    if (blocks == 4 + kDenseAt.size() || tables.pairs() <= kDenseAt[blocks - 4] * n)
      return tables.assign(may_join, max_distance);
  }
}

}  // namespace quobrel
