// Counting an edited text from the lines that changed.
//
// Why a cut is a token boundary, family by family (see PieceScanner). A piece holding a line
// feed is either all white space, or punctuation followed by a tail of [\r\n] (cl100k) or
// [\r\n/] (o200k); no letter, number or contraction piece takes one in. So when the character
// after the line feed is neither white space nor '/', every piece ends at it. An o200k '/' there
// is taken in only by a punctuation piece that reaches the line feed, which it cannot when the
// byte before the line feed is an ASCII letter, digit, space or tab. When it is a space
// whose run holds no '\r' or '\n', the cl100k and o200k whitespace rule (\s*[\r\n]+ before the
// others) still ends the piece right after the last line feed; r50k has no such rule, and there
// the run's last space joins what follows, so only the first case applies. The scanners never
// look behind a position, so the pieces from a cut on are those of the text that starts there.
// The pieces before a cut look past it only to see that the character there is no line break
// (and for o200k no '/' that a punctuation piece reaching the line feed would take in), which
// holds at every cut; so equal blocks between cuts count the same
// in any two texts, provided both end at a cut or both at the end of their text. A special
// token never starts at a cut and, holding no line feed, never covers one.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "tokens/char_class.h"
#include "tokens/edit_runs.h"
#include "tokens/encoding.h"
#include "tokens/pretokenize.h"

namespace quobrel::tokens {

namespace {

// Whether a piece ending in this byte can only be a letter, number or white space piece (none
// of which takes in a following line feed).
bool ends_no_symbol(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == ' ' ||
         c == '\t';
}

}  // namespace

bool Encoding::is_cut(std::string_view text, std::size_t p) const {
  if (!line_cuts_ || p == 0 || p >= text.size() || text[p - 1] != '\n') return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  const std::uint8_t* bmp = detail::bmp_classes();
  std::uint32_t len;
  std::uint8_t cls = detail::class_of(detail::decode(s + p, end, len), bmp);
  if (!(cls & detail::kSpace)) {
    if (family_ == PatternFamily::O200k && s[p] == '/' && !(p >= 2 && ends_no_symbol(s[p - 2])))
      return false;
    return !special_at(text, p);
  }
  if (family_ == PatternFamily::R50k) return false;
  for (std::size_t i = p;;) {
    if (cls & detail::kNewline) return false;
    i += len;
    if (i >= text.size()) return true;
    cls = detail::class_of(detail::decode(s + i, end, len), bmp);
    if (!(cls & detail::kSpace)) return true;
  }
}

std::uint64_t Encoding::count_span(std::string_view text, std::size_t from, std::size_t to) const {
  PieceCounts pieces(ranks_, to - from);
  return count_span(text, from, to, pieces);
}

std::uint64_t Encoding::count_span(std::string_view text, std::size_t from, std::size_t to,
                                   PieceCounts& pieces) const {
  std::uint64_t total = 0;
  const std::string_view head = text.substr(0, to);
  std::size_t pos = from;
  while (pos < to) {
    std::size_t len;
    const std::size_t at = find_special(head, pos, len);
    if (at < to) {
      total += count_ordinary(text.substr(pos, at - pos), pieces, text.data() + text.size()) + 1;
      pos = at + len;
      continue;
    }
    // The ordinary text from pos runs past `to` (no special starts at a cut): scan it in place,
    // so that the pieces ending at `to` see what follows, and stop there.
    PieceScanner scanner(family_, text.substr(pos));
    std::string_view piece;
    const char* end = text.data() + text.size();
    while (pos < to && scanner.next(piece)) {
      total += pieces.count(piece, end);
      pos += piece.size();
    }
    break;
  }
  return total;
}

std::uint64_t Encoding::count_tallied(std::string_view text, std::size_t from, std::size_t to,
                                      std::uint64_t base, CutTally* tally,
                                      PieceCounts& pieces) const {
  if (tally == nullptr) return base + count_span(text, from, to, pieces);
  std::uint64_t total = base;
  const std::string_view head = text.substr(0, to);
  // Where the next mark may be: kTallyStride past the last one (only this loop adds marks).
  std::size_t next_mark = (tally->marks.empty() ? 0 : tally->marks.back().at) + kTallyStride;
  const auto note = [&](std::size_t p) {
    if (p >= next_mark && text[p - 1] == '\n' && is_cut(text, p)) {
      tally->marks.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(total)});
      next_mark = p + kTallyStride;
    }
  };
  std::size_t pos = from;
  while (pos < to) {
    std::size_t len;
    const std::size_t at = find_special(head, pos, len);
    // The ordinary text up to the special token, or from pos on when none starts before `to` (no
    // special starts at a cut): scanned in place, so that the pieces ending at `to` see what
    // follows, and stopped there.
    PieceScanner scanner(family_, at < to ? text.substr(pos, at - pos) : text.substr(pos));
    std::string_view piece;
    const char* end = text.data() + text.size();
    while (pos < to && scanner.next(piece)) {
      total += pieces.count(piece, end);
      pos += piece.size();
      if (pos < to) note(pos);
    }
    if (at >= to) break;
    total += 1;
    pos = at + len;
  }
  return total;
}

