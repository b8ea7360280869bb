#include "tokens/token_counter.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "text/unicode.h"
#include "tokens/char_class.h"
#include "tokens/edit_runs.h"

namespace quobrel {

namespace {

enum class Kind { None, Alnum, Space, Other };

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

std::uint64_t run_cost(Kind kind, std::uint64_t len) {
  switch (kind) {
    case Kind::Alnum:
      return (len + 3) / 4;
    case Kind::Space:
      return (len + 2) / 4;  // ceil((len - 1) / 4) for len >= 1
    default:
      return 0;
  }
}

}  // namespace

std::uint64_t approx_raw_cost(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint64_t raw = 0;
  Kind run = Kind::None;
  std::uint64_t run_len = 0;
  while (p < end) {
    if (*p < 0x80 && kAsciiKinds[*p] != Kind::Other) {
      // A run of ASCII letters, digits or blanks: its bytes are its code points.
      const Kind k = kAsciiKinds[*p];
      const unsigned char* q = p + 1;
      while (q < end && *q < 0x80 && kAsciiKinds[*q] == k)
        ++q;
      if (k != run) {
        raw += run_cost(run, run_len);
        run = k;
        run_len = 0;
      }
      run_len += static_cast<std::uint64_t>(q - p);
      p = q;
      continue;
    }
    std::uint32_t len;
    const std::uint32_t cp = tokens::detail::decode(p, end, len);
    p += len;
    const Kind k = kind_of(cp);
    if (k == Kind::Other) {
      raw += run_cost(run, run_len) + 1;
      run = Kind::None;
      run_len = 0;
      continue;
    }
    if (k != run) {
      raw += run_cost(run, run_len);
      run = k;
      run_len = 0;
    }
    ++run_len;
  }
  return raw + run_cost(run, run_len);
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

std::uint64_t ApproxTokenCounter::count_tallied(std::string_view text,
                                                tokens::CutTally& tally) const {
  tally.marks.clear();
  tally.raw = approx_raw_cost(text);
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
  constexpr std::size_t kMaxOffset = 0xFFFFFFFFu;
  std::vector<tokens::SameRun> runs;
  if (before.size() > kMaxOffset || after.size() > kMaxOffset ||
      !tokens::find_same_runs(
          before, after,
          [](std::string_view text, std::size_t p) { return is_approx_cut(text, p); }, runs))
    return count_tallied(after, after_tally);
  std::size_t changed = before.size() + after.size();
  for (const tokens::SameRun& r : runs)
    changed -= (r.b_end - r.b_begin) + (r.a_end - r.a_begin);
  if (changed >= after.size()) return count_tallied(after, after_tally);
  // Before's sum less its changed blocks, plus after's.
  std::uint64_t raw = before_tally.raw;
  std::size_t b = 0, a = 0;
  const auto add_gaps = [&](std::size_t b_to, std::size_t a_to) {
    raw -= approx_raw_cost(before.substr(b, b_to - b));
    raw += approx_raw_cost(after.substr(a, a_to - a));
  };
  for (const tokens::SameRun& r : runs) {
    add_gaps(r.b_begin, r.a_begin);
    b = r.b_end;
    a = r.a_end;
  }
  add_gaps(before.size(), after.size());
  after_tally.marks.clear();
  after_tally.raw = raw;
  after_tally.kept = true;
  return scale_raw(raw);
}

}  // namespace quobrel
