#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tokens/bpe_hash.h"

namespace quobrel::tokens {

// The mergeable ranks of one vocabulary over its embedded bytes: an open-addressing hash table
// from token bytes to rank, and the byte-pair merge that splits a piece into tokens.
class BpeRanks;

// count_tokens over the pieces of one long text, remembering the counts of short pieces (words,
// names, paths and numbers recur in logs and listings), so that most pieces cost neither a rank
// lookup nor a merge. Pieces of up to seven bytes, nearly all, are kept in eight-byte slots
// (bytes, length and count in one word), longer ones up to 24 bytes in slots of their own; both
// tables are filled on first use, two slots a set, the older one of a set replaced on collision.
// The short pieces met last are also kept in a small direct-mapped table in front, which the
// processor's nearest cache holds: a few hundred pieces make up most of a text.
class PieceCounts {
 public:
  PieceCounts(const BpeRanks& ranks, std::size_t text_size);
  std::size_t count(std::string_view piece);
  // The same, for a piece of a text whose bytes can be read up to `readable_end` (past the
  // piece): a short piece is then read in one load.
  std::size_t count(std::string_view piece, const char* readable_end);
  const BpeRanks& ranks() const { return *ranks_; }
  // Makes the tables as large as a text of `text_size` bytes would have them, when they are
  // smaller; the counts already held are kept.
  void fit(std::size_t text_size);

 private:
  struct Slot {
    std::uint64_t key[3];  // the piece's bytes, read as count() does (unique for the length)
    std::uint32_t len;     // 0: empty
    std::uint32_t count;
  };
  static constexpr std::size_t kMaxKey = sizeof(Slot::key);
  static constexpr std::size_t kMaxShort = 7;
  // A short slot: the piece's bytes in the low 56 bits, its length above them and its count in
  // the top bits (a piece of n bytes counts at most n tokens); 0 is empty.
  static constexpr int kLengthShift = 56;
  static constexpr int kCountShift = 59;
  static constexpr std::uint64_t kKeyMask = (std::uint64_t{1} << kCountShift) - 1;
  static std::size_t short_slots_for(std::size_t text_size);
  static std::size_t long_slots_for(std::size_t text_size);
  static std::uint64_t slot_hash(const std::uint64_t (&key)[3], std::size_t len);
  // A short key's slots come from these bits of the key times kMix.
  static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ULL;
  static std::size_t short_set(std::uint64_t key, std::size_t slot_count) {
    return static_cast<std::size_t>((key * kMix) >> 40) & (slot_count - 2);
  }
  static std::size_t hot_slots_for(std::size_t short_count) {
    return std::min<std::size_t>(4096, short_count / 4);
  }
  // A short piece the front table lacks: from its set, or counted (and kept in both).
  std::size_t count_short_cold(const unsigned char* p, std::size_t n, std::uint64_t key,
                               std::uint64_t& hot);
  void allocate_short();
  std::size_t count_long(std::string_view piece);
  const BpeRanks* ranks_;
  std::size_t short_count_;  // a power of two, 0 for a text too short to gain
  std::size_t long_count_;
  std::vector<std::uint64_t> short_;
  std::vector<std::uint64_t> hot_;  // hot_slots_for(short_count_) slots, with short_
  std::vector<Slot> long_;
};

// The piece counts of every count of one call (a request's texts, then their edits stage after
// stage): the texts share most of their words, and an edit's changed blocks are mostly words the
// call has met, so one table that lives as long as the call answers them without a rank lookup.
// Sized by the longest text counted through it, up to 256 KB; none is made for a call of short
// texts only.
class PieceMemo {
 public:
  // The table for counting a text of `text_size` bytes with these ranks.
  PieceCounts& for_text(const BpeRanks& ranks, std::size_t text_size);

 private:
  std::optional<PieceCounts> counts_;  // for the ranks it was last asked for
};

class BpeRanks {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Reads the lookup tables [begin, end) that build_tables made at build time (16-byte aligned);
  // they are used in place. Throws std::runtime_error when they are malformed.
  BpeRanks(const unsigned char* begin, const unsigned char* end);

