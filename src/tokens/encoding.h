#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokens/bpe_data.h"
#include "tokens/bpe_ranks.h"

namespace quobrel::tokens {

// The six published OpenAI byte-pair encodings.
enum class EncodingId : std::uint8_t {
  O200kHarmony,
  O200kBase,
  Cl100kBase,
  P50kBase,
  P50kEdit,
  R50kBase
};

inline constexpr std::size_t ENCODING_COUNT = 6;

std::string_view encoding_name(EncodingId id);

// Token counts at some cuts of one text (see Encoding::is_cut), kept beside its count so that an
// edit of the text can be recounted without counting what the edit left out: each mark is a cut
// and the number of tokens the whole text has before it, in ascending order, marks at least
// kTallyStride bytes apart (for the character-class estimate: a cut of its own and the unscaled
// sum before it). `kept` is false when the tally holds nothing to trust.
struct CutTally {
  struct Mark {
    std::uint32_t at;
    std::uint32_t tokens;
  };
  std::vector<Mark> marks;
  // For a count that scales a sum (the character-class estimate): the sum before scaling, which
  // adds up over the blocks between cuts where the scaled count would not.
  std::uint64_t raw = 0;
  bool kept = false;
};

// Bytes between marks: a tally costs at most 8 bytes per this many of its text, and reading a
// count from it about this many bytes counted.
inline constexpr std::size_t kTallyStride = 64;

// One byte-pair encoding: ranks, pre-tokenisation pattern and special tokens.
class Encoding {
 public:
  Encoding(std::string_view name, const BpeRanks& ranks, PatternFamily family,
           std::vector<std::pair<std::string, std::uint32_t>> specials);

  // The number of tokens of text, every special token allowed: a special token's text counts as
  // one token and the text between special tokens is pre-tokenised on its own.
  std::uint64_t count(std::string_view text) const;

  // The token ranks of text, with the same rules (for tests and tools).
  std::vector<std::uint32_t> encode(std::string_view text) const;

  // Whether offset p of text is a cut: a place where the encoding of the whole text always has
  // a token boundary, whatever comes before p, and where the pieces before it depend on what
  // follows only through facts every cut shares. A cut is a line start (p > 0, text[p - 1] is a
  // line feed) whose character is not white space and starts no special token (for o200k also
  // not '/', which a punctuation piece's [\r\n/]* tail would take in, unless the byte before the
  // line feed is an ASCII letter, digit, space or tab); for cl100k and o200k also
  // a line start of spaces whose run holds no further '\r' or '\n'. Never true when a special
  // token holds a line feed.
  bool is_cut(std::string_view text, std::size_t p) const;

  // The tokens the encoding of the whole text has in [from, to), where each end is 0, a cut or
  // text.size(): the sum of these over consecutive cuts is count(text).
  std::uint64_t count_span(std::string_view text, std::size_t from, std::size_t to) const;

  // count(after), given that `before` counts `before_count`: only the blocks of lines between
  // cuts that differ are counted (in both texts), unless that would cost more than counting
  // `after` whole.
  std::uint64_t recount(std::string_view before, std::uint64_t before_count,
                        std::string_view after) const;

  // count(text), filling `tally` (not kept for a text too long for its offsets).
  std::uint64_t count(std::string_view text, CutTally& tally) const;

  // recount(before, before_count, after) that also takes before's tally (when kept) and fills
  // after's. With a tally, only the changed blocks of `after` are counted, and the tokens of
  // the blocks both share are read from before's marks.
  std::uint64_t recount(std::string_view before, std::uint64_t before_count,
                        const CutTally& before_tally, std::string_view after,
                        CutTally& after_tally) const;

  // The same two, with the piece counts of the call that `memo` holds: the same totals.
  std::uint64_t count(std::string_view text, CutTally& tally, PieceMemo& memo) const;
  std::uint64_t recount(std::string_view before, std::uint64_t before_count,
                        const CutTally& before_tally, std::string_view after, CutTally& after_tally,
                        PieceMemo& memo) const;

  std::string_view name() const { return name_; }
  PatternFamily family() const { return family_; }
  const BpeRanks& ranks() const { return ranks_; }
  const std::vector<std::pair<std::string, std::uint32_t>>& specials() const { return specials_; }

 private:
  // The earliest special token at or after `from`: its offset (text.size() when none) and length.
  std::size_t find_special(std::string_view text, std::size_t from, std::size_t& len) const;
  // The tokens of text, which holds no special token and whose bytes (and those after it) can be
  // read up to readable_end.
  std::uint64_t count_ordinary(std::string_view text, PieceCounts& pieces,
                               const char* readable_end) const;
  // count_span with the piece counts of a caller that counts several spans (a recount's).
  std::uint64_t count_span(std::string_view text, std::size_t from, std::size_t to,
                           PieceCounts& pieces) const;
  // base + count_span(text, from, to), noting the marks of [from, to) in `tally` when given.
  std::uint64_t count_tallied(std::string_view text, std::size_t from, std::size_t to,
                              std::uint64_t base, CutTally* tally, PieceCounts& pieces) const;
  std::uint64_t recount(std::string_view before, std::uint64_t before_count,
                        const CutTally* before_tally, std::string_view after, CutTally* after_tally,
                        PieceMemo* memo) const;
  static constexpr std::size_t kMaxTallied = 0xFFFFFFFFu;
  // Whether a special token starts at p (none can start earlier and cover p when p is a line
  // start, as no special token holds a line feed).
  bool special_at(std::string_view text, std::size_t p) const;

  std::string name_;
  const BpeRanks& ranks_;
  PatternFamily family_;
  std::vector<std::pair<std::string, std::uint32_t>> specials_;  // sorted by text
  std::vector<std::size_t> special_lengths_;                     // distinct, ascending
  std::array<bool, 256> first_bytes_{};
  std::array<bool, 256> second_bytes_{};  // second bytes of the specials
  bool any_second_byte_ = false;          // a one-byte special exists
  bool single_first_byte_ = false;
  unsigned char first_byte_ = 0;
  bool line_cuts_ = true;  // no special token holds a line feed
};

// The process-wide encoding, built once on first use (thread-safe) and never released. Throws
// std::runtime_error only if the embedded data is corrupt.
const Encoding& get_encoding(EncodingId id);

}  // namespace quobrel::tokens
