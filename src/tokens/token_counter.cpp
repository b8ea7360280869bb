#include "tokens/token_counter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "text/bit_count.h"
#include "text/byte_lanes.h"
#include "text/unicode.h"
#include "tokens/char_class.h"
#include "tokens/edit_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel {

namespace {

enum class Kind : std::uint8_t { None, Alnum, Space, Other };

constexpr Kind ascii_kind(unsigned c) {
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return Kind::Alnum;
  if (c >= '0' && c <= '9') return Kind::Alnum;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return Kind::Space;
  return Kind::Other;
}

constexpr std::array<Kind, 128> kAsciiKinds = [] {
  std::array<Kind, 128> kinds{};
  for (unsigned c = 0; c < 128; ++c)
    kinds[c] = ascii_kind(c);
  return kinds;
}();

Kind kind_of(std::uint32_t cp) {
  if (cp < 0x80) return kAsciiKinds[cp];
  if (text::is_white_space(cp)) return Kind::Space;
  return text::is_alphanumeric(cp) ? Kind::Alnum : Kind::Other;
}

// Per byte of 64 ASCII bytes, one bit: alphanumeric and white space (the rest is Other).
struct KindMasks {
  std::uint64_t alnum = 0;
  std::uint64_t space = 0;
};

KindMasks kind_masks(const unsigned char* p) {
  KindMasks m;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const auto in_range = text::bytes_in_range;
    const auto bits = [part](__m128i hit) { return text::block_bits(hit, part); };
    const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z' - 'a');
    m.alnum |= bits(_mm_or_si128(letter, in_range(v, '0', 9)));
    m.space |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, 0x09, 4)));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const Kind kind = kAsciiKinds[p[i]];
    if (kind == Kind::Alnum) m.alnum |= std::uint64_t{1} << i;
    if (kind == Kind::Space) m.space |= std::uint64_t{1} << i;
  }
#endif
  return m;
}

// The costing places of the runs of one kind in a block, `mask` its bytes, a place d (from 0)
// in a run costing one where d % 4 == phase; a run at bit 0 continues one whose last place was
// `carried` when `continues`. Bit-parallel: the costing places of every run at once, moved four
// places on while their runs go on. `last_place` receives the place of bit 63 when it is in a
// run.
std::uint64_t costing_places(std::uint64_t mask, unsigned phase, bool continues,
                             std::uint64_t carried, std::uint64_t& last_place) {
  if (mask == 0) return 0;
  const bool carried_run = continues && (mask & 1) != 0;
  const std::uint64_t starts = mask & ~(mask << 1) & ~std::uint64_t{carried_run ? 1u : 0u};
  // A run's first costing place is its start, or the byte after (phase 1) while the run goes on.
  std::uint64_t at = (starts << phase) & mask;
  if (carried_run) {
    const int length = mask == ~std::uint64_t{0} ? 64 : std::countr_zero(~mask);
    const std::uint64_t first = (phase + 4 - (carried + 1) % 4) % 4;
    if (first < static_cast<std::uint64_t>(length)) at |= std::uint64_t{1} << first;
  }
  // Where the run holds the four bytes before too.
  const std::uint64_t on4 = mask & (mask << 1) & (mask << 2) & (mask << 3) & (mask << 4);
  std::uint64_t places = 0;
  for (; at != 0; at = (at << 4) & on4)
    places |= at;
  if (mask >> 63) {
    const int top = std::countl_one(mask);
    last_place = top == 64 && carried_run ? carried + 64 : static_cast<std::uint64_t>(top) - 1;
  }
  return places;
}

