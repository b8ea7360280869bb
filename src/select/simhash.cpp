#include "select/simhash.h"

#include <algorithm>
#include <array>

#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

// Below this many signatures a scan is as cheap as the block index.
constexpr std::size_t kScanLimit = 32;
constexpr std::uint32_t kKeyedMaxDistance = 3;

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = kLowBits * 0x80;

// Counts, per bit position, the features whose hash has the bit set; the signature bit is set
// when fewer than half do (more clear than set). Counting is byte-sliced: byte j of lanes[b]
// counts bit 8j+b, eight additions per feature, flushed before a byte could overflow.
class BitCounts {
 public:
  // Counts a batch of feature hashes; the lanes stay in registers over the batch.
  void add(std::span<const std::uint64_t> hashes) {
    std::size_t i = 0;
    while (i < hashes.size()) {
      const std::size_t take = std::min(hashes.size() - i, std::size_t{255} - pending_);
      std::array<std::uint64_t, 8> lanes = lanes_;
      for (const std::uint64_t h : hashes.subspan(i, take)) {
        for (std::size_t b = 0; b < 8; ++b)
          lanes[b] += (h >> b) & kLowBits;
      }
      lanes_ = lanes;
      i += take;
      features_ += take;
      pending_ += static_cast<unsigned>(take);
      if (pending_ == 255) flush();
    }
  }
  bool empty() const { return features_ == 0; }
  SimHashSignature signature() {
    if (features_ == 0) return 0;
    if (pending_ == features_) return signature_from_lanes();
    flush();
    SimHashSignature signature = 0;
    for (int i = 0; i < 64; ++i) {
      // Counter = clear - set = n - 2 * set, positive exactly when 2 * set < n.
      if (2 * ones_[static_cast<std::size_t>(i)] < features_) signature |= std::uint64_t{1} << i;
    }
    return signature;
  }

 private:
  // Below 255 features every count still sits in its byte: 2 * set < n exactly when
  // set < (n + 1) / 2, compared eight bytes at once. A count's top bit is kept out of the
  // subtraction (such a count is above any threshold), so no byte borrows from the next.
  SimHashSignature signature_from_lanes() const {
    const std::uint64_t threshold = (features_ + 1) / 2;  // 1 to 127
    const std::uint64_t base = kLowBits * (0x80 + threshold - 1);
    SimHashSignature signature = 0;
    for (int b = 0; b < 8; ++b) {
      const std::uint64_t lane = lanes_[static_cast<std::size_t>(b)];
      const std::uint64_t below = (base - (lane & ~kHighBits)) & ~lane & kHighBits;
      signature |= (below >> 7) << b;
    }
    return signature;
  }

  void flush() {
    if (pending_ == features_) ones_.fill(0);
    for (int b = 0; b < 8; ++b) {
      for (int j = 0; j < 8; ++j)
        ones_[static_cast<std::size_t>(8 * j + b)] +=
            (lanes_[static_cast<std::size_t>(b)] >> (8 * j)) & 0xFF;
      lanes_[static_cast<std::size_t>(b)] = 0;
    }
    pending_ = 0;
  }

  // Filled at the first flush: most lists never need it.
  std::array<std::uint64_t, 64> ones_;
  std::array<std::uint64_t, 8> lanes_{};
  std::uint64_t features_ = 0;
  unsigned pending_ = 0;
};

constexpr SipHashState kFeatureStart(kSimHashFeatureKey);

// Lower-cases the letters among eight ASCII bytes at once. Adding 0x80 - 'A' sets a byte's top
// bit from 'A' up and adding 0x80 - 'Z' - 1 from past 'Z'; below 0x80 no byte carries over.
struct LowerAsciiBlock {
  std::uint64_t operator()(std::uint64_t x) const {
    const std::uint64_t from_a = x + kLowBits * (0x80 - 'A');
    const std::uint64_t past_z = x + kLowBits * (0x80 - 'Z' - 1);
    return x | ((from_a & ~past_z & kHighBits) >> 2);
  }
};