std::uint64_t Encoding::count(std::string_view text, CutTally& tally) const {
  tally.marks.clear();
  tally.kept = text.size() <= kMaxTallied;
  PieceCounts pieces(ranks_, text.size());
  return count_tallied(text, 0, text.size(), 0, tally.kept ? &tally : nullptr, pieces);
}

std::uint64_t Encoding::count(std::string_view text, CutTally& tally, PieceMemo& memo) const {
  tally.marks.clear();
  tally.kept = text.size() <= kMaxTallied;
  return count_tallied(text, 0, text.size(), 0, tally.kept ? &tally : nullptr,
                       memo.for_text(ranks_, text.size()));
}

std::uint64_t Encoding::recount(std::string_view before, std::uint64_t before_count,
                                std::string_view after) const {
  return recount(before, before_count, nullptr, after, nullptr, nullptr);
}

std::uint64_t Encoding::recount(std::string_view before, std::uint64_t before_count,
                                const CutTally& before_tally, std::string_view after,
                                CutTally& after_tally) const {
  return recount(before, before_count, before_tally.kept ? &before_tally : nullptr, after,
                 &after_tally, nullptr);
}

std::uint64_t Encoding::recount(std::string_view before, std::uint64_t before_count,
                                const CutTally& before_tally, std::string_view after,
                                CutTally& after_tally, PieceMemo& memo) const {
  return recount(before, before_count, before_tally.kept ? &before_tally : nullptr, after,
                 &after_tally, &memo);
}

