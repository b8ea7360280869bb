#include "stages/toolout/template.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/shared/release_storage.h"
#include "text/bit_count.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel {
namespace {

constexpr std::string_view SLOT = "{}";
constexpr std::size_t MIN_FOLD_LINES = 3;
constexpr std::size_t CONSENSUS_SAMPLE = 10;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// "{template} [×{count}: {summary}]".
std::string fold_line(std::string_view template_text, std::size_t count, std::string_view summary) {
  std::string out;
  out.reserve(template_text.size() + summary.size() + 16);
  out += template_text;
  out += ' ';
  out += FOLD_MARK;
  out += std::to_string(count);
  out += ": ";
  out += summary;
  out += ']';
  return out;
}

// One bit per byte of the 64 from `p` that is ASCII White_Space (a space, or a tab to a carriage
// return), and one per byte beyond ASCII.
struct SpaceBits {
  std::uint64_t space = 0;
  std::uint64_t high = 0;
};
SpaceBits space_bits(const char* p) {
  SpaceBits bits;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8('\r' - '\t')), x);
    const __m128i space = _mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const auto lane_bits = [&](__m128i hit) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit)))
             << (16 * part);
    };
    bits.space |= lane_bits(space);
    bits.high |= lane_bits(v);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) bits.space |= std::uint64_t{1} << i;
    if (c >= 0x80) bits.high |= std::uint64_t{1} << i;
  }
#endif
  return bits;
}

// text::split_white_space(line) into a reused list: ASCII lines split in place, the tokens read
// off the White_Space bits of 64 bytes at a time.
void split_tokens(std::string_view line, std::vector<std::string_view>& tokens) {
  tokens.clear();
  const std::size_t n = line.size();
  std::size_t start = 0;  // of the current token, or of the White_Space before it
  char tail[64];
  for (std::size_t at = 0; at < n; at += 64) {
    const char* p = line.data() + at;
    const std::size_t left = n - at;
    std::uint64_t valid = ~std::uint64_t{0};
    if (left < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, left);
      p = tail;
      valid = (std::uint64_t{1} << left) - 1;
    }
    const SpaceBits bits = space_bits(p);
    if ((bits.high & valid) != 0) {
      tokens = text::split_white_space(line);
      return;
    }
    // Past the end, every byte counts as White_Space.
    for (std::uint64_t spaces = bits.space | ~valid; spaces != 0;) {
      const auto first = static_cast<std::size_t>(std::countr_zero(spaces));
      const std::size_t space = at + first;
      if (space >= n) break;
      if (space > start) tokens.push_back(line.substr(start, space - start));
      start = space + 1;
      spaces &= spaces - 1;
    }
  }
  if (n > start) tokens.push_back(line.substr(start));
}

// Per 64 bytes of a line, one bit per byte: a space, other ASCII White_Space, a quote or a digit,
// a hex letter, a byte beyond ASCII, an opening and a closing brace.
struct ByteMasks {
  std::uint64_t space = 0;
  std::uint64_t other_space = 0;
  std::uint64_t quote_or_digit = 0;
  std::uint64_t hex_letter = 0;
  std::uint64_t high = 0;
  std::uint64_t open = 0;
  std::uint64_t close = 0;
};

ByteMasks byte_masks(const char* p) {
  ByteMasks m;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    // x <= n, unsigned, for x = v - low: the bytes in [low, low + n].
    const auto in_range = [&](char low, char n) {
      const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8(low));
      return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(n)), x);
    };
    const auto bits = [&](__m128i hit) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hit)))
             << (16 * part);
    };
    m.space |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    m.other_space |= bits(in_range('\t', '\r' - '\t'));
    m.quote_or_digit |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), in_range('0', 9)));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i x = _mm_sub_epi8(lower, _mm_set1_epi8('a'));
    m.hex_letter |= bits(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(5)), x));
    m.high |= bits(v);
    m.open |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')));
    m.close |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('}')));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c == ' ') m.space |= bit;
    if (c >= '\t' && c <= '\r') m.other_space |= bit;
    if (c == '"' || (c >= '0' && c <= '9')) m.quote_or_digit |= bit;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') m.hex_letter |= bit;
    if (c >= 0x80) m.high |= bit;
    if (c == '{') m.open |= bit;
    if (c == '}') m.close |= bit;
  }
#endif
  return m;
}

// shape_key of an ASCII line whose tokens are counted: the points are its bytes.
ShapeKey ascii_shape_key(std::string_view line, std::uint64_t tokens) {
  ShapeKey key;
  key.token_count = tokens;
  if (line.empty()) return key;
  const std::size_t last = line.size() - 1;
  const std::array<std::size_t, 5> at = {0, last / 4, 2 * last / 4, 3 * last / 4, last};
  for (std::size_t k = 0; k < at.size(); ++k)
    key.points[k] = static_cast<unsigned char>(line[at[k]]);
  return key;
}

// Texts kept one after another in blocks of fixed size rather than in one string grown by
// doubling: each copy into a larger string left the smaller one behind as a hole that the next,
// larger one did not fit, so a long text's kept templates held about twice their bytes at once.
// Blocks of one size also fill the holes the shape table leaves as it doubles. A text longer
// than a block gets a block of its own.
class BlockTexts {
 public:
  void push_back(std::string_view text) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlock, text.size()));
    }
    std::string& block = blocks_.back();
    block.append(text);
    ends_.push_back(((blocks_.size() - 1) << kBlockShift) | block.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint64_t end = ends_[i];
    const std::size_t block = end >> kBlockShift;
    const std::size_t begin =
        i > 0 && (ends_[i - 1] >> kBlockShift) == block ? ends_[i - 1] & kOffsetMask : 0;
    return std::string_view(blocks_[block]).substr(begin, (end & kOffsetMask) - begin);
  }
  void release() {
    release_storage(blocks_);
    release_storage(ends_);
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 18;
  // Per text: its block above this many bits, its end within the block below.
  static constexpr int kBlockShift = 40;
  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kBlockShift) - 1;
  std::vector<std::string> blocks_;
  std::vector<std::uint64_t> ends_;
};

