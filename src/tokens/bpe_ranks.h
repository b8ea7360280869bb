#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quobrel::tokens {

// The mergeable ranks of one vocabulary over its embedded bytes: an open-addressing hash table
// from token bytes to rank, and the byte-pair merge that splits a piece into tokens.
class BpeRanks {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Reads the embedded table [begin, end); throws std::runtime_error when it is malformed.
  BpeRanks(const unsigned char* begin, const unsigned char* end);

  // The rank of the token with exactly these bytes, kNone when there is none.
  std::uint32_t rank(const unsigned char* p, std::size_t len) const;
  std::uint32_t rank(std::string_view bytes) const {
    return rank(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  // The number of tokens the byte-pair merge splits a piece into: repeatedly merge the adjacent
  // pair whose joined bytes have the lowest rank (the leftmost on a tie) until none is a token.
  std::size_t count_tokens(std::string_view piece) const;

  // The token ranks of the piece, in order (for tests).
  std::vector<std::uint32_t> encode_piece(std::string_view piece) const;

  // The bytes of the token with this rank, empty for an unused rank.
  std::string_view token(std::uint32_t r) const {
    if (r >= offsets_.size()) return {};
    return {reinterpret_cast<const char*>(bytes_ + offsets_[r]), lengths_[r]};
  }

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
  // Linear-space merge with a heap, for long pieces; returns the part boundaries.
  std::vector<std::uint32_t> merge_long(const unsigned char* p, std::size_t n) const;

  // One hash slot: the key's first eight bytes (zero-padded) and length, so that most lookups
  // compare within the slot and touch no other memory.
  struct Slot {
    std::uint64_t head;
    std::uint32_t rank_plus1;  // 0: empty
    std::uint32_t len;
  };

  std::uint32_t pair_rank(const unsigned char* p) const { return pairs_[(p[0] << 8) | p[1]]; }

  const unsigned char* lengths_ = nullptr;  // per rank, 0 for an unused rank
  std::vector<std::uint32_t> offsets_;      // per rank, into bytes_
  const unsigned char* bytes_ = nullptr;
  std::vector<Slot> slots_;
  // A small bit filter over the keys (two bits each) that answers most misses without touching
  // the much larger slot table.
  std::vector<std::uint64_t> filter_;
  std::uint64_t filter_mask_ = 0;
  std::vector<std::uint32_t> pairs_;   // rank of every two-byte token, kNone for the others
  std::vector<std::uint32_t> chars3_;  // rank of each three-byte character U+0800..U+FFFF
  // For each three-byte character: when it is a token, the highest rank among the merges that
  // build it from its bytes; otherwise the number of tokens it splits into on its own.
  std::vector<std::uint32_t> chars3_aux_;
  static constexpr std::uint32_t kAlone = 0x80000000u;  // chars3_aux_: not a token, count below
  // Byte pairs (last byte of a character, first byte of the next) that some token spans while
  // starting or ending inside a character. Where no character boundary of a piece is such a pair,
  // every token that forms spans whole characters only.
  std::vector<std::uint64_t> straddle_;
  // Exactly which bytes around such a boundary the straddling tokens hold (see boundary_key).
  std::vector<std::uint64_t> straddle_keys_;
  int straddle_shift_ = 60;
  std::uint64_t mask_ = 0;
  std::size_t tokens_ = 0;
  std::size_t max_len_ = 0;
};

}  // namespace quobrel::tokens
