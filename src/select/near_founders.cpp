#include "select/near_founders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <tuple>

#include "text/seeded_hash.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// The earliest few items within the distance found so far, in order, kNone for empty places.
struct Nearest {
  std::array<std::uint32_t, 3> item = {kNone, kNone, kNone};

  void add(std::uint32_t candidate) {
    // The same item turns up in every table where the two share a bucket.
    for (std::size_t k = 0; k < item.size(); ++k) {
      if (item[k] == candidate) return;
      if (candidate < item[k]) {
        for (std::size_t m = item.size() - 1; m > k; --m)
          item[m] = item[m - 1];
        item[k] = candidate;
        return;
      }
    }
  }
};

constexpr std::size_t kHits = std::tuple_size_v<decltype(Nearest::item)>;

// An earlier item within the distance of a later one, found in some bucket. Hits are kept in a
// list and sorted by item at the end: written into per-item places straight away, they would
// cost a cache miss each.
struct Hit {
  std::uint32_t item;
  std::uint32_t earlier;
};
// Signatures are compared four at a time, reading up to three past the end of a bucket.
constexpr std::size_t kPadding = 3;

// For every item of every bucket of a table, its earliest earlier items within the distance in
// that bucket, appended to `hits`. `copy` holds the signatures in the table's order;
// first_hits(signatures, k, places) writes the first places m < k (at most kHits, in order)
// whose signatures lie within the distance of signatures[k] and returns how many. Always
// inlined, so that each caller compiles it for its own target.
template <typename FirstHits>
__attribute__((always_inline)) inline void scan_buckets(std::span<const std::uint32_t> start,
                                                        std::span<const std::uint32_t> order,
                                                        std::span<const SimHashSignature> copy,
                                                        std::span<const std::uint8_t> may_join,
                                                        FirstHits first_hits,
                                                        std::vector<Hit>& hits) {
  std::array<std::uint32_t, kHits> places;
  for (std::size_t b = 0; b + 1 < start.size(); ++b) {
    const std::uint32_t begin = start[b];
    const std::uint32_t size = start[b + 1] - begin;
    const std::uint32_t* items = order.data() + begin;
    const SimHashSignature* signature = copy.data() + begin;
    for (std::uint32_t k = 1; k < size; ++k) {
      if (!may_join_at(may_join, items[k])) continue;
      // Items are in order, so the first hits are the earliest of this bucket.
      const std::size_t found = first_hits(signature, k, places.data());
      for (std::size_t h = 0; h < found; ++h)
        hits.push_back(Hit{items[k], items[places[h]]});
    }
  }
}

template <typename Within>
__attribute__((always_inline)) inline std::size_t first_hits_one_by_one(
    const SimHashSignature* signature, std::uint32_t k, std::uint32_t* places, Within within) {
  std::size_t hits = 0;
  for (std::uint32_t m = 0; m < k; ++m) {
    if (within(signature[m], signature[k])) {
      places[hits++] = m;
      if (hits == kHits) break;
    }
  }
  return hits;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUOBREL_X86_DISPATCH 1
// Crowded tables (lines of one template) make tens of millions of comparisons, nearly all
// misses. The build targets plain x86-64, so faster instructions are used only where the
// processor has them: four comparisons at once with AVX2, or one population count each.

// The places among four signatures that lie within kDistance bits of `own`, as bits 0-3.
template <std::uint32_t kDistance>
__attribute__((target("avx2"), always_inline)) inline std::uint32_t close_places(__m256i four,
                                                                                 __m256i own) {
  const __m256i one = _mm256_set1_epi64x(1);
  __m256i x = _mm256_xor_si256(four, own);
  // Within d bits: clearing the lowest set bit d times leaves nothing.
  for (std::uint32_t r = 0; r < kDistance; ++r)
    x = _mm256_and_si256(x, _mm256_sub_epi64(x, one));
  return static_cast<std::uint32_t>(
      _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(x, _mm256_setzero_si256()))));
}

// The first few hits of one later item, in order.
struct ItemHits {
  std::array<std::uint32_t, kHits> places;
  std::uint32_t count = 0;

  // Takes the places m + j for the bits j of `close`, while there is room.
  void take(std::uint32_t m, std::uint32_t close) {
    for (; close != 0 && count < kHits; close &= close - 1)
      places[count++] = m + static_cast<std::uint32_t>(__builtin_ctz(close));
  }
};