// Shape key -> bucket number: open addressing, the slot taken by a multiply-shift under a
// process-drawn odd multiplier (so crafted lines cannot be made to share one probe chain);
// cheaper per line than a node per key and a keyed hash of 28 bytes.
class BucketTable {
 public:
  // The key's bucket, made `next` when the key is new (and then `added`).
  std::uint32_t find_or_add(const ShapeKey& key, std::uint32_t next, bool& added) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = Slot{key, next, true};
        ++size_;
        added = true;
        return next;
      }
      if (slot.key == key) {
        added = false;
        return slot.bucket;
      }
    }
  }

 private:
  struct Slot {
    ShapeKey key;
    std::uint32_t bucket = 0;
    bool used = false;
  };
  std::size_t slot_of(const ShapeKey& key) const {
    const std::uint64_t m = multiplier();
    std::uint64_t h = (key.token_count + 1) * m;
    for (const char32_t point : key.points)
      h = (h ^ point ^ (h >> 29)) * m;
    return static_cast<std::size_t>(h >> (64 - bits_));
  }
  static std::uint64_t multiplier() {
    static const std::uint64_t m = seeded_hash("shape key buckets") | 1;
    return m;
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    bits_ = old.empty() ? 6 : bits_ + 1;
    slots_.assign(std::size_t{1} << bits_, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = slot_of(slot.key);
      while (slots_[i].used)
        i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  int bits_ = 0;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// Union-find over bucket numbers whose root is always the smallest member.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i)
      parent_[i] = i;
  }
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  std::size_t unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a > b) std::swap(a, b);
    parent_[b] = a;
    return a;
  }

 private:
  std::vector<std::size_t> parent_;
};

// Which of a set of 64-bit values occur more than once: open addressing with the slot taken by
// a multiply-shift under a process-drawn odd multiplier, so that crafted values cannot be made
// to share one probe chain.
class RepeatTable {
 public:
  explicit RepeatTable(std::size_t n)
      : bits_(std::max<int>(4, std::bit_width(2 * n))),
        keys_(std::size_t{1} << bits_),
        seen_(std::size_t{1} << bits_) {}
  void clear() { std::fill(seen_.begin(), seen_.end(), 0); }
  // Adds a value; its slot, which tells whether it is repeated once every value is in.
  std::uint32_t add(std::uint64_t value) {
    std::size_t slot = find(value);
    if (seen_[slot] == 0) {
      keys_[slot] = value;
      seen_[slot] = 1;
    } else {
      seen_[slot] = 2;
    }
    return static_cast<std::uint32_t>(slot);
  }
  bool repeated_at(std::uint32_t slot) const { return seen_[slot] == 2; }

 private:
  std::size_t find(std::uint64_t value) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t slot = static_cast<std::size_t>((value * multiplier()) >> (64 - bits_));
    while (seen_[slot] != 0 && keys_[slot] != value)
      slot = (slot + 1) & mask;
    return slot;
  }
  static std::uint64_t multiplier() {
    static const std::uint64_t m = seeded_hash("repeat table multiplier") | 1;
    return m;
  }

  int bits_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint8_t> seen_;
};

// Which of a set of 64-bit values may occur more than once: per slot two bits, seen and seen
// again, about sixteen slots per value, the slot taken by a multiply-shift under a process-drawn
// odd multiplier (so crafted values cannot be made to share slots). Every repeated value is
// reported, and a lone value only when another shares its slot (about one in sixteen); a few
// bits per value stay in the nearer caches where a table of the values would not.
class RepeatFilter {
 public:
  explicit RepeatFilter(std::size_t n)
      : bits_(std::max<int>(6, std::bit_width(16 * n))),
        seen_(std::size_t{1} << (bits_ - 6)),
        again_(seen_.size()) {}
  void clear() {
    std::fill(seen_.begin(), seen_.end(), 0);
    std::fill(again_.begin(), again_.end(), 0);
  }
  void add(std::uint64_t value) {
    const std::size_t slot = slot_of(value);
    const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
    again_[slot >> 6] |= seen_[slot >> 6] & bit;
    seen_[slot >> 6] |= bit;
  }
  // Whether the value may have been added more than once (surely not when false).
  bool may_repeat(std::uint64_t value) const {
    const std::size_t slot = slot_of(value);
    return (again_[slot >> 6] >> (slot & 63) & 1) != 0;
  }

 private:
  std::size_t slot_of(std::uint64_t value) const {
    return static_cast<std::size_t>((value * multiplier()) >> (64 - bits_));
  }
  static std::uint64_t multiplier() {
    static const std::uint64_t m = seeded_hash("repeat table multiplier") | 1;
    return m;
  }

  int bits_;
  std::vector<std::uint64_t> seen_;
  std::vector<std::uint64_t> again_;
};

// The values of the indices `among` (ascending) that may repeat, as (value, index) pairs in
// ascending order: every value met more than once is there with all its indices; a value met
// once may be too, alone in its run.
template <class ValueOf>
void sorted_repeats(std::span<const std::size_t> among, ValueOf value_of, RepeatFilter& filter,
                    std::vector<std::pair<std::uint64_t, std::size_t>>& out) {
  filter.clear();
  for (const std::size_t i : among)
    filter.add(value_of(i));
  out.clear();
  for (const std::size_t i : among) {
    const std::uint64_t value = value_of(i);
    if (filter.may_repeat(value)) out.emplace_back(value, i);
  }
  std::sort(out.begin(), out.end());
}

constexpr std::size_t BANDS = SIGNATURE_BANDS;
constexpr std::array<std::size_t, BANDS + 1> BAND_START = {0, 9, 18, 27, 36, 45, 54, 64};

