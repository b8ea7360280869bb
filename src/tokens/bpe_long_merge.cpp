// The merge of long pieces: whole passes of the lowest rank while it covers many parts, then a
// queue over the parts (a radix queue, or per-rank lists for very long pieces).
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tokens/bpe_ranks.h"

namespace quobrel::tokens {

namespace {

// Min-queue of (rank, start) pairs, lowest rank first and leftmost among equal ranks. A merge
// never creates a pair of the rank being merged (the joined bytes are longer), and almost always
// creates pairs of higher rank, so a radix heap over the rank serves: its bucket 0 holds every
// pair of the current lowest rank and is sorted by start once. A pair ranked below the current
// one goes to a binary heap that takes precedence.
class MergeQueue {
 public:
  // floor: no pushed rank is lower before the first pop (the initial pairs' lowest rank), so
  // those pairs go straight to bucket 0, in the order pushed.
  explicit MergeQueue(std::uint32_t floor) : last_(floor) {}

  void push(std::uint32_t rank, std::uint32_t start) {
    const std::uint64_t key = (static_cast<std::uint64_t>(rank) << 32) | start;
    if (rank < last_) {
      side_.push_back(key);
      std::push_heap(side_.begin(), side_.end(), std::greater<>());
      return;
    }
    const int b = bucket(rank);
    std::vector<std::uint64_t>& to = buckets_[b];
    if (b == 0 && !to.empty() && key < to.back()) sorted0_ = false;
    to.push_back(key);
    ++radix_size_;
  }
  bool empty() const { return radix_size_ == 0 && side_.empty(); }
  // The smallest key; the queue must not be empty.
  std::uint64_t pop() {
    if (!side_.empty()) {
      std::pop_heap(side_.begin(), side_.end(), std::greater<>());
      const std::uint64_t key = side_.back();
      side_.pop_back();
      return key;
    }
    std::vector<std::uint64_t>& b0 = buckets_[0];
    if (head0_ == b0.size()) {
      b0.clear();
      head0_ = 0;
      refill();
    }
    if (!sorted0_) {
      std::sort(b0.begin() + static_cast<std::ptrdiff_t>(head0_), b0.end());
      sorted0_ = true;
    }
    --radix_size_;
    return b0[head0_++];
  }

 private:
  int bucket(std::uint32_t rank) const {
    return rank == last_ ? 0 : 32 - __builtin_clz(rank ^ last_);
  }
  // Makes the lowest rank the floor and moves the smallest non-empty bucket down around it.
  void refill() {
    int b = 1;
    while (buckets_[b].empty())
      ++b;
    std::vector<std::uint64_t>& from = buckets_[b];
    std::uint64_t low = from.front();
    for (std::uint64_t key : from)
      low = std::min(low, key);
    last_ = static_cast<std::uint32_t>(low >> 32);
    for (std::uint64_t key : from)
      buckets_[bucket(static_cast<std::uint32_t>(key >> 32))].push_back(key);
    from.clear();
    sorted0_ = std::is_sorted(buckets_[0].begin(), buckets_[0].end());
  }

  std::uint32_t last_;
  std::size_t radix_size_ = 0;
  std::size_t head0_ = 0;
  bool sorted0_ = true;
  std::array<std::vector<std::uint64_t>, 33> buckets_;
  std::vector<std::uint64_t> side_;
};

// One part of a long piece, named by its start offset.
// A part's end follows from its token's length; a part absorbed by its left neighbour keeps that
// neighbour's start instead of a token (a chain leading to the live part that now holds it).
struct Node {
  std::uint32_t tok;  // the part's token; when dead, the start of a part left of it
  std::uint32_t rk;   // rank of joining this part and the next; kNone: none; kDead
};

constexpr std::uint32_t kNil = 0xFFFFFFFFu;
constexpr std::uint32_t kDead = 0xFFFFFFFEu;

// The radix queue with lazy deletion: an entry is live while its part still has that rank.
class LazyQueue {
 public:
  LazyQueue(std::uint32_t floor, std::size_t, std::size_t) : queue_(floor) {}
  void update(std::vector<Node>&, std::uint32_t i, std::uint32_t, std::uint32_t to) {
    if (to < kDead) queue_.push(to, i);
  }
  bool pop(const std::vector<Node>& node, std::uint32_t& i, std::uint32_t& r) {
    while (!queue_.empty()) {
      const std::uint64_t top = queue_.pop();
      i = static_cast<std::uint32_t>(top);
      r = static_cast<std::uint32_t>(top >> 32);
      if (node[i].rk == r) return true;
    }
    return false;
  }