template <std::uint32_t kDistance>
__attribute__((target("avx2,popcnt"))) void scan_with_avx2(std::span<const std::uint32_t> start,
                                                           std::span<const std::uint32_t> order,
                                                           std::span<const SimHashSignature> copy,
                                                           std::span<const std::uint8_t> may_join,
                                                           std::vector<Hit>& hits) {
  const auto keep = [&](const std::uint32_t* items, std::uint32_t k, const ItemHits& found) {
    if (found.count == 0 || !may_join_at(may_join, items[k])) return;
    for (std::uint32_t h = 0; h < found.count; ++h)
      hits.push_back(Hit{items[k], items[found.places[h]]});
  };
  for (std::size_t b = 0; b + 1 < start.size(); ++b) {
    const std::uint32_t begin = start[b];
    const std::uint32_t size = start[b + 1] - begin;
    if (size < 2) continue;
    const std::uint32_t* items = order.data() + begin;
    const SimHashSignature* signature = copy.data() + begin;
    // Two later items at a time against four earlier ones at a time: each load serves both, and
    // a bucket's loop ends half as often. Places at or past an item are masked off (the last
    // four may reach past the bucket, into padding).
    std::uint32_t k = 1;
    for (; k + 1 < size; k += 2) {
      const __m256i own = _mm256_set1_epi64x(static_cast<long long>(signature[k]));
      const __m256i next = _mm256_set1_epi64x(static_cast<long long>(signature[k + 1]));
      ItemHits found;
      ItemHits found_next;
      for (std::uint32_t m = 0; m <= k; m += 4) {
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(signature + m));
        std::uint32_t close = close_places<kDistance>(four, own);
        std::uint32_t close_next = close_places<kDistance>(four, next);
        if (m + 4 > k) close &= (1u << (k - m)) - 1;
        if (m + 4 > k + 1) close_next &= (1u << (k + 1 - m)) - 1;
        if ((close | close_next) == 0) continue;
        found.take(m, close);
        found_next.take(m, close_next);
        if (found.count == kHits && found_next.count == kHits) break;
      }
      keep(items, k, found);
      keep(items, k + 1, found_next);
    }
    if (k < size) {
      const __m256i own = _mm256_set1_epi64x(static_cast<long long>(signature[k]));
      ItemHits found;
      for (std::uint32_t m = 0; m < k && found.count < kHits; m += 4) {
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(signature + m));
        std::uint32_t close = close_places<kDistance>(four, own);
        if (m + 4 > k) close &= (1u << (k - m)) - 1;
        found.take(m, close);
      }
      keep(items, k, found);
    }
  }
}

__attribute__((target("popcnt"))) void scan_with_popcount(std::span<const std::uint32_t> start,
                                                          std::span<const std::uint32_t> order,
                                                          std::span<const SimHashSignature> copy,
                                                          std::span<const std::uint8_t> may_join,
                                                          std::uint32_t max_distance,
                                                          std::vector<Hit>& hits) {
  scan_buckets(
      start, order, copy, may_join,
      [max_distance](const SimHashSignature* signature, std::uint32_t k, std::uint32_t* places)
          __attribute__((target("popcnt"))) {
            return first_hits_one_by_one(
                signature, k, places,
                [max_distance](SimHashSignature a,
                               SimHashSignature b) __attribute__((target("popcnt"))) {
                  return static_cast<std::uint32_t>(__builtin_popcountll(a ^ b)) <= max_distance;
                });
          },
      hits);
}
#endif

// Which instructions the bucket scan may use.
enum class Instructions { Plain, Popcount, Avx2 };

Instructions best_instructions() {
#ifdef QUOBREL_X86_DISPATCH
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return Instructions::Avx2;
  if (__builtin_cpu_supports("popcnt")) return Instructions::Popcount;
#endif
  return Instructions::Plain;
}

