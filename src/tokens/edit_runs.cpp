#include "tokens/edit_runs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text/bytes.h"

namespace quobrel::tokens {

namespace {

// Below this many bytes of middle, the middle is counted as one block without a line diff.
constexpr std::size_t kSmallMiddle = 2048;

// One block of lines between cuts: [begin, end) of its text.
// Offsets fit 32 bits (longer texts are counted whole), which halves what a text of short lines
// costs.
struct Block {
  std::uint32_t begin;
  std::uint32_t end;
};

std::string_view text_of(std::string_view text, const Block& b) {
  return text.substr(b.begin, b.end - b.begin);
}

// Consecutive blocks from `start` on, kept as their ends: each begins where the one before it
// ends, so an end is all a block needs (half of a begin and end each).
class BlockList {
 public:
  explicit BlockList(std::uint32_t start) : start_(start) {}
  void reserve(std::size_t n) { ends_.reserve(n); }
  void push_end(std::uint32_t end) { ends_.push_back(end); }
  std::size_t size() const { return ends_.size(); }
  Block operator[](std::size_t i) const { return {i == 0 ? start_ : ends_[i - 1], ends_[i]}; }

 private:
  std::uint32_t start_;
  std::vector<std::uint32_t> ends_;
};

// The common head of two texts, compared a chunk at a time.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  constexpr std::size_t kChunk = 64;
  std::size_t i = 0;
  while (i + kChunk <= n && std::memcmp(a.data() + i, b.data() + i, kChunk) == 0)
    i += kChunk;
  while (i < n && a[i] == b[i])
    ++i;
  return i;
}

// The common tail of two texts, at most `limit` bytes.
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  constexpr std::size_t kChunk = 64;
  const char* ea = a.data() + a.size();
  const char* eb = b.data() + b.size();
  std::size_t i = 0;
  while (i + kChunk <= limit && std::memcmp(ea - i - kChunk, eb - i - kChunk, kChunk) == 0)
    i += kChunk;
  while (i < limit &&
         ea[-1 - static_cast<std::ptrdiff_t>(i)] == eb[-1 - static_cast<std::ptrdiff_t>(i)])
    ++i;
  return i;
}

// A hash of a block's bytes, for finding equal blocks (each hit is compared in full, and at most
// a few per block): four lanes of eight bytes mixed side by side, since the blocks of before's
// middle are all hashed and a single chain of multiplies waits on each one.
std::uint32_t block_hash(std::string_view bytes) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t a = n * 0xD6E8FEB86659FD93ULL, b = 0xC2B2AE3D27D4EB4FULL, c = 0x165667B19E3779F9ULL,
                d = 0x27D4EB2F165667C5ULL;
  const auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  for (; n >= 32; p += 32, n -= 32) {
    a = mix(a, load_le64(p));
    b = mix(b, load_le64(p + 8));
    c = mix(c, load_le64(p + 16));
    d = mix(d, load_le64(p + 24));
  }
  std::uint64_t h = a ^ std::rotl(b, 17) ^ std::rotl(c, 31) ^ std::rotl(d, 47);
  for (; n >= 8; p += 8, n -= 8)
    h = mix(h, load_le64(p));
  h = mix(h, load_le_bytes(p, n)) * 0xFF51AFD7ED558CCDULL;
  return static_cast<std::uint32_t>(h >> 32);
}