 private:
  MergeQueue queue_;
};

// Per rank, the starts of the parts that had that rank when it was set, in small chunks (no
// stale entry is removed: each is checked when its rank's turn comes), and a two-level bitmap of
// the ranks with entries. Collecting a rank reads its chunks, not scattered parts; finding the
// next rank is a bit scan. The heads cost memory proportional to the vocabulary, so this serves
// very long pieces.
class RankBuckets {
 public:
  RankBuckets(std::uint32_t, std::size_t ranks, std::size_t parts)
      : heads_(ranks, kNil), bits_((ranks + 63) / 64, 0), summary_((bits_.size() + 63) / 64, 0) {
    chunks_.reserve(parts / 4 + 16);
  }

  void update(std::vector<Node>&, std::uint32_t i, std::uint32_t, std::uint32_t to) {
    if (to >= kDead) return;
    push(to, i);
    // A join that ranks below the batch being merged must go first: file what is left of the
    // batch under its rank again.
    if (to < cur_) {
      for (; at_ < batch_.size(); ++at_)
        push(cur_, batch_[at_]);
      batch_.clear();
      at_ = 0;
    }
  }

  bool pop(const std::vector<Node>& node, std::uint32_t& i, std::uint32_t& r) {
    for (;;) {
      while (at_ < batch_.size()) {
        i = batch_[at_++];
        if (node[i].rk == cur_) {
          r = cur_;
          return true;
        }
      }
      if (!lowest(cur_)) return false;
      collect(node, cur_);
    }
  }

 private:
  static constexpr std::uint32_t kChunk = 6;
  struct Chunk {
    std::uint32_t next, count;
    std::uint32_t start[kChunk];
  };

  void push(std::uint32_t r, std::uint32_t i) {
    std::uint32_t c = heads_[r];
    if (c == kNil || chunks_[c].count == kChunk) {
      std::uint32_t fresh = free_;
      if (fresh != kNil) {
        free_ = chunks_[fresh].next;
      } else {
        fresh = static_cast<std::uint32_t>(chunks_.size());
        chunks_.emplace_back();
      }
      if (c == kNil) {
        bits_[r >> 6] |= 1ull << (r & 63);
        summary_[r >> 12] |= 1ull << ((r >> 6) & 63);
      }
      chunks_[fresh].next = c;
      chunks_[fresh].count = 0;
      heads_[r] = c = fresh;
    }
    Chunk& chunk = chunks_[c];
    chunk.start[chunk.count++] = i;
  }

  // The live parts of rank r, leftmost first; a merge never forms a join of the rank being
  // merged (its bytes would be longer than that token's), so the batch stays complete.
  void collect(const std::vector<Node>& node, std::uint32_t r) {
    batch_.clear();
    at_ = 0;
    std::uint32_t c = heads_[r];
    heads_[r] = kNil;
    bits_[r >> 6] &= ~(1ull << (r & 63));
    if (!bits_[r >> 6]) summary_[r >> 12] &= ~(1ull << ((r >> 6) & 63));
    while (c != kNil) {
      Chunk& chunk = chunks_[c];
      for (std::uint32_t k = 0; k < chunk.count; ++k)
        if (node[chunk.start[k]].rk == r) batch_.push_back(chunk.start[k]);
      const std::uint32_t next = chunk.next;
      chunk.next = free_;
      free_ = c;
      c = next;
    }
    if (!std::is_sorted(batch_.begin(), batch_.end())) std::sort(batch_.begin(), batch_.end());
  }

  // The lowest rank with entries.
  bool lowest(std::uint32_t& r) const {
    for (std::size_t w = 0; w < summary_.size(); ++w) {
      if (!summary_[w]) continue;
      const std::size_t word = w * 64 + static_cast<std::size_t>(__builtin_ctzll(summary_[w]));
      r = static_cast<std::uint32_t>(word * 64 +
                                     static_cast<std::size_t>(__builtin_ctzll(bits_[word])));
      return true;
    }
    return false;
  }