// A hash of one band of a signature. Equal bands hash equal; bands that collide only make a pair
// a candidate that verification then rejects. Fixed, not keyed per process: the order in which
// groups are met decides which pairs a spent budget leaves out, and that must not vary by run.
std::uint64_t band_hash(const MinHashSignature& signature, std::size_t band) {
  std::uint64_t h = 0x6A09E667F3BCC908ULL ^ (band * 0x9E3779B97F4A7C15ULL);
  for (std::size_t i = BAND_START[band]; i < BAND_START[band + 1]; ++i) {
    h = (h ^ signature[i]) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  }
  return h;
}

// Whether some slot holds a digit or a variable token on at least half of the rows;
// value(r, slot) is row r's value in the slot, and every row has `slots` values.
template <class Value>
bool digit_rule(std::size_t rows, std::size_t slots, Value value) {
  if (rows == 0) return false;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    std::size_t digit_like = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::string_view v = value(r, slot);
      if (v.empty()) continue;
      bool like = std::any_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!like) {
        auto found = has_variable_token(v);
        like = found.ok() && *found;
      }
      if (like) ++digit_like;
    }
    if (2 * digit_like >= rows) return true;
  }
  return false;
}

// A cluster's rows of values in one buffer, rather than a string per value and a vector per row:
// value v ends at value_ends[v], and row r's values end before row_ends[r].
struct FlatRows {
  std::string bytes;
  std::vector<std::size_t> value_ends;
  std::vector<std::size_t> row_ends;

  std::size_t size() const { return row_ends.size(); }
  std::string_view value(std::size_t v) const {
    const std::size_t start = v == 0 ? 0 : value_ends[v - 1];
    return std::string_view(bytes).substr(start, value_ends[v] - start);
  }
  bool digit_rule() const {
    if (row_ends.empty()) return false;
    return quobrel::digit_rule(size(), row_ends.front(), [&](std::size_t r, std::size_t slot) {
      return value((r == 0 ? 0 : row_ends[r - 1]) + slot);
    });
  }
  std::string fold(TelemetryTarget telemetry) const {
    std::vector<std::string_view> values(value_ends.size());
    for (std::size_t v = 0; v < values.size(); ++v)
      values[v] = value(v);
    return fold_value_runs(values, row_ends, telemetry);
  }
};

// The pieces of a template, split at single spaces, with for each slot its anchor: the next
// piece that is not a slot, if any. Made once per template, so that reading the values of many
// lines costs each line its own length only.
struct TemplatePieces {
  std::vector<std::string_view> pieces;
  std::vector<std::optional<std::string_view>> anchors;  // per piece; set for slots only
  std::size_t literals = 0;
};

TemplatePieces template_pieces(std::string_view consensus) {
  TemplatePieces t;
  std::size_t start = 0;
  while (start <= consensus.size()) {
    std::size_t end = consensus.find(' ', start);
    if (end == std::string_view::npos) end = consensus.size();
    if (end > start) t.pieces.push_back(consensus.substr(start, end - start));
    start = end + 1;
  }
  t.anchors.resize(t.pieces.size());
  std::optional<std::string_view> next_literal;
  for (std::size_t i = t.pieces.size(); i-- > 0;) {
    if (t.pieces[i] == SLOT) {
      t.anchors[i] = next_literal;
    } else {
      next_literal = t.pieces[i];
      ++t.literals;
    }
  }
  return t;
}

// The values a line gives to the slots of a template, in order: value(first, last) for each slot,
// its value being the line's tokens first to last (not included) joined by single spaces.
template <class Value>
void slot_value_ranges(const TemplatePieces& t, const std::vector<std::string_view>& tokens,
                       Value&& value) {
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < t.pieces.size(); ++i) {
    if (t.pieces[i] != SLOT) {
      if (cursor < tokens.size() && tokens[cursor] == t.pieces[i]) ++cursor;
      continue;
    }
    const std::optional<std::string_view>& anchor = t.anchors[i];
    const std::size_t first = cursor;
    while (cursor < tokens.size() && !(anchor && tokens[cursor] == *anchor))
      ++cursor;
    value(first, cursor);
  }
}

// Appends the tokens first to last joined by single spaces.
void append_joined(std::span<const std::string_view> tokens, std::string& out) {
  const std::size_t start = out.size();
  for (const std::string_view token : tokens) {
    if (out.size() > start) out += ' ';
    out += token;
  }
}

std::vector<std::string> slot_values(const TemplatePieces& t,
                                     const std::vector<std::string_view>& tokens) {
  std::vector<std::string> values;
  slot_value_ranges(t, tokens, [&](std::size_t first, std::size_t last) {
    append_joined(std::span(tokens).subspan(first, last - first), values.emplace_back());
  });
  return values;
}

// A line's slot values as one more row, written straight into the rows' buffer.
void add_slot_values(const TemplatePieces& t, const std::vector<std::string_view>& tokens,
                     FlatRows& rows) {
  slot_value_ranges(t, tokens, [&](std::size_t first, std::size_t last) {
    append_joined(std::span(tokens).subspan(first, last - first), rows.bytes);
    rows.value_ends.push_back(rows.bytes.size());
  });
  rows.row_ends.push_back(rows.value_ends.size());
}

// Whether the consensus with the values slot_values reads put back gives exactly the line's
// tokens, told without reading the values: a value is the tokens from the cursor on, joined by
// single spaces, so it gives back those tokens; the line is given back exactly when every literal
// piece is the token at the cursor and the walk ends at the last token.
bool gives_back(const TemplatePieces& t, const std::vector<std::string_view>& tokens) {
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < t.pieces.size(); ++i) {
    if (t.pieces[i] != SLOT) {
      if (cursor == tokens.size() || tokens[cursor] != t.pieces[i]) return false;
      ++cursor;
      continue;
    }
    const std::optional<std::string_view>& anchor = t.anchors[i];
    while (cursor < tokens.size() && !(anchor && tokens[cursor] == *anchor))
      ++cursor;
  }
  return cursor == tokens.size();
}