struct SameBlock {
  std::uint64_t operator()(std::uint64_t x) const { return x; }
};

// The feature hash of a feature of at most 7 bytes, from the message's first block: the feature's
// bytes, 0xFF after them and, below 7 bytes, the message length in the top byte. A 7-byte feature
// fills the block (its top byte is the 0xFF) and its length follows in a block of its own. Either
// way the block holds the whole message and tells apart every such message.
std::uint64_t short_feature_hash(std::uint64_t block) {
  SipHashState state = kFeatureStart;
  if ((block >> 56) == 0xFF) {
    state.absorb(block, 2);
    return state.finish(std::uint64_t{8} << 56, 2, 4);
  }
  return state.finish(block, 2, 4);
}

// Hashes of features of at most 7 bytes, remembered per thread by their first block (never 0,
// so an empty slot matches nothing): texts repeat a small vocabulary, so most words are found
// here. Direct-mapped with a fixed number of slots, so a lookup costs the same whatever the
// words (crafted ones can only push one another out) and nothing grows.
class ShortFeatureHashes {
 public:
  std::uint64_t get(std::uint64_t block) {
    Slot& slot = slots_[(block * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits)];
    if (slot.block != block) {
      slot.block = block;
      slot.hash = short_feature_hash(block);
    }
    return slot.hash;
  }

 private:
  static constexpr int kSlotBits = 12;
  struct Slot {
    std::uint64_t block;
    std::uint64_t hash;
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
};

constinit thread_local ShortFeatureHashes t_short_feature_hashes;

// The first block of the message of a feature of at most 7 bytes (see short_feature_hash), the
// feature's bytes passed through `transform`.
template <typename Transform>
std::uint64_t short_feature_block(std::string_view feature, Transform transform) {
  const std::size_t n = feature.size();
  const std::uint64_t length = n < 7 ? static_cast<std::uint64_t>(n + 1) << 56 : 0;
  return transform(load_le_bytes(feature.data(), n)) | (std::uint64_t{0xFF} << (8 * n)) | length;
}

// The feature hash of the bytes of `feature` (8 bytes or more), each 8-byte block passed
// through `transform`, followed by 0xFF.
template <typename Transform>
std::uint64_t long_feature_hash(std::string_view feature, Transform transform) {
  const char* p = feature.data();
  const std::size_t n = feature.size();
  SipHashState state = kFeatureStart;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    state.absorb(transform(load_le64(p + i)), 2);
  const std::size_t tail = n - i;
  const std::uint64_t last =
      transform(load_le_bytes(p + i, tail)) | (std::uint64_t{0xFF} << (8 * tail));
  const std::uint64_t length = static_cast<std::uint64_t>(n + 1) << 56;
  if (tail == 7) {
    // The 0xFF completes a block; the length goes into a block of its own.
    state.absorb(last, 2);
    return state.finish(length, 2, 4);
  }
  return state.finish(last | length, 2, 4);
}

// Feature hashes gathered for counting in batches: the blocks of short features are looked up
// together, so the lookups do not wait on one another nor on the caller's branches, and the
// counting loop holds its lanes in registers.
class FeatureBatch {
 public:
  explicit FeatureBatch(BitCounts& counts)
      : counts_(counts), short_hashes_(t_short_feature_hashes) {}
  ~FeatureBatch() { drain(); }
  FeatureBatch(const FeatureBatch&) = delete;
  FeatureBatch& operator=(const FeatureBatch&) = delete;

  // The feature's bytes, each 8-byte block passed through `transform`.
  template <typename Transform>
  void add(std::string_view feature, Transform transform) {
    if (feature.size() <= 7) {
      blocks_ |= std::uint32_t{1} << size_;
      items_[size_++] = short_feature_block(feature, transform);
    } else {
      items_[size_++] = long_feature_hash(feature, transform);
    }
    if (size_ == items_.size()) drain();
  }