// approx_raw_cost's body, inlined into a copy per instruction set.
[[gnu::always_inline]] inline std::uint64_t approx_raw_cost_body(std::string_view text) {
  // Summed a code point at a time, without a branch on where runs end: a code point of a run costs
  // by its place in the run (from 0): alphanumeric runs one at places 0, 4, 8, ..., which makes
  // ceil(len / 4); white space runs one at places 1, 5, 9, ..., which makes ceil((len - 1) / 4);
  // every other code point one.
  static constexpr std::uint8_t kPlaceCost[4][4] = {
      {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1, 1}};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint64_t raw = 0;
  unsigned run = 0;  // the kind of the run; never Other, which makes a run of its own
  std::uint64_t place = 0;
  // Masks rather than conditions: run ends are too frequent to predict.
  const auto step = [&](Kind kind) {
    const auto k = static_cast<unsigned>(kind);
    place = (place + 1) & (std::uint64_t{0} - std::uint64_t{k == run});
    raw += kPlaceCost[k][place & 3];
    run = k & (0u - unsigned{kind != Kind::Other});
  };
  while (p < end) {
    // 64 ASCII bytes at once, a step per run rather than per byte: Other bytes cost one each,
    // the runs by the places in them; the last byte leaves the run and place the walk goes on
    // from.
    if (end - p >= 64) {
      std::uint64_t any = 0;
      for (int i = 0; i < 8; ++i) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * i, 8);
        any |= word;
      }
      if ((any & 0x8080808080808080ull) == 0) {
        const KindMasks m = kind_masks(p);
        const auto alnum = static_cast<unsigned>(Kind::Alnum);
        const auto space = static_cast<unsigned>(Kind::Space);
        std::uint64_t alnum_last = 0;
        std::uint64_t space_last = 0;
        // Other bytes and the runs' costing places are distinct bytes: one count for all.
        raw += static_cast<std::uint64_t>(text::bit_count(
            ~(m.alnum | m.space) | costing_places(m.alnum, 0, run == alnum, place, alnum_last) |
            costing_places(m.space, 1, run == space, place, space_last)));
        if (m.alnum >> 63) {
          run = alnum;
          place = alnum_last;
        } else if (m.space >> 63) {
          run = space;
          place = space_last;
        } else {
          run = 0;
          place = 0;
        }
        p += 64;
        continue;
      }
    }
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        for (int i = 0; i < 8; ++i)
          step(kAsciiKinds[p[i]]);
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      step(kAsciiKinds[*p]);
      ++p;
      continue;
    }
    std::uint32_t len;
    const std::uint32_t cp = tokens::detail::decode(p, end, len);
    p += len;
    step(kind_of(cp));
  }
  return raw;
}

}  // namespace

namespace detail {

std::uint64_t approx_raw_cost_portable(std::string_view text) {
  return approx_raw_cost_body(text);
}

QUOBREL_POPCNT_TARGET std::uint64_t approx_raw_cost_popcnt(std::string_view text) {
  return approx_raw_cost_body(text);
}

}  // namespace detail

std::uint64_t approx_raw_cost(std::string_view text) {
  return text::has_popcnt_instruction() ? detail::approx_raw_cost_popcnt(text)
                                        : detail::approx_raw_cost_portable(text);
}

namespace {

std::uint64_t scale_raw(std::uint64_t raw) {
  const double scaled = std::round(static_cast<double>(raw) * 0.72);
  if (!(scaled > 0)) return 0;
  if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(scaled);
}

}  // namespace

std::uint64_t approx_token_count(std::string_view text) {
  return scale_raw(approx_raw_cost(text));
}

// The line feed before p ends any run but a white space run, and the character at p, not being
// white space, ends that one too; decoding never reads a line feed as part of another character.
bool is_approx_cut(std::string_view text, std::size_t p) {
  if (p == 0 || p >= text.size() || text[p - 1] != '\n') return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t len;
  return kind_of(tokens::detail::decode(s + p, s + text.size(), len)) != Kind::Space;
}

std::uint64_t ApproxTokenCounter::count(std::string_view text) const {
  return approx_token_count(text);
}

namespace {

// Longer texts keep no marks: their offsets would not fit.
constexpr std::size_t kMaxMarked = 0xFFFFFFFFu;

// base + the unscaled sum of text[from, to) (each end 0, a cut or the end of the text), noting in
// `tally` a mark at each cut inside it that lies at least kTallyStride past the last mark.
std::uint64_t raw_tallied(std::string_view text, std::size_t from, std::size_t to,
                          std::uint64_t base, tokens::CutTally& tally) {
  std::uint64_t total = base;
  std::size_t counted = from;
  std::size_t next = (tally.marks.empty() ? 0 : tally.marks.back().at) + tokens::kTallyStride;
  next = std::max(next, from + 1);
  // Each line feed at or after next - 1 ends a line whose successor may start a mark.
  while (next < to) {
    const void* hit = std::memchr(text.data() + next - 1, '\n', to - next);
    if (hit == nullptr) break;
    const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
    if (is_approx_cut(text, p)) {
      total += approx_raw_cost(text.substr(counted, p - counted));
      tally.marks.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(total)});
      counted = p;
      next = p + tokens::kTallyStride;
    } else {
      next = p + 1;
    }
  }
  return total + approx_raw_cost(text.substr(counted, to - counted));
}

}  // namespace