// line_facts' body, inlined into a copy per instruction set.
[[gnu::always_inline]] inline LineFacts line_facts_body(std::string_view line) {
  LineFacts facts;
  std::uint64_t seen_high = 0;
  std::uint64_t seen_other_space = 0;
  std::uint64_t seen_quote_or_digit = 0;
  std::uint64_t double_space = 0;
  std::uint64_t hex_eight = 0;
  std::uint64_t slot = 0;
  std::uint64_t tokens = 0;
  // The previous block's masks, read by their top bit; a line begins as after White_Space.
  std::uint64_t last_space = 0;
  std::uint64_t last_white = std::uint64_t{1} << 63;
  std::uint64_t last_open = 0;
  std::uint64_t last_hex = 0;
  char tail[64];
  for (std::size_t at = 0; at < line.size(); at += 64) {
    const std::size_t left = line.size() - at;
    std::uint64_t valid = ~std::uint64_t{0};
    const char* p = line.data() + at;
    if (left < 64) {
      // Zero bytes past the end set no bit but the token starts', which `valid` masks.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, left);
      p = tail;
      valid = (std::uint64_t{1} << left) - 1;
    }
    const ByteMasks m = byte_masks(p);
    const std::uint64_t white = m.space | m.other_space;
    seen_high |= m.high;
    seen_other_space |= m.other_space;
    seen_quote_or_digit |= m.quote_or_digit;
    tokens += static_cast<std::uint64_t>(
        text::bit_count(~white & valid & ((white << 1) | (last_white >> 63))));
    double_space |= m.space & ((m.space << 1) | (last_space >> 63));
    slot |= m.close & ((m.open << 1) | (last_open >> 63));
    // Eight hex letters in a row, the run possibly begun in the previous block.
    std::uint64_t run = m.hex_letter;
    for (int k = 1; k < 8; ++k)
      run &= (m.hex_letter << k) | (last_hex >> (64 - k));
    hex_eight |= run;
    last_space = m.space;
    last_white = white;
    last_open = m.open;
    last_hex = m.hex_letter;
  }
  facts.ascii = seen_high == 0;
  facts.slot = slot != 0;
  facts.tokens = static_cast<std::uint32_t>(tokens);
  facts.lone_spaces = facts.ascii && seen_other_space == 0 && double_space == 0;
  facts.may_hold_token = facts.ascii && (seen_quote_or_digit != 0 || hex_eight != 0);
  facts.verbatim = facts.lone_spaces && !facts.may_hold_token;
  return facts;
}

}  // namespace

namespace detail {

LineFacts line_facts_portable(std::string_view line) {
  return line_facts_body(line);
}

QUOBREL_POPCNT_TARGET LineFacts line_facts_popcnt(std::string_view line) {
  return line_facts_body(line);
}

}  // namespace detail

LineFacts line_facts(std::string_view line) {
  return text::has_popcnt_instruction() ? detail::line_facts_popcnt(line)
                                        : detail::line_facts_portable(line);
}

ShapeKey shape_key(std::string_view line) {
  ShapeKey key;
  // Per byte: 0 for an ASCII byte that is no White_Space, 1 for ASCII White_Space, 2 beyond
  // ASCII. Tokens are counted in the same pass that finds whether the line is ASCII.
  static const std::array<std::uint8_t, 256> byte_kind = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < 256; ++c)
      t[c] = c >= 128 ? 2 : text::is_white_space(static_cast<char32_t>(c)) ? 1 : 0;
    return t;
  }();
  std::uint8_t kinds = 0;
  bool after_space = true;
  for (const char c : line) {
    const std::uint8_t kind = byte_kind[static_cast<unsigned char>(c)];
    kinds |= kind;
    key.token_count += (kind != 1 && after_space) ? 1 : 0;
    after_space = kind == 1;
  }
  // One byte per code point: the points are read in place.
  if ((kinds & 2) == 0) return ascii_shape_key(line, key.token_count);
  key.token_count = 0;
  // A line of up to kHeld bytes (so as many points at most) keeps its points on the stack as it
  // is decoded; a longer one is decoded again up to the last point the key takes.
  constexpr std::size_t kHeld = 1024;
  char32_t held[kHeld];
  const bool hold = line.size() <= kHeld;
  std::size_t chars = 0;
  bool in_token = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const char32_t cp = text::decode_utf8(line, pos);
    if (hold) held[chars] = cp;
    const bool space = text::is_white_space(cp);
    if (!space && !in_token) ++key.token_count;
    in_token = !space;
    ++chars;
  }
  if (chars == 0) return key;
  const std::size_t last = chars - 1;
  const std::array<std::size_t, 5> at = {0, last / 4, 2 * last / 4, 3 * last / 4, last};
  if (hold) {
    for (std::size_t k = 0; k < at.size(); ++k)
      key.points[k] = held[at[k]];
    return key;
  }
  std::size_t index = 0;
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < line.size() && next < at.size(); ++index) {
    const char32_t cp = text::decode_utf8(line, pos);
    while (next < at.size() && at[next] == index)
      key.points[next++] = cp;
  }
  return key;
}

std::string consensus_template(const std::vector<std::vector<std::string_view>>& sample) {
  const std::size_t threshold = std::max<std::size_t>(1, (sample.size() + 1) / 2);
  std::size_t width = 0;
  for (const auto& tokens : sample)
    width = std::max(width, tokens.size());
  std::string out;
  bool last_slot = false;
  std::vector<std::pair<std::string_view, std::size_t>> counts;
  for (std::size_t p = 0; p < width; ++p) {
    counts.clear();
    for (const auto& tokens : sample) {
      if (p >= tokens.size()) continue;
      auto it = std::find_if(counts.begin(), counts.end(),
                             [&](const auto& c) { return c.first == tokens[p]; });
      if (it == counts.end()) {
        counts.emplace_back(tokens[p], 1);
      } else {
        ++it->second;
      }
    }
    std::size_t best = 0;
    std::size_t at_best = 0;
    std::string_view token;
    for (const auto& [t, n] : counts) {
      if (n > best) {
        best = n;
        at_best = 1;
        token = t;
      } else if (n == best) {
        ++at_best;
      }
    }
    const bool literal = best >= threshold && at_best == 1;
    if (!literal && last_slot) continue;
    if (!out.empty()) out += ' ';
    out += literal ? token : SLOT;
    last_slot = !literal;
  }
  return out;
}