  // The lookup tables of a rank table (little-endian u32 rank count, one length byte per rank,
  // 0 for an unused rank, then the bytes of every token in rank order), as one block that the
  // constructor reads in place: the token bytes, the hash table, the filter and the direct
  // tables. Run by the build-time generator. Throws std::runtime_error when the input is
  // malformed.
  static std::vector<unsigned char> build_tables(const unsigned char* begin,
                                                 const unsigned char* end);

  // The rank of the token with exactly these bytes, kNone when there is none.
  std::uint32_t rank(const unsigned char* p, std::size_t len) const;
  std::uint32_t rank(std::string_view bytes) const {
    return rank(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  // The number of tokens the byte-pair merge splits a piece into: repeatedly merge the adjacent
  // pair whose joined bytes have the lowest rank (the leftmost on a tie) until none is a token.
  std::size_t count_tokens(std::string_view piece) const;

  // count_tokens(piece) for a piece of at least two bytes that is no token itself.
  std::size_t count_split(std::string_view piece) const;

  // The queues the merge of a long piece can use; Auto picks by the piece's length.
  enum class LongQueue { Auto, Lazy, Buckets };

  // The token ranks of the piece, in order (for tests and tools; tests pick the queue).
  std::vector<std::uint32_t> encode_piece(std::string_view piece,
                                          LongQueue queue = LongQueue::Auto) const;

  // The bytes of the token with this rank, empty for an unused rank.
  std::string_view token(std::uint32_t r) const {
    if (r >= offsets_.size()) return {};
    return {reinterpret_cast<const char*>(bytes_ + offsets_[r]), lengths_[r]};
  }

  // Whether the two bytes at p are one token.
  bool pair_is_token(const unsigned char* p) const { return pair_rank(p) != kNone; }

  std::size_t token_count() const { return tokens_; }
  std::size_t max_token_length() const { return max_len_; }

 private:
  std::size_t count_bytes(const unsigned char* p, std::size_t n) const;
  // Counts over initial parts starting at start[0..k) (start[k] == end of the piece).
  // Merges initial parts starting at start[0..k) (start[k]: the end), rk[i] ranking the join of
  // parts i and i + 1 (kNone for i >= k - 1); both arrays are overwritten.
  std::size_t count_short(const unsigned char* p, std::uint32_t* start, std::uint32_t* rk,
                          std::size_t k) const;
  std::size_t count_medium(const unsigned char* p, const std::uint32_t* start, std::uint32_t* rk,
                           std::size_t k) const;
  // Merges a piece of whole characters from their own encodings; kNone when the piece does not
  // qualify and must be merged from bytes.
  std::size_t count_chars(const unsigned char* p, std::size_t n) const;
  // Whether a straddling token may cover the boundary between these two characters.
  bool straddled(const unsigned char* prev, std::size_t prev_len, const unsigned char* next,
                 std::size_t next_len) const;
  std::size_t count_segment(const unsigned char* p, std::uint32_t* start, std::size_t k,
                            std::uint32_t internal_max) const;
  // Linear-space merge with a queue, for long pieces: returns the number of tokens and appends
  // their ranks to *tokens when it is given.
  std::size_t merge_long(const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* tokens,
                         LongQueue queue = LongQueue::Auto) const;
  class JoinCache;
  // The queue-driven merge, from single bytes or from parts a merge pass left (part_tok[0..m),
  // part_rk[i] ranking the join of parts i and i + 1).
  template <class Queue>
  std::size_t merge_with(const unsigned char* p, std::size_t n, std::vector<std::uint32_t>* tokens,
                         JoinCache& joins, const std::uint32_t* part_tok,
                         const std::uint32_t* part_rk, std::size_t m) const;
  // Merges every pair of the lowest rank, left to right, while that rank covers a good share of
  // the parts (runs of a repeated character or pattern); returns the number of parts left, or
  // kNone when a join ranked below the pass's own rank appeared and the piece must be merged
  // from its bytes.
  std::size_t merge_passes(const unsigned char* p, std::size_t n, JoinCache& joins,
                           std::uint32_t* tok, std::uint32_t* rk, bool& done) const;
  std::uint32_t token_length(std::uint32_t t) const {
    return t < offsets_.size() ? lengths_[t] : 1u;
  }

  // One hash slot: the key's first eight bytes (zero-padded), its rank and length, so that most
  // lookups compare within the slot and touch no other memory. Twelve bytes: the head as two
  // halves, the rank plus one above the length's eight bits (0: empty).
  struct Slot {
    std::uint32_t head[2];
    std::uint32_t rank_len;

    static Slot of(std::uint64_t head, std::uint32_t rank, std::size_t len) {
      return Slot{{static_cast<std::uint32_t>(head), static_cast<std::uint32_t>(head >> 32)},
                  ((rank + 1) << 8) | static_cast<std::uint32_t>(len)};
    }
    std::uint64_t head64() const { return head[0] | (static_cast<std::uint64_t>(head[1]) << 32); }
  };
  static_assert(sizeof(Slot) == 12);
  static constexpr std::uint32_t kMaxSlotRank = (1u << 24) - 2;

  std::uint32_t pair_rank(const unsigned char* p) const { return pairs_[(p[0] << 8) | p[1]]; }

  // The block build_tables writes: this header, then each section at its offset (16-byte
  // aligned), all little-endian.
  static constexpr char kTablesMagic[8] = {'Q', 'B', 'P', 'E', 'T', 'B', 'L', '1'};
  struct TablesHeader {
    char magic[8];
    std::uint64_t total;  // bytes of the whole block
    std::uint64_t rank_count, tokens, max_len, byte_count;
    std::uint64_t slot_count, filter_words, straddle_key_count;
    std::uint64_t lengths, bytes, offsets, slots, filter, byte_rank, pairs, chars3, chars3_aux,
        straddle, straddle_keys;  // section offsets
  };

  // All views into the build-time block (read-only data of the library).
  const unsigned char* lengths_ = nullptr;  // per rank, 0 for an unused rank
  std::span<const std::uint32_t> offsets_;  // per rank, into bytes_
  const unsigned char* bytes_ = nullptr;
  std::span<const Slot> slots_;
  // A small bit filter over the keys (two bits each) that answers most misses without touching
  // the much larger slot table.
  std::span<const std::uint64_t> filter_;
  std::uint64_t filter_mask_ = 0;
  std::span<const std::uint32_t> byte_rank_;  // rank of each single byte
  std::span<const std::uint32_t> pairs_;      // rank of every two-byte token, kNone for the others
  std::span<const std::uint32_t> chars3_;     // rank of each three-byte character U+0800..U+FFFF
  // For each three-byte character: when it is a token, the highest rank among the merges that
  // build it from its bytes; otherwise the number of tokens it splits into on its own.
  std::span<const std::uint32_t> chars3_aux_;
  static constexpr std::uint32_t kAlone = 0x80000000u;  // chars3_aux_: not a token, count below
  // Byte pairs (last byte of a character, first byte of the next) that some token spans while
  // starting or ending inside a character. Where no character boundary of a piece is such a pair,
  // every token that forms spans whole characters only.
  std::span<const std::uint64_t> straddle_;
  // Exactly which bytes around such a boundary the straddling tokens hold (see boundary_key), an
  // open-addressing set.
  std::span<const std::uint64_t> straddle_keys_;
  int straddle_shift_ = 60;
  std::uint64_t mask_ = 0;
  std::size_t tokens_ = 0;
  std::size_t max_len_ = 0;
};

inline std::size_t PieceCounts::count(std::string_view piece, const char* readable_end) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  // One way for every short piece, the one-byte ones included: piece lengths change from one
  // piece to the next too irregularly for a branch per length to be foreseen.
  if (n - 1 < kMaxShort && short_count_ != 0) {
    std::uint64_t bytes;
    if constexpr (std::endian::native == std::endian::little) {
      if (readable_end - piece.data() >= 8) {
        std::memcpy(&bytes, p, 8);
        bytes &= (std::uint64_t{1} << (8 * n)) - 1;
      } else {
        bytes = detail::load_head(p, n);
      }
    } else {
      bytes = detail::load_head(p, n);
    }
    const std::uint64_t key = bytes | (std::uint64_t{n} << kLengthShift);
    if (short_.empty()) allocate_short();
    std::uint64_t& hot = hot_[((key * kMix) >> 40) & (hot_.size() - 1)];
    if ((hot & kKeyMask) == key) return hot >> kCountShift;
    return count_short_cold(p, n, key, hot);
  }
  if (n <= 1) return n;
  return count_long(piece);
}

inline std::size_t PieceCounts::count(std::string_view piece) {
  return count(piece, piece.data() + piece.size());
}

}  // namespace quobrel::tokens