void scan_table(std::span<const std::uint32_t> start, std::span<const std::uint32_t> order,
                std::span<const SimHashSignature> copy, std::span<const std::uint8_t> may_join,
                std::uint32_t max_distance, Instructions instructions, std::vector<Hit>& hits) {
#ifdef QUOBREL_X86_DISPATCH
  if (instructions == Instructions::Avx2) switch (max_distance) {
      case 0:
        return scan_with_avx2<0>(start, order, copy, may_join, hits);
      case 1:
        return scan_with_avx2<1>(start, order, copy, may_join, hits);
      case 2:
        return scan_with_avx2<2>(start, order, copy, may_join, hits);
      default:
        return scan_with_avx2<3>(start, order, copy, may_join, hits);
    }
  if (instructions == Instructions::Popcount)
    return scan_with_popcount(start, order, copy, may_join, max_distance, hits);
#endif
  scan_buckets(
      start, order, copy, may_join,
      [max_distance](const SimHashSignature* signature, std::uint32_t k, std::uint32_t* places) {
        return first_hits_one_by_one(signature, k, places,
                                     [max_distance](SimHashSignature a, SimHashSignature b) {
                                       return simhash_within_few(a, b, max_distance);
                                     });
      },
      hits);
}

// Groups a list through tables over every choice of blocks - 3 of `blocks` blocks (two
// signatures within 3 bits agree exactly on at least that many). First, table by table, each
// item's few earliest earlier items within the distance, founders or not: every such item shares
// a bucket with it in some table. Then, in order, the first founder among them.
class Grouping {
 public:
  Grouping(std::span<const SimHashSignature> signatures, std::span<const std::uint8_t> may_join,
           std::uint32_t max_distance, Instructions instructions)
      : signatures_(signatures),
        may_join_(may_join),
        max_distance_(max_distance),
        instructions_(instructions),
        buckets_(std::max<std::size_t>(16, std::bit_ceil(signatures.size()) / 2)),
        shift_(64 - std::countr_zero(buckets_)),
        bucket_(signatures.size()),
        copy_(signatures.size() + kPadding) {
    // Every item may join (dedup without tag lines, the keep count): no flag to read per entry.
    if (std::all_of(may_join_.begin(), may_join_.end(), [](std::uint8_t f) { return f != 0; }))
      may_join_ = {};
  }

  std::vector<std::uint32_t> run() {
    const std::size_t n = signatures_.size();
    // The first table of each block count tells how crowded its buckets are.
    std::size_t blocks = 4;
    std::vector<std::uint64_t> masks;
    std::vector<std::uint32_t> subsets;
    Table first;
    for (;; ++blocks) {
      masks = block_masks(signatures_, blocks);
      subsets.clear();
      for (std::uint32_t subset = 0; subset < (1u << blocks); ++subset) {
        if (static_cast<std::size_t>(std::popcount(subset)) == blocks - kIndexedMaxDistance)
          subsets.push_back(subset);
      }
      first = make_table(masks, subsets.front());
      const std::uint64_t pairs = count(first) * subsets.size();
      if (blocks == 4 + kDenseAt.size() || pairs <= kDenseAt[blocks - 4] * n) break;
    }
    for (std::size_t t = 0; t < subsets.size(); ++t) {
      Table table = t == 0 ? std::move(first) : make_table(masks, subsets[t]);
      if (t > 0) count(table);
      fill(table);
      scan(table);
      tables_.push_back(std::move(table));
    }
    // The hits of each item together, by a counting sort on the item.
    std::vector<std::uint32_t> hits_of(n + 1, 0);
    for (const Hit& hit : hits_)
      ++hits_of[hit.item + 1];
    for (std::size_t i = 0; i < n; ++i)
      hits_of[i + 1] += hits_of[i];
    std::vector<std::uint32_t> earlier(hits_.size());
    {
      std::vector<std::uint32_t> next(hits_of.begin(), hits_of.end() - 1);
      for (const Hit& hit : hits_)
        earlier[next[hit.item]++] = hit.earlier;
    }
    std::vector<std::uint32_t> founder(n);
    for (std::size_t i = 0; i < n; ++i) {
      founder[i] = static_cast<std::uint32_t>(i);
      Nearest near;
      for (std::uint32_t h = hits_of[i]; h < hits_of[i + 1]; ++h)
        near.add(earlier[h]);
      for (const std::uint32_t item : near.item) {
        if (item == kNone) break;
        if (founder[item] == item) {
          founder[i] = item;
          break;
        }
      }
      // A full list without a founder: others within the distance may come after it.
      if (founder[i] == i && near.item.back() != kNone)
        founder[i] = search(i, near.item.back(), founder);
    }
    return founder;
  }