std::vector<std::string> extract_slot_values(std::string_view consensus, std::string_view line) {
  return slot_values(template_pieces(consensus), text::split_white_space(line));
}

namespace {

// The clustering of n signatures, band_of(i, band) giving signature i's hash of a band and
// signature_of(i) the signature, which is asked for only when i shares a band hash. Only the
// signatures `among` (ascending) can share one: the others' band hashes are not read.
template <class BandOf, class SignatureOf>
std::vector<std::size_t> cluster_banded(std::size_t n, std::span<const std::size_t> among,
                                        BandOf band_of, SignatureOf signature_of) {
  UnionFind sets(n);
  const std::size_t budget = VERIFIED_PAIRS_PER_BUCKET * n + VERIFIED_PAIRS_FLOOR;
  std::size_t verified = 0;
  // Within one group of buckets sharing a band: its members so far, split by the cluster they
  // belonged to when added, so that a cluster already joined is passed over at once. Entries are
  // reused from group to group.
  struct Entry {
    std::size_t root = 0;
    std::vector<std::size_t> members;
  };
  std::vector<Entry> entries;
  auto all_roots = [&] {
    std::vector<std::size_t> roots(n);
    for (std::size_t i = 0; i < n; ++i)
      roots[i] = sets.find(i);
    return roots;
  };
  // Only band hashes met more than once make groups; a filter finds them (with a few lone ones,
  // whose groups of one join nothing), so that only their members are sorted. The groups are
  // then met in the order a sort of all hashes gives.
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
  RepeatFilter filter(among.size());
  for (std::size_t band = 0; band < BANDS; ++band) {
    sorted_repeats(
        among, [&](std::size_t i) { return band_of(i, band); }, filter, keyed);
    const std::size_t grouped = keyed.size();
    for (std::size_t start = 0; start < grouped;) {
      std::size_t end = start + 1;
      while (end < grouped && keyed[end].first == keyed[start].first)
        ++end;
      std::size_t active = 0;
      for (std::size_t k = start; k < end; ++k) {
        const std::size_t j = keyed[k].second;
        std::size_t root = sets.find(j);
        for (std::size_t e = 0; e < active; ++e) {
          Entry& entry = entries[e];
          entry.root = sets.find(entry.root);
          if (entry.root == root) continue;
          for (std::size_t m : entry.members) {
            if (verified == budget) return all_roots();
            ++verified;
            if (equal_positions(signature_of(m), signature_of(j)) >= MIN_EQUAL_POSITIONS) {
              root = entry.root = sets.unite(entry.root, j);
              break;
            }
          }
        }
        // Entries that j's joins made one cluster merge; j joins its cluster's entry.
        std::optional<std::size_t> own;
        for (std::size_t e = 0; e < active;) {
          if (sets.find(entries[e].root) != root) {
            ++e;
            continue;
          }
          entries[e].root = root;
          if (!own) {
            own = e++;
            continue;
          }
          std::vector<std::size_t>& keep = entries[*own].members;
          std::vector<std::size_t>& other = entries[e].members;
          if (keep.size() < other.size()) keep.swap(other);
          keep.insert(keep.end(), other.begin(), other.end());
          other.clear();
          std::swap(entries[e], entries[--active]);
        }
        if (own) {
          entries[*own].members.push_back(j);
          continue;
        }
        if (active == entries.size()) entries.emplace_back();
        entries[active].root = root;
        entries[active].members.clear();
        entries[active].members.push_back(j);
        ++active;
      }
      for (std::size_t e = 0; e < active; ++e)
        entries[e].members.clear();
      start = end;
    }
  }
  return all_roots();
}

}  // namespace