  std::vector<std::uint32_t> heads_;  // per rank, its newest chunk
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> summary_;
  std::vector<Chunk> chunks_;
  std::uint32_t free_ = kNil;  // chunks collected, for reuse
  std::vector<std::uint32_t> batch_;
  std::size_t at_ = 0;
  std::uint32_t cur_ = kNil;
};

}  // namespace

// A direct-mapped cache of join ranks by the two tokens joined. Every part is a token, so the
// rank of joining two neighbours depends only on their tokens, and long pieces are long because
// they repeat: the cache answers most lookups without touching the large hash table.
class BpeRanks::JoinCache {
 public:
  // Sized to the piece: up to 4096 entries, fewer for pieces of a few kilobytes.
  explicit JoinCache(std::size_t n) {
    while (bits_ < 12 && (std::size_t{4} << bits_) < n)
      ++bits_;
    slots_.assign(std::size_t{1} << bits_, Slot{~0ull, kNone});
  }

  // The rank of joining token a at p[start..) with token b ending at end.
  std::uint32_t get(const BpeRanks& ranks, std::uint32_t a, std::uint32_t b, const unsigned char* p,
                    std::uint32_t start, std::uint32_t end) {
    const std::uint64_t key = (static_cast<std::uint64_t>(a) << 32) | b;
    Slot& slot = slots_[(key * 0x9E3779B97F4A7C15ull) >> (64 - bits_)];
    if (slot.key != key) slot = Slot{key, ranks.rank(p + start, end - start)};
    return slot.rank;
  }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t rank;
  };
  int bits_ = 6;
  std::vector<Slot> slots_;
};

// Parts are named by their start offset; the queue yields the lowest-ranked join, the leftmost
// of equal ranks.
template <class Queue>
std::size_t BpeRanks::merge_with(const unsigned char* p, std::size_t n,
                                 std::vector<std::uint32_t>* tokens, JoinCache& joins,
                                 const std::uint32_t* part_tok, const std::uint32_t* part_rk,
                                 std::size_t m) const {
  std::vector<Node> node(n);
  std::uint32_t floor = kNone;
  if (part_tok) {
    // Bytes inside a part are dead, held by the part's start.
    std::uint32_t at = 0;
    for (std::size_t q = 0; q < m; ++q) {
      const std::uint32_t len = token_length(part_tok[q]);
      node[at] = Node{part_tok[q], part_rk[q]};
      for (std::uint32_t b = 1; b < len; ++b)
        node[at + b] = Node{at, kDead};
      floor = std::min(floor, part_rk[q]);
      at += len;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      Node& a = node[i];
      a.tok = byte_rank_[p[i]];
      a.rk = i + 1 < n ? pair_rank(p + i) : kNone;
      floor = std::min(floor, a.rk);
    }
    m = n;
  }
  const auto end_of = [&](std::uint32_t i) -> std::uint32_t {
    return i + token_length(node[i].tok);
  };
  // The live part that holds offset x.
  const auto holder = [&](std::uint32_t x) {
    while (node[x].rk == kDead) {
      const std::uint32_t up = node[x].tok;
      if (node[up].rk == kDead) node[x].tok = node[up].tok;  // halve the path
      x = up;
    }
    return x;
  };
  // The rank of joining part i, ending at j, with the part after it.
  const auto join_rank = [&](std::uint32_t i, std::uint32_t j) -> std::uint32_t {
    if (j >= n) return kNone;
    return joins.get(*this, node[i].tok, node[j].tok, p, i, end_of(j));
  };
  Queue queue(floor, offsets_.size(), n);
  for (std::uint32_t i = 0; i < n; i = end_of(i))
    queue.update(node, i, kNone, node[i].rk);
  std::size_t parts = m;
  // Lowest rank first, then lowest start: the leftmost of equal ranks.
  std::uint32_t i, r;
  while (queue.pop(node, i, r)) {
    Node& a = node[i];
    const std::uint32_t j = end_of(i);
    Node& b = node[j];
    const std::uint32_t k = end_of(j);
    queue.update(node, j, b.rk, kDead);
    b.rk = kDead;
    b.tok = i;
    a.tok = r;
    --parts;
    const std::uint32_t ri = join_rank(i, k);
    queue.update(node, i, r, ri);
    a.rk = ri;
    if (i > 0) {
      const std::uint32_t h = holder(i - 1);
      const std::uint32_t rh = join_rank(h, i);
      queue.update(node, h, node[h].rk, rh);
      node[h].rk = rh;
    }
  }
  if (tokens) {
    tokens->reserve(tokens->size() + parts);
    for (std::uint32_t i = 0; i < n; i = end_of(i))
      tokens->push_back(node[i].tok < offsets_.size() ? node[i].tok : kNone);
  }
  return parts;
}