std::uint64_t ApproxTokenCounter::count_tallied(std::string_view text,
                                                tokens::CutTally& tally) const {
  tally.marks.clear();
  tally.raw = text.size() <= kMaxMarked ? raw_tallied(text, 0, text.size(), 0, tally)
                                        : approx_raw_cost(text);
  tally.kept = true;
  return scale_raw(tally.raw);
}

std::uint64_t ApproxTokenCounter::recount_tallied(std::string_view before,
                                                  std::uint64_t before_count,
                                                  const tokens::CutTally& before_tally,
                                                  std::string_view after,
                                                  tokens::CutTally& after_tally) const {
  if (!before_tally.kept) return count_tallied(after, after_tally);
  if (before == after) {
    after_tally = before_tally;
    return before_count;
  }
  // The estimate reads a byte about as fast as matching blocks of lines does: blocks are matched
  // only in an edit that keeps most of the text (not where it left most of it out).
  constexpr std::size_t kMostEighths = 12;
  std::vector<tokens::SameRun> runs;
  if (before.size() > kMaxMarked || after.size() > kMaxMarked ||
      !tokens::find_same_runs(
          before, after,
          [](std::string_view text, std::size_t p) { return is_approx_cut(text, p); }, runs,
          kMostEighths))
    return count_tallied(after, after_tally);

  // What the recount costs in bytes read: the changed blocks of `after`, and at each end of an
  // equal run the bytes from before's nearest mark.
  const std::vector<tokens::CutTally::Mark>& marks = before_tally.marks;
  const auto mark_before = [&](std::size_t p) -> const tokens::CutTally::Mark* {
    const auto it =
        std::upper_bound(marks.begin(), marks.end(), p,
                         [](std::size_t x, const tokens::CutTally::Mark& m) { return x < m.at; });
    return it == marks.begin() ? nullptr : &*(it - 1);
  };
  const auto edge_cost = [&](std::size_t p) -> std::size_t {
    if (p == 0 || p == before.size()) return 0;
    const tokens::CutTally::Mark* m = mark_before(p);
    return m ? p - m->at : p;
  };
  std::size_t cost = after.size();
  for (const tokens::SameRun& r : runs)
    cost = cost - (r.a_end - r.a_begin) + edge_cost(r.b_begin) + edge_cost(r.b_end);
  if (cost >= after.size()) return count_tallied(after, after_tally);

  // Before's sum ahead of p (0, a cut or the end): from the nearest mark.
  const auto before_raw = [&](std::size_t p) -> std::uint64_t {
    if (p == before.size()) return before_tally.raw;
    const tokens::CutTally::Mark* m = mark_before(p);
    const std::size_t from = m ? m->at : 0;
    return (m ? m->tokens : 0) + approx_raw_cost(before.substr(from, p - from));
  };
  // Walks after in order: equal runs take before's sums and marks, the rest is read.
  after_tally.marks.clear();
  const auto note = [&](std::size_t p, std::uint64_t raw) {
    const std::size_t last = after_tally.marks.empty() ? 0 : after_tally.marks.back().at;
    if (p > 0 && p < after.size() && p - last >= tokens::kTallyStride)
      after_tally.marks.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(raw)});
  };
  std::uint64_t total = 0;
  std::size_t a = 0;
  for (const tokens::SameRun& r : runs) {
    total = raw_tallied(after, a, r.a_begin, total, after_tally);
    const std::uint64_t from = before_raw(r.b_begin);
    note(r.a_begin, total);
    // Before's marks inside the run are cuts of after too: what decides one lies within the run.
    auto it =
        std::upper_bound(marks.begin(), marks.end(), r.b_begin,
                         [](std::size_t x, const tokens::CutTally::Mark& m) { return x < m.at; });
    for (; it != marks.end() && it->at < r.b_end; ++it)
      note(it->at - r.b_begin + r.a_begin, total + it->tokens - from);
    total += before_raw(r.b_end) - from;
    a = r.a_end;
  }
  total = raw_tallied(after, a, after.size(), total, after_tally);
  after_tally.raw = total;
  after_tally.kept = true;
  return scale_raw(total);
}

}  // namespace quobrel