std::vector<std::size_t> cluster_signatures(const std::vector<MinHashSignature>& signatures) {
  std::vector<std::size_t> all(signatures.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return cluster_banded(
      signatures.size(), all,
      [&](std::size_t i, std::size_t band) { return band_hash(signatures[i], band); },
      [&](std::size_t i) -> const MinHashSignature& { return signatures[i]; });
}

BandHashes band_hashes(const MinHashSignature& signature) {
  // band_hash of every band, the bands' multiply chains a step at a time side by side, so that
  // they overlap instead of each waiting on its own.
  static_assert(BANDS == 7 && BAND_START[BANDS - 1] == 6 * 9 && BAND_START[BANDS] == 64);
  BandHashes bands;
  for (std::size_t band = 0; band < BANDS; ++band)
    bands[band] = 0x6A09E667F3BCC908ULL ^ (band * 0x9E3779B97F4A7C15ULL);
  const auto step = [](std::uint64_t h, std::uint32_t value) {
    h = (h ^ value) * 0xFF51AFD7ED558CCDULL;
    return h ^ (h >> 29);
  };
  for (std::size_t k = 0; k < 9; ++k)
    for (std::size_t band = 0; band < BANDS; ++band)
      bands[band] = step(bands[band], signature[9 * band + k]);
  bands[BANDS - 1] = step(bands[BANDS - 1], signature[63]);
  return bands;
}

std::vector<bool> shares_a_band(const std::vector<BandHashes>& bands) {
  const std::size_t n = bands.size();
  std::vector<bool> shares(n, false);
  // Per band, the filter passes over most lone hashes at a few bits each; the table tells the
  // hashes it let through apart exactly (a repeated hash is let through with all its signatures).
  RepeatFilter filter(n);
  std::vector<std::size_t> candidates;
  std::vector<std::uint32_t> slots;
  for (std::size_t band = 0; band < BANDS; ++band) {
    filter.clear();
    for (std::size_t i = 0; i < n; ++i)
      filter.add(bands[i][band]);
    candidates.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (filter.may_repeat(bands[i][band])) candidates.push_back(i);
    RepeatTable repeats(candidates.size());
    slots.resize(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k)
      slots[k] = repeats.add(bands[candidates[k]][band]);
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (repeats.repeated_at(slots[k])) shares[candidates[k]] = true;
  }
  return shares;
}

std::vector<std::size_t> cluster_signatures(const BandedSignatures& signatures) {
  // A signature not stored shares no band hash with any other.
  std::vector<std::size_t> stored;
  for (std::size_t i = 0; i < signatures.stored_of.size(); ++i)
    if (signatures.stored_of[i] != BandedSignatures::NOT_STORED) stored.push_back(i);
  return cluster_banded(
      signatures.stored_of.size(), stored,
      [&](std::size_t i, std::size_t band) {
        return signatures.bands[signatures.stored_of[i]][band];
      },
      [&](std::size_t i) -> const MinHashSignature& {
        return signatures.stored[signatures.stored_of[i]];
      });
}

FoldedLines fold_template_lines(std::string_view text, TelemetryTarget telemetry) {
  FoldedLines result;
  if (!has_at_least_lines(text, MIN_FOLD_LINES)) return result;

  // Pass A: runs of consecutive lines with one template, walked line by line. Only the current
  // run is held: its first line's offset, its template and (when it has a slot) its values.
  // Its result is not copied out: it is the text's lines with each folded run replaced by its
  // fold line, walked again from the text when needed.
  struct FoldedRun {
    std::size_t first_line = 0;  // its first line's index among the text's lines
    std::size_t count = 0;
    std::string_view line;  // its fold line, held by the result
  };
  std::vector<FoldedRun> folded_runs;
  std::size_t a_count = 0;  // lines after pass A
  std::size_t a_bytes = 0;  // their bytes, joined by line feeds
  // Pass B's buckets by shape key, in order of their first line, made as pass A leaves its lines:
  // per line after pass A whether it has a bucket, and the buckets of those that do, in order.
  // Each bucket is signed by its first line's template: the templates of the runs that opened a
  // bucket are kept one after another, and per bucket which of them is its own.
  BucketTable bucket_of;
  std::vector<bool> bucketed;
  std::vector<std::uint32_t> line_buckets;
  BlockTexts bucket_templates;
  std::vector<std::uint32_t> template_of_bucket;
  bool run_template_kept = false;
  ShapeKey last_key;
  std::uint32_t last_bucket = 0;
  struct Run {
    std::size_t begin = 0;       // offset of its first line in the text
    std::size_t first_line = 0;  // index of its first line among the text's lines
    std::size_t count = 0;
    std::size_t cost = 0;  // bytes of its lines, a line feed each
    std::string template_;
    bool slot = false;
    std::size_t first_size = 0;      // its first line's length
    std::int64_t first_tokens = -1;  // its first line's tokens when the line is ASCII, else -1
    // Kept only when the template has a slot: each line's values, views into the text, one
    // line after another, and where each line's end.
    std::vector<std::string_view> values;
    std::vector<std::size_t> row_ends;
  } run;
  // `has_template`: an unfolded line of the current run, whose template was made. `ascii_tokens`:
  // the line's tokens when it is known to be ASCII (it then is blank only without tokens, and
  // cannot hold the fold mark), else -1.
  auto emit = [&](std::string_view line, bool has_template, std::int64_t ascii_tokens) {
    a_bytes += (a_count > 0 ? 1 : 0) + line.size();
    ++a_count;
    const bool in_bucket =
        has_template &&
        (ascii_tokens >= 0 ? ascii_tokens > 0 : !is_blank_line(line) && !contains(line, FOLD_MARK));
    bucketed.push_back(in_bucket);
    if (!in_bucket) return;
    // Neighbouring lines often share a shape; the table is asked only when it changes.
    const ShapeKey key = ascii_tokens >= 0
                             ? ascii_shape_key(line, static_cast<std::uint64_t>(ascii_tokens))
                             : shape_key(line);
    if (line_buckets.empty() || key != last_key) {
      bool added = false;
      last_bucket =
          bucket_of.find_or_add(key, static_cast<std::uint32_t>(template_of_bucket.size()), added);
      if (added) {
        if (!run_template_kept) {
          bucket_templates.push_back(run.template_);
          run_template_kept = true;
        }
        template_of_bucket.push_back(static_cast<std::uint32_t>(bucket_templates.size() - 1));
      }
      last_key = key;
    }
    line_buckets.push_back(last_bucket);
  };
  bool folded_a = false;
  auto flush = [&] {
    if (run.count == 0) return;
    bool replaced = false;
    if (run.count >= MIN_FOLD_LINES && run.slot) {
      std::string line =
          fold_line(run.template_, run.count, fold_value_runs(run.values, run.row_ends, telemetry));
      if (line.size() < run.cost) {
        emit(line, false, -1);
        folded_runs.push_back(
            {run.first_line, run.count, result.made_.emplace_back(std::move(line))});
        folded_a = replaced = true;
      }
    }
    if (!replaced) {
      run_template_kept = false;
      // The run's lines again, split as for_each_line splits the whole text; the first line's
      // reading is kept.
      emit(text.substr(run.begin, run.first_size), true, run.first_tokens);
      std::size_t start = run.begin + run.first_size;
      for (std::size_t k = 1; k < run.count; ++k) {
        start = text.find('\n', start) + 1;
        std::size_t end = text.find('\n', start);
        const bool has_feed = end != std::string_view::npos;
        if (!has_feed) end = text.size();
        std::size_t stop = end;
        if (has_feed && stop > start && text[stop - 1] == '\r') --stop;
        emit(text.substr(start, stop - start), true, -1);
        start = stop;
      }
    }
    run.count = 0;
    run.cost = 0;
    run.values.clear();
    run.row_ends.clear();
  };
  std::string line_tmpl;
  std::vector<std::string_view> values;
  // The line's template into `line_tmpl` and its values; an ASCII line is not read again for
  // what its facts already tell.
  const auto template_of = [&](std::string_view line, const LineFacts& facts) {
    if (!facts.ascii) return line_template_views(line, false, line_tmpl, values);
    return line_template_views(line, AsciiLineShape{facts.lone_spaces, facts.may_hold_token},
                               line_tmpl, values);
  };
  std::size_t text_line = 0;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t at = text_line++;
    const LineFacts facts = line_facts(line);
    // A line holding "{}" would be misread in the fold line; one the pattern engine gave up on
    // is left as it is.
    if (facts.slot || (!facts.verbatim && !template_of(line, facts))) {
      flush();
      emit(line, false, -1);
      return;
    }
    if (facts.verbatim) values.clear();
    const std::string_view tmpl = facts.verbatim ? line : std::string_view(line_tmpl);
    if (run.count == 0 || tmpl != run.template_) {
      flush();
      run.begin = static_cast<std::size_t>(line.data() - text.data());
      run.first_line = at;
      if (facts.verbatim) {
        run.template_.assign(line);
      } else {
        run.template_.swap(line_tmpl);
      }
      // A verbatim line holds no "{}", so neither does its template.
      run.slot = !facts.verbatim && contains(run.template_, SLOT);
      run.first_size = line.size();
      run.first_tokens = facts.ascii ? static_cast<std::int64_t>(facts.tokens) : -1;
    }
    ++run.count;
    run.cost += line.size() + 1;
    if (run.slot) {
      run.values.insert(run.values.end(), values.begin(), values.end());
      run.row_ends.push_back(run.values.size());
    }
  });
  flush();
  run = Run();
  bucket_of = {};

  // Calls fn(line) for each line after pass A: the text's lines, a folded run's fold line in
  // place of its lines.
  auto for_each_a_line = [&](auto&& fn) {
    std::size_t t = 0;
    std::size_t next_run = 0;
    std::size_t skip = 0;
    for_each_line(text, [&](std::string_view line) {
      const std::size_t at = t++;
      if (skip > 0) {
        --skip;
        return;
      }
      if (next_run < folded_runs.size() && folded_runs[next_run].first_line == at) {
        skip = folded_runs[next_run].count - 1;
        fn(folded_runs[next_run++].line);
        return;
      }
      fn(line);
    });
  };
  // The result as the lines after pass A.
  auto a_lines = [&] {
    // An unfolded text's lines are left to the caller, which has them or needs none: for a text
    // of very short lines, a view per line costs many times the text.
    if (!folded_a) return std::move(result);
    result.lines_.reserve(a_count);
    for_each_a_line([&](std::string_view line) { result.lines_.push_back(line); });
    result.folded = folded_a;
    result.read_as_text_lines();
    return std::move(result);
  };
  if (a_count < MIN_FOLD_LINES || template_of_bucket.empty()) return a_lines();

  // Buckets often share their first line's run: each run's template is signed once. Only
  // buckets sharing a band hash with another are ever compared, so only their band hashes and
  // signatures are kept. Where the templates' signatures take less than a quarter of the text's
  // bytes they are held from the first signing; otherwise the compared ones are signed again
  // from their templates (a signature per bucket would cost far more than the text's lines).
  const std::size_t bucket_count = template_of_bucket.size();
  BandedSignatures signatures;
  {
    const MinHasher& hasher = MinHasher::standard();
    auto sign = [&](std::uint32_t t) { return hasher.sign_spaced(bucket_templates[t]); };
    const bool hold_signed = bucket_templates.size() * sizeof(MinHashSignature) <= text.size() / 4;
    std::vector<MinHashSignature> signed_first;
    if (hold_signed) signed_first.reserve(bucket_templates.size());
    std::vector<BandHashes> bands;
    bands.reserve(bucket_count);
    std::size_t signed_templates = 0;
    for (const std::uint32_t t : template_of_bucket) {
      if (t < signed_templates) {
        bands.push_back(bands.back());
        continue;
      }
      const MinHashSignature signature = sign(t);
      bands.push_back(band_hashes(signature));
      if (hold_signed) signed_first.push_back(signature);
      signed_templates = t + 1;
    }
    const std::vector<bool> compared = shares_a_band(bands);
    signatures.stored_of.assign(bucket_count, BandedSignatures::NOT_STORED);
    std::uint32_t last_template = BandedSignatures::NOT_STORED;
    for (std::size_t b = 0; b < bucket_count; ++b) {
      if (!compared[b]) continue;
      const std::uint32_t t = template_of_bucket[b];
      if (t != last_template) {
        signatures.bands.push_back(bands[b]);
        last_template = t;
      }
      signatures.stored_of[b] = static_cast<std::uint32_t>(signatures.bands.size() - 1);
    }
    release_storage(bands);
    signatures.stored.reserve(signatures.bands.size());
    for (std::size_t b = 0; b < bucket_count; ++b)
      if (signatures.stored_of[b] == signatures.stored.size())
        signatures.stored.push_back(hold_signed ? signed_first[template_of_bucket[b]]
                                                : sign(template_of_bucket[b]));
  }
  bucket_templates.release();
  release_storage(template_of_bucket);
  std::vector<std::size_t> roots = cluster_signatures(signatures);
  signatures = BandedSignatures();
  std::vector<std::string_view> tokens;

  // Walks the lines that have a bucket: fn(line index, line, cluster).
  auto for_each_bucketed = [&](auto&& fn) {
    std::size_t i = 0;
    std::size_t k = 0;
    for_each_a_line([&](std::string_view line) {
      const std::size_t at = i++;
      if (bucketed[at]) fn(at, line, roots[line_buckets[k++]]);
    });
  };
  std::vector<std::size_t> cluster_size(bucket_count, 0);
  for (std::uint32_t b : line_buckets)
    ++cluster_size[roots[b]];

  // Clusters in order of their smallest bucket. Each cluster's consensus comes from its first
  // lines; only clusters whose consensus has a slot read their lines in full.
  // The sampled lines are kept as views, cluster by cluster in line order, and split into tokens
  // only when their cluster's consensus is made: a token list per sampled line would cost many
  // times the lines.
  std::vector<std::pair<std::uint32_t, std::string_view>> sampled;  // cluster, line
  {
    std::vector<std::uint8_t> taken(bucket_count, 0);
    for_each_bucketed([&](std::size_t, std::string_view line, std::size_t root) {
      if (cluster_size[root] < MIN_FOLD_LINES || taken[root] >= CONSENSUS_SAMPLE) return;
      ++taken[root];
      sampled.emplace_back(static_cast<std::uint32_t>(root), line);
    });
  }
  std::stable_sort(sampled.begin(), sampled.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A cluster's members are kept as their lines; their values are read only when its fold line
  // is made, one cluster at a time.
  struct Live {
    std::string consensus;
    TemplatePieces pieces;
    std::vector<std::size_t> members;
    std::vector<std::string_view> member_lines;
    std::size_t cost = 0;
  };
  std::deque<Live> live;  // views into each consensus stay valid
  constexpr std::uint32_t NOT_LIVE = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> live_of(bucket_count, NOT_LIVE);
  std::vector<std::vector<std::string_view>> sample;
  for (std::size_t first = 0; first < sampled.size();) {
    const std::size_t root = sampled[first].first;
    std::size_t end = first;
    while (end < sampled.size() && sampled[end].first == root)
      ++end;
    sample.resize(end - first);
    for (std::size_t k = first; k < end; ++k)
      split_tokens(sampled[k].second, sample[k - first]);
    first = end;
    std::string consensus = consensus_template(sample);
    if (!contains(consensus, SLOT)) continue;
    live_of[root] = static_cast<std::uint32_t>(live.size());
    Live& cluster = live.emplace_back();
    cluster.consensus = std::move(consensus);
    cluster.pieces = template_pieces(cluster.consensus);
  }
  release_storage(sampled);
  release_storage(sample);
  // What only the walks of bucketed lines need goes before the text is written.
  auto drop_buckets = [&] {
    release_storage(bucketed);
    release_storage(line_buckets);
    release_storage(roots);
    release_storage(cluster_size);
    release_storage(live_of);
  };
  if (live.empty()) {
    drop_buckets();
    return a_lines();
  }

  // Only lines the fold line tells truly: consensus and values give back their tokens. A line
  // with fewer tokens than the consensus has literals cannot; it is passed over before its
  // values are read, so a long consensus costs only the lines long enough for it.
  for_each_bucketed([&](std::size_t at, std::string_view line, std::size_t root) {
    if (live_of[root] == NOT_LIVE) return;
    Live& cluster = live[live_of[root]];
    split_tokens(line, tokens);
    if (tokens.size() < cluster.pieces.literals || !gives_back(cluster.pieces, tokens)) return;
    cluster.members.push_back(at);
    cluster.member_lines.push_back(line);
    cluster.cost += line.size() + 1;
  });
  drop_buckets();

  std::vector<std::pair<std::size_t, std::string_view>> replacement;  // line, its fold line
  std::vector<bool> removed(a_count, false);
  for (Live& cluster : live) {
    if (cluster.members.size() < MIN_FOLD_LINES) continue;
    FlatRows rows;
    for (const std::string_view line : cluster.member_lines) {
      split_tokens(line, tokens);
      add_slot_values(cluster.pieces, tokens, rows);
    }
    release_storage(cluster.member_lines);
    if (!rows.digit_rule()) continue;
    std::string line = fold_line(cluster.consensus, cluster.members.size(), rows.fold(telemetry));
    if (line.size() >= cluster.cost) continue;
    replacement.emplace_back(cluster.members.front(), result.made_.emplace_back(std::move(line)));
    for (std::size_t k = 1; k < cluster.members.size(); ++k)
      removed[cluster.members[k]] = true;
  }
  release_storage(live);
  if (replacement.empty()) return a_lines();
  std::sort(replacement.begin(), replacement.end());
  result.lines_.reserve(a_count);
  std::size_t i = 0;
  std::size_t next = 0;
  for_each_a_line([&](std::string_view line) {
    const std::size_t at = i++;
    if (removed[at]) return;
    if (next < replacement.size() && replacement[next].first == at) {
      result.lines_.push_back(replacement[next++].second);
    } else {
      result.lines_.push_back(line);
    }
  });
  result.folded = true;
  result.read_as_text_lines();
  return result;
}

