#include "select/simhash.h"

#include <algorithm>
#include <array>

#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

// The feature hash key: a constant of the system, so equal lists give equal signatures in every
// call and every process. It is not the process key on purpose.
constexpr SipKey kFeatureKey{0x9ae16a3b2f90404fULL, 0xc3a5c85c97cb3127ULL};

constexpr std::string_view kFeatureEnd("\xff", 1);

// Below this many signatures a scan is as cheap as the block index.
constexpr std::size_t kScanLimit = 32;
constexpr std::uint32_t kKeyedMaxDistance = 3;

// Counts, per bit position, the features whose hash has the bit set; the signature bit is set
// when fewer than half do (more clear than set). Counting is byte-sliced: byte j of lanes[b]
// counts bit 8j+b, eight additions per feature, flushed before a byte could overflow.
class BitCounts {
 public:
  void add(std::uint64_t h) {
    for (int b = 0; b < 8; ++b)
      lanes_[static_cast<std::size_t>(b)] += (h >> b) & kLowBits;
    ++features_;
    if (++pending_ == 255) flush();
  }
  SimHashSignature signature() {
    flush();
    SimHashSignature signature = 0;
    for (int i = 0; i < 64; ++i) {
      // Counter = clear - set = n - 2 * set, positive exactly when 2 * set < n.
      if (2 * ones_[static_cast<std::size_t>(i)] < features_) signature |= std::uint64_t{1} << i;
    }
    return signature;
  }

 private:
  static constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  void flush() {
    for (int b = 0; b < 8; ++b) {
      for (int j = 0; j < 8; ++j)
        ones_[static_cast<std::size_t>(8 * j + b)] +=
            (lanes_[static_cast<std::size_t>(b)] >> (8 * j)) & 0xFF;
      lanes_[static_cast<std::size_t>(b)] = 0;
    }
    pending_ = 0;
  }

  std::array<std::uint64_t, 64> ones_{};
  std::array<std::uint64_t, 8> lanes_{};
  std::uint64_t features_ = 0;
  unsigned pending_ = 0;
};

std::uint64_t feature_hash(std::string_view feature) noexcept {
  return siphash(feature, kFeatureEnd, kFeatureKey, 2, 4);
}

template <typename Text>
SimHashSignature simhash_of(std::span<const Text> features) noexcept {
  BitCounts counts;
  for (const Text& feature : features)
    counts.add(feature_hash(std::string_view(feature)));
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
  bool any = false;
  // ASCII words are lower-cased into a buffer on the stack; others through the full mapping.
  std::array<char, 64> buffer;
  text::for_each_word(text, [&](std::string_view word) {
    any = true;
    const bool ascii = word.size() <= buffer.size() &&
                       std::all_of(word.begin(), word.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      counts.add(feature_hash(std::string_view(buffer.data(), word.size())));
    } else {
      counts.add(feature_hash(text::to_lower(word)));
    }
  });
  if (!any) return std::nullopt;
  return counts.signature();
}

void SimHashIndex::search(const std::vector<Entry>& list, SimHashSignature signature,
                          std::size_t& best) const {
  // At most three bits apart: clearing the lowest set bit three times leaves nothing.
  std::uint64_t clear = max_distance_;
  for (const Entry& entry : list) {
    if (entry.position >= best) return;
    std::uint64_t x = entry.signature ^ signature;
    if (clear > 0) x &= x - 1;
    if (clear > 1) x &= x - 1;
    if (clear > 2) x &= x - 1;
    if (x == 0) {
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