// Sorts entries of a 32-bit hash above an index that ascends in the vector's order: a stable
// radix sort on the hash, a byte at a time, which keeps equal hashes in index order.
void sort_by_hash(std::vector<std::uint64_t>& entries) {
  if (entries.size() < 256) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  std::vector<std::uint64_t> spare(entries.size());
  for (int shift = 32; shift < 64; shift += 8) {
    std::size_t start[257] = {};
    for (const std::uint64_t e : entries)
      ++start[((e >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b)
      start[b + 1] += start[b];
    for (const std::uint64_t e : entries)
      spare[start[(e >> shift) & 0xFF]++] = e;
    entries.swap(spare);
  }
}

}  // namespace

bool find_same_runs(std::string_view before, std::string_view after, CutTest is_cut,
                    std::vector<SameRun>& runs, std::size_t most_eighths) {
  // Common head and tail, each trimmed to a cut that both texts share.
  std::size_t head = common_prefix(before, after);
  while (head > 0 && !(is_cut(before, head) && is_cut(after, head))) {
    // The line feed before the line that starts before `head`.
    const std::size_t nl = head >= 2 ? before.rfind('\n', head - 2) : std::string_view::npos;
    head = nl == std::string_view::npos ? 0 : nl + 1;
  }
  const std::size_t shorter = std::min(before.size(), after.size());
  const std::size_t tail = common_suffix(before, after, shorter - head);
  std::size_t b_end = before.size() - tail, a_end = after.size() - tail;
  // The start of a text is as good a place to resume as a cut (nothing is looked at behind).
  const auto resumes = [&](std::string_view text, std::size_t p) {
    return p == 0 || is_cut(text, p);
  };
  while (b_end < before.size() && !(resumes(before, b_end) && resumes(after, a_end))) {
    const std::size_t nl = before.find('\n', b_end);
    const std::size_t next = nl == std::string_view::npos ? before.size() : nl + 1;
    a_end += next - b_end;
    b_end = next;
  }

  // Runs of equal blocks of lines between cuts in the two middles, in order. Small middles are
  // taken as changed whole, and so is an after middle much shorter than before's (by
  // `most_eighths`): counting it costs less than splitting before's into blocks.
  std::vector<SameRun> sames;
  const std::size_t b_mid = b_end - head, a_mid = a_end - head;
  if (b_mid + a_mid >= kSmallMiddle && 8 * b_mid <= most_eighths * a_mid) {
    // A middle of very short blocks (a character a line) would take many times its bytes in
    // blocks: such texts are counted whole instead.
    constexpr std::size_t kMinMeanBlock = 16;
    const auto blocks_of = [&](std::string_view text, std::size_t end, BlockList& blocks) {
      const std::size_t most = (end - head) / kMinMeanBlock + 64;
      // Sized once from the line feeds (a block ends at one or at the end), rather than grown by
      // doubling: a long text's list would hold up to twice its blocks meanwhile.
      const std::size_t feeds = count_line_feeds(text.data() + head, end - head);
      blocks.reserve(std::min(feeds, most) + 1);
      for (std::size_t i = head; i < end;) {
        const void* hit = std::memchr(text.data() + i, '\n', end - i);
        if (hit == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
        if (i < end && is_cut(text, i)) {
          if (blocks.size() == most) return false;
          blocks.push_end(static_cast<std::uint32_t>(i));
        }
      }
      blocks.push_end(static_cast<std::uint32_t>(end));
      return true;
    };
    BlockList bb(static_cast<std::uint32_t>(head));
    BlockList ab(static_cast<std::uint32_t>(head));
    if (!blocks_of(before, b_end, bb) || !blocks_of(after, a_end, ab)) return false;
    // The last blocks end at the end of their texts or at a cut both share; a block ending at
    // the end of one text can only equal the last block of the other.
    const bool at_end = b_end == before.size();
    const auto same = [&](std::size_t i, std::size_t j) {
      if (bb[i].end - bb[i].begin != ab[j].end - ab[j].begin) return false;
      if (at_end && (i + 1 == bb.size()) != (j + 1 == ab.size())) return false;
      return text_of(before, bb[i]) == text_of(after, ab[j]);
    };
    // Where an after block that differs from the next before block recurs later in before: the
    // before blocks by the hash of their bytes, then by position (built at the first difference).
    // `unique` tells whether no other before block has its hash. Each entry is a 32-bit hash
    // above the block's index.
    std::vector<std::uint64_t> by_hash;
    const auto hash_of = [](std::string_view text, const Block& b) -> std::uint64_t {
      return block_hash(text_of(text, b));
    };
    const auto find_later = [&](std::size_t i, std::size_t j, bool& unique) {
      if (by_hash.empty()) {
        by_hash.reserve(bb.size());
        for (std::size_t k = 0; k < bb.size(); ++k)
          by_hash.push_back(hash_of(before, bb[k]) << 32 | k);
        sort_by_hash(by_hash);
      }
      const std::uint64_t h = hash_of(after, ab[j]);
      const auto hash = [](std::uint64_t entry) { return entry >> 32; };
      auto it = std::lower_bound(by_hash.begin(), by_hash.end(), h << 32 | i);
      unique = (it == by_hash.begin() || hash(*(it - 1)) != h) &&
               (it == by_hash.end() || it + 1 == by_hash.end() || hash(*(it + 1)) != h);
      // Blocks crafted to share a hash cost a few comparisons each, not a scan of them all.
      constexpr int kTries = 8;
      for (int tries = 0; it != by_hash.end() && hash(*it) == h && tries < kTries; ++it, ++tries)
        if (same(*it & 0xFFFFFFFFu, j)) return static_cast<std::size_t>(*it & 0xFFFFFFFFu);
      return bb.size();
    };
    // Jumping far ahead leaves the before blocks in between unmatched, and a block that recurs
    // (a blank line, a brace, a header seen in several places) may be found far from where the
    // edit took it: far jumps are made only to a block found once in before, and not when
    // before's next block comes up soon in after (then this one was inserted).
    constexpr std::size_t kNear = 64;
    std::size_t i = 0, j = 0;
    while (i < bb.size() && j < ab.size()) {
      if (same(i, j)) {
        if (!sames.empty() && sames.back().b_end == bb[i].begin &&
            sames.back().a_end == ab[j].begin) {
          sames.back().b_end = bb[i].end;
          sames.back().a_end = ab[j].end;
        } else {
          sames.push_back({bb[i].begin, bb[i].end, ab[j].begin, ab[j].end});
        }
        ++i;
        ++j;
        continue;
      }
      bool unique = false;
      const std::size_t k = find_later(i, j, unique);
      bool take = k < bb.size();
      if (take && k - i > kNear) {
        take = unique;
        for (std::size_t d = 1; take && d <= kNear && j + d < ab.size(); ++d)
          take = !same(i, j + d);
      }
      if (take) {
        i = k;
      } else {
        ++j;
      }
    }
  }

  // The head and the tail are equal runs too (empty ones are dropped).
  runs.clear();
  runs.reserve(sames.size() + 2);
  const auto u32 = [](std::size_t x) { return static_cast<std::uint32_t>(x); };
  if (head > 0) runs.push_back({0, u32(head), 0, u32(head)});
  runs.insert(runs.end(), sames.begin(), sames.end());
  if (b_end < before.size())
    runs.push_back({u32(b_end), u32(before.size()), u32(a_end), u32(after.size())});
  return true;
}

}  // namespace quobrel::tokens