FoldResult fold_templates(std::string_view text, TelemetryTarget telemetry) {
  if (!has_at_least_lines(text, MIN_FOLD_LINES)) return {std::string(text), false};
  const FoldedLines folded = fold_template_lines(text, telemetry);
  if (folded.folded) return {folded.text(), true};
  // Unfolded, the text comes back as its lines joined by line feeds.
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
  });
  return {std::move(out), false};
}

void FoldedLines::read_as_text_lines() {
  // Joined by line feeds, a line's last carriage return goes with the feed after it, and a last
  // empty line leaves nothing after the last feed.
  for (std::size_t k = 0; k + 1 < lines_.size(); ++k) {
    std::string_view& line = lines_[k];
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      carriage_returns_.push_back(k);
    }
  }
  if (!lines_.empty() && lines_.back().empty()) {
    lines_.pop_back();
    empty_last_ = true;
  }
}

std::string FoldedLines::text() const {
  std::size_t bytes = lines_.size() + carriage_returns_.size() + (empty_last_ ? 1 : 0);
  for (const std::string_view line : lines_)
    bytes += line.size();
  std::string out;
  out.reserve(bytes);
  std::size_t next_return = 0;
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    if (k > 0) out += '\n';
    out += lines_[k];
    if (next_return < carriage_returns_.size() && carriage_returns_[next_return] == k) {
      out += '\r';
      ++next_return;
    }
  }
  if (empty_last_ && !lines_.empty()) out += '\n';
  return out;
}

}  // namespace quobrel