std::size_t BpeRanks::merge_passes(const unsigned char* p, std::size_t n, JoinCache& joins,
                                   std::uint32_t* tok, std::uint32_t* rk, bool& done) const {
  // The first pass reads the bytes; later ones compact tok/rk in place (output never overtakes
  // input). A pass over every part pays off only while its rank covers a good share of them.
  constexpr std::size_t kShare = 16;
  std::uint32_t low = kNone;
  std::size_t low_count = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t r = pair_rank(p + i);
    if (r < low) {
      low = r;
      low_count = 0;
    }
    low_count += r == low;
  }
  done = false;
  std::size_t m = n;
  bool from_bytes = true;
  while (low != kNone && low_count * kShare >= m) {
    const std::uint32_t r = low;
    low = kNone;
    low_count = 0;
    std::size_t o = 0;
    std::uint32_t start = 0, prev_tok = 0, prev_start = 0, old_rk = kNone;
    bool prev_merged = false;
    for (std::size_t i = 0; i < m;) {
      const std::uint32_t ti = from_bytes ? byte_rank_[p[i]] : tok[i];
      const std::uint32_t ri = from_bytes ? (i + 1 < m ? pair_rank(p + i) : kNone) : rk[i];
      std::uint32_t cur, len;
      const bool merged = ri == r;
      if (merged) {
        const std::uint32_t tn = from_bytes ? byte_rank_[p[i + 1]] : tok[i + 1];
        cur = r;
        len = token_length(ti) + token_length(tn);
        i += 2;
      } else {
        cur = ti;
        len = token_length(ti);
        i += 1;
      }
      if (o > 0) {
        // A pair that neither pass merge touched keeps its rank.
        const std::uint32_t jr = merged || prev_merged
                                     ? joins.get(*this, prev_tok, cur, p, prev_start, start + len)
                                     : old_rk;
        if (jr < r) return kNone;  // it had to be merged before the rest of this pass
        rk[o - 1] = jr;
        if (jr < low) {
          low = jr;
          low_count = 0;
        }
        low_count += jr == low;
      }
      old_rk = ri;
      tok[o++] = cur;
      prev_tok = cur;
      prev_start = start;
      prev_merged = merged;
      start += len;
    }
    rk[o - 1] = kNone;
    m = o;
    from_bytes = false;
  }
  done = low == kNone;
  return from_bytes ? n : m;
}

std::size_t BpeRanks::merge_long(const unsigned char* p, std::size_t n,
                                 std::vector<std::uint32_t>* tokens, LongQueue queue) const {
  JoinCache joins(n);
  const bool passes = queue == LongQueue::Auto;
  // The per-rank lists cost a pass over the vocabulary's ranks; worth it once the piece is long
  // enough to pay for that.
  if (queue == LongQueue::Auto)
    queue = n * 8 >= offsets_.size() ? LongQueue::Buckets : LongQueue::Lazy;
  const auto rest = [&](const std::uint32_t* tok, const std::uint32_t* rk, std::size_t m) {
    if (queue == LongQueue::Buckets)
      return merge_with<RankBuckets>(p, n, tokens, joins, tok, rk, m);
    return merge_with<LazyQueue>(p, n, tokens, joins, tok, rk, m);
  };
  if (!passes) return rest(nullptr, nullptr, 0);
  // Untouched capacity costs no memory: only what the first pass writes.
  const std::unique_ptr<std::uint32_t[]> tok(new std::uint32_t[n]), rk(new std::uint32_t[n]);
  bool done;
  const std::size_t m = merge_passes(p, n, joins, tok.get(), rk.get(), done);
  if (m == kNone || m == n) return rest(nullptr, nullptr, 0);
  if (!done) return rest(tok.get(), rk.get(), m);
  if (tokens) {
    for (std::size_t q = 0; q < m; ++q)
      tokens->push_back(tok[q] < offsets_.size() ? tok[q] : kNone);
  }
  return m;
}

}  // namespace quobrel::tokens