std::uint64_t Encoding::recount(std::string_view before, std::uint64_t before_count,
                                const CutTally* tally, std::string_view after,
                                CutTally* after_tally, PieceMemo* memo) const {
  if (after_tally != nullptr) {
    after_tally->marks.clear();
    after_tally->kept = false;
  }
  if (before == after) {
    if (after_tally != nullptr && tally != nullptr) *after_tally = *tally;
    return before_count;
  }
  // Counting `after` whole, noting its tally when one is asked for.
  const auto whole = [&] {
    if (after_tally == nullptr) return count(after);
    if (memo != nullptr) return count(after, *after_tally, *memo);
    return count(after, *after_tally);
  };
  // The piece counts for this many bytes counted: the call's, when it holds them.
  std::optional<PieceCounts> own;
  const auto pieces_for = [&](std::size_t bytes) -> PieceCounts& {
    if (memo != nullptr) return memo->for_text(ranks_, bytes);
    return own.emplace(ranks_, bytes);
  };
  if (!line_cuts_ || after.size() > kMaxTallied || before.size() > kMaxTallied) return whole();

  std::vector<SameRun> runs;
  if (!find_same_runs(
          before, after, [this](std::string_view text, std::size_t p) { return is_cut(text, p); },
          runs))
    return whole();

  // What each way of counting costs, in bytes counted: without a tally, the changed blocks of
  // both texts; with one, the changed blocks of `after` and, at each end of an equal run, the
  // bytes from the nearest mark before it.
  std::size_t changed_after = after.size(), changed_before = before.size();
  for (const SameRun& r : runs) {
    changed_after -= r.a_end - r.a_begin;
    changed_before -= r.b_end - r.b_begin;
  }
  const auto mark_before = [&](std::size_t p) -> const CutTally::Mark* {
    const auto it =
        std::upper_bound(tally->marks.begin(), tally->marks.end(), p,
                         [](std::size_t x, const CutTally::Mark& m) { return x < m.at; });
    return it == tally->marks.begin() ? nullptr : &*(it - 1);
  };
  const auto edge_cost = [&](std::size_t p) -> std::size_t {
    if (p == 0 || p == before.size()) return 0;
    const CutTally::Mark* m = mark_before(p);
    return m ? p - m->at : p;
  };
  // With a tally the tally way is taken, even where the other costs a little less, so that
  // after's tally is handed on.
  std::size_t tallied_cost = changed_after;
  if (tally != nullptr)
    for (const SameRun& r : runs)
      tallied_cost += edge_cost(r.b_begin) + edge_cost(r.b_end);
  const std::size_t plain_cost = changed_after + changed_before;

  if (tally == nullptr || after_tally == nullptr) {
    if (plain_cost >= after.size()) return whole();
    // The changed blocks share one table of piece counts, sized by what they hold in all.
    PieceCounts& pieces = pieces_for(plain_cost);
    // Before's count less the changed runs of before, plus those of after.
    std::uint64_t total = before_count;
    std::size_t b = 0, a = 0;
    for (const SameRun& r : runs) {
      total -= count_span(before, b, r.b_begin, pieces);
      total += count_span(after, a, r.a_begin, pieces);
      b = r.b_end;
      a = r.a_end;
    }
    total -= count_span(before, b, before.size(), pieces);
    return total + count_span(after, a, after.size(), pieces);
  }
  if (tallied_cost >= after.size()) return whole();
  PieceCounts& pieces = pieces_for(tallied_cost);

  // The tokens of before ahead of p (0, a cut or the end): from the nearest mark.
  const auto before_tokens = [&](std::size_t p) -> std::uint64_t {
    if (p == before.size()) return before_count;
    const CutTally::Mark* m = mark_before(p);
    return m ? m->tokens + count_span(before, m->at, p, pieces) : count_span(before, 0, p, pieces);
  };
  // Walks after in order: equal runs take before's tokens and marks, the rest is counted.
  std::vector<CutTally::Mark>& marks = after_tally->marks;
  const auto note = [&](std::size_t p, std::uint64_t tokens) {
    const std::size_t last = marks.empty() ? 0 : marks.back().at;
    if (p > 0 && p < after.size() && p - last >= kTallyStride)
      marks.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(tokens)});
  };
  std::uint64_t total = 0;
  std::size_t a = 0;
  for (const SameRun& r : runs) {
    total = count_tallied(after, a, r.a_begin, total, after_tally, pieces);
    const std::uint64_t from = before_tokens(r.b_begin);
    note(r.a_begin, total);
    // Before's marks inside the run are cuts of after too; those within two bytes of its start
    // are left out, as what decides them lies before the run.
    auto it = std::upper_bound(tally->marks.begin(), tally->marks.end(), r.b_begin + 1,
                               [](std::size_t x, const CutTally::Mark& m) { return x < m.at; });
    for (; it != tally->marks.end() && it->at < r.b_end; ++it)
      note(it->at - r.b_begin + r.a_begin, total + it->tokens - from);
    total += before_tokens(r.b_end) - from;
    a = r.a_end;
  }
  total = count_tallied(after, a, after.size(), total, after_tally, pieces);
  after_tally->kept = true;
  return total;
}

}  // namespace quobrel::tokens