  void drain() {
    for (std::size_t i = 0; i < size_; ++i) {
      if ((blocks_ >> i) & 1) items_[i] = short_hashes_.get(items_[i]);
    }
    counts_.add(std::span<const std::uint64_t>(items_.data(), size_));
    size_ = 0;
    blocks_ = 0;
  }

 private:
  BitCounts& counts_;
  ShortFeatureHashes& short_hashes_;
  // Hashes, or for the items whose bit is set in `blocks_`, short features' blocks.
  std::array<std::uint64_t, 32> items_;
  std::uint32_t blocks_ = 0;
  std::size_t size_ = 0;
};

template <typename Text>
SimHashSignature simhash_of(std::span<const Text> features) noexcept {
  BitCounts counts;
  {
    FeatureBatch batch(counts);
    for (const Text& feature : features)
      batch.add(std::string_view(feature), SameBlock{});
  }
  return counts.signature();
}

constexpr int kBlocks = 4;
// A block's list longer than this is split by the other 48 bits.
constexpr std::size_t kSplitAt = 256;

// The 48 bits outside `block`, in order.
std::uint64_t outside_block(SimHashSignature signature, int block) {
  const int shift = 16 * block;
  const std::uint64_t low = signature & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t high = block == 3 ? 0 : signature >> (shift + 16);
  return low | (high << shift);
}

std::uint64_t sub_list_key(std::uint32_t bucket, int sub_block, std::uint64_t rest) {
  return (std::uint64_t{bucket} << 14) | (static_cast<std::uint64_t>(sub_block) << 12) |
         ((rest >> (12 * sub_block)) & 0xFFF);
}

std::size_t bucket_key(int block, SimHashSignature signature) {
  return (static_cast<std::size_t>(block) << 16) | ((signature >> (16 * block)) & 0xFFFF);
}

}  // namespace

SimHashSignature simhash64(std::span<const std::string> features) noexcept {
  return simhash_of(features);
}

SimHashSignature simhash64(std::span<const std::string_view> features) noexcept {
  return simhash_of(features);
}

std::optional<SimHashSignature> simhash_of_words(std::string_view text) {
  BitCounts counts;
  {
    FeatureBatch batch(counts);
    // ASCII words are lower-cased block by block as they are hashed; others through the full
    // mapping first.
    text::for_each_word_marking_ascii(text, [&](std::string_view word, bool ascii) {
      if (ascii || text::is_ascii(word)) {
        batch.add(word, LowerAsciiBlock{});
      } else {
        batch.add(text::to_lower(word), SameBlock{});
      }
    });
  }
  if (counts.empty()) return std::nullopt;
  return counts.signature();
}

void SimHashIndex::search(const std::vector<Entry>& list, SimHashSignature signature,
                          std::size_t& best) const {
  for (const Entry& entry : list) {
    if (entry.position >= best) return;
    if (simhash_within_few(entry.signature, signature, max_distance_)) {
      best = entry.position;
      return;
    }
  }
}

std::optional<std::size_t> SimHashIndex::find_first_within(SimHashSignature signature) const {
  if (!keyed()) {
    for (std::size_t i = 0; i < signatures_.size(); ++i) {
      if (simhash_distance(signatures_[i], signature) <= max_distance_) return i;
    }
    return std::nullopt;
  }
  // Every signature within the distance shares a block with this one (and, within a split list,
  // a sub-block); each list is in order of addition, so its first hit is its earliest, and the
  // earliest overall is the least of them.
  std::size_t best = signatures_.size();
  signature = permuted(signature);
  for (int block = 0; block < kBlocks; ++block) {
    const std::uint32_t bucket = bucket_of_[bucket_key(block, signature)];
    if (bucket == 0) continue;
    if (!buckets_[bucket - 1].split) {
      search(buckets_[bucket - 1].entries, signature, best);
      continue;
    }
    const std::uint64_t rest = outside_block(signature, block);
    for (int sub = 0; sub < 4; ++sub) {
      if (const std::vector<Entry>* list = sub_lists_.find(sub_list_key(bucket, sub, rest)))
        search(*list, signature, best);
    }
  }
  if (best == signatures_.size()) return std::nullopt;
  return best;
}