 private:
  Table make_table(const std::vector<std::uint64_t>& masks, std::uint32_t subset) const {
    Table table;
    for (std::size_t b = 0; b < masks.size(); ++b) {
      if ((subset >> b) & 1) table.mask |= masks[b];
    }
    const SipKey& key = process_hash_key();
    table.seed = key.k0 ^ (key.k1 * (2 * std::uint64_t{subset} + 1));
    return table;
  }

  // Every item's bucket (into bucket_) and the bucket sizes; returns the pairs of items that
  // share a bucket, the comparisons a scan of the table may make.
  std::uint64_t count(Table& table) {
    const std::size_t n = signatures_.size();
    table.start.assign(buckets_ + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      bucket_[i] = bucket_of(table, signatures_[i], shift_);
      ++table.start[bucket_[i] + 1];
    }
    std::uint64_t pairs = 0;
    for (std::size_t b = 0; b < buckets_; ++b) {
      const std::uint64_t size = table.start[b + 1];
      pairs += size * (size - (size > 0 ? 1 : 0)) / 2;
      table.start[b + 1] += table.start[b];
    }
    return pairs;
  }

  // A counting sort by bucket keeps each bucket's items in order; their signatures are copied
  // alongside, so a bucket is compared from contiguous memory.
  void fill(Table& table) {
    const std::size_t n = signatures_.size();
    table.order.resize(n);
    std::vector<std::uint32_t> next(table.start.begin(), table.start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t at = next[bucket_[i]]++;
      table.order[at] = static_cast<std::uint32_t>(i);
      copy_[at] = signatures_[i];
    }
  }

  void scan(const Table& table) {
    scan_table(table.start, table.order, copy_, may_join_, max_distance_, instructions_, hits_);
  }

  // The earliest founder after `after` within the distance of item i, or i itself.
  std::uint32_t search(std::size_t i, std::uint32_t after,
                       std::span<const std::uint32_t> founder) const {
    const SimHashSignature signature = signatures_[i];
    auto best = static_cast<std::uint32_t>(i);
    for (const Table& table : tables_) {
      const std::uint32_t b = bucket_of(table, signature, shift_);
      const std::uint32_t* item = table.order.data() + table.start[b];
      while (*item <= after)
        ++item;
      // The bucket holds item i itself, so the walk ends there at the latest.
      for (; *item < best; ++item) {
        if (simhash_within_few(signatures_[*item], signature, max_distance_) &&
            founder[*item] == *item) {
          best = *item;
          break;
        }
      }
    }
    return best;
  }

  std::span<const SimHashSignature> signatures_;
  std::span<const std::uint8_t> may_join_;
  std::uint32_t max_distance_;
  Instructions instructions_;
  std::size_t buckets_;
  int shift_;
  std::vector<Table> tables_;
  std::vector<std::uint32_t> bucket_;   // per item, in the table being built
  std::vector<SimHashSignature> copy_;  // signatures in the order of the table being built
  std::vector<Hit> hits_;
};

std::vector<std::uint32_t> grouped(std::span<const SimHashSignature> signatures,
                                   std::span<const std::uint8_t> may_join,
                                   std::uint32_t max_distance, Instructions instructions) {
  if (max_distance > kIndexedMaxDistance || signatures.size() < kScanBelow)
    return by_scan(signatures, may_join, max_distance);
  return Grouping(signatures, may_join, max_distance, instructions).run();
}

}  // namespace

std::vector<std::uint32_t> near_founders(std::span<const SimHashSignature> signatures,
                                         std::span<const std::uint8_t> may_join,
                                         std::uint32_t max_distance) {
  static const Instructions instructions = best_instructions();
  return grouped(signatures, may_join, max_distance, instructions);
}

std::vector<std::uint32_t> detail::near_founders_with(std::span<const SimHashSignature> signatures,
                                                      std::span<const std::uint8_t> may_join,
                                                      std::uint32_t max_distance,
                                                      std::uint32_t level) {
  const Instructions most = best_instructions();
  const auto asked = static_cast<Instructions>(std::min<std::uint32_t>(level, 2));
  return grouped(signatures, may_join, max_distance, std::min(asked, most));
}

}  // namespace quobrel