void SimHashIndex::add(SimHashSignature signature) {
  signatures_.push_back(signature);
  if (max_distance_ > kKeyedMaxDistance) return;
  if (signatures_.size() <= kScanLimit) return;
  if (signatures_.size() >= next_rebuild_) {
    rebuild();
    next_rebuild_ = signatures_.size() * 8;
  } else {
    add_to_buckets(static_cast<std::uint32_t>(signatures_.size() - 1));
  }
}

SimHashSignature SimHashIndex::permuted(SimHashSignature signature) const {
  SimHashSignature out = 0;
  for (std::size_t j = 0; j < 8; ++j)
    out |= permute_[j][(signature >> (8 * j)) & 0xFF];
  return out;
}

void SimHashIndex::rebuild() {
  // Rank the bits from the most evenly split to the most fixed (ties by position) and deal them
  // out in turn over the four blocks, so every block gets its share of the varied bits.
  std::array<std::size_t, 64> ones{};
  for (const SimHashSignature signature : signatures_) {
    for (std::size_t i = 0; i < 64; ++i)
      ones[i] += (signature >> i) & 1;
  }
  const std::size_t n = signatures_.size();
  std::array<std::size_t, 64> ranked;
  for (std::size_t i = 0; i < 64; ++i)
    ranked[i] = i;
  const auto skew = [&](std::size_t bit) {
    return std::max(2 * ones[bit], n) - std::min(2 * ones[bit], n);
  };
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](std::size_t a, std::size_t b) { return skew(a) < skew(b); });
  // Within a block, the bits are spread the same way over its four nibbles: a split list keys on
  // 12 consecutive bits of the other blocks, three nibbles, which then hold their share too.
  std::array<std::size_t, 64> target{};  // target[bit] = its position after the permutation
  for (std::size_t r = 0; r < 64; ++r) {
    const std::size_t q = r / kBlocks;  // rank within the block
    target[ranked[r]] = 16 * (r % kBlocks) + 4 * (q % 4) + q / 4;
  }
  permute_.assign(8, {});
  for (std::size_t j = 0; j < 8; ++j) {
    for (std::size_t v = 0; v < 256; ++v) {
      SimHashSignature out = 0;
      for (std::size_t b = 0; b < 8; ++b) {
        if ((v >> b) & 1) out |= std::uint64_t{1} << target[8 * j + b];
      }
      permute_[j][v] = out;
    }
  }
  bucket_of_.assign(std::size_t{kBlocks} << 16, 0);
  buckets_.clear();
  sub_lists_ = {};
  for (std::size_t i = 0; i < n; ++i)
    add_to_buckets(static_cast<std::uint32_t>(i));
}

void SimHashIndex::add_to_sub_lists(std::uint32_t bucket, int block, const Entry& entry) {
  const std::uint64_t rest = outside_block(entry.signature, block);
  for (int sub = 0; sub < 4; ++sub) {
    sub_lists_[sub_list_key(bucket, sub, rest)].push_back(entry);
  }
}

void SimHashIndex::add_to_buckets(std::uint32_t position) {
  const SimHashSignature signature = permuted(signatures_[position]);
  const Entry entry{signature, position};
  for (int block = 0; block < kBlocks; ++block) {
    std::uint32_t& bucket = bucket_of_[bucket_key(block, signature)];
    if (bucket == 0) {
      buckets_.emplace_back();
      bucket = static_cast<std::uint32_t>(buckets_.size());
    }
    Bucket& target = buckets_[bucket - 1];
    if (target.split) {
      add_to_sub_lists(bucket, block, entry);
      continue;
    }
    target.entries.push_back(entry);
    if (target.entries.size() > kSplitAt) {
      // Moved over in order, so every sub-list stays in order of addition.
      std::vector<Entry> moved = std::move(target.entries);
      target.entries = {};
      target.split = true;
      for (const Entry& old : moved)
        add_to_sub_lists(bucket, block, old);
    }
  }
}

}  // namespace quobrel
