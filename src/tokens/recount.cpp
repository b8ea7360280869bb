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
// (and for o200k no '/'), which holds at every cut; so equal blocks between cuts count the same
// in any two texts, provided both end at a cut or both at the end of their text. A special
// token never starts at a cut and, holding no line feed, never covers one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tokens/char_class.h"
#include "tokens/encoding.h"
#include "tokens/pretokenize.h"

namespace quobrel::tokens {

namespace {

// Below this many bytes of middle, the middle is counted as one block without a line diff.
constexpr std::size_t kSmallMiddle = 2048;

// One block of lines between cuts: [begin, end) of its text.
struct Block {
  std::size_t begin;
  std::size_t end;
};

// Whether a piece ending in this byte can only be a letter, number or white space piece (none
// of which takes in a following line feed).
bool ends_no_symbol(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == ' ' ||
         c == '\t';
}

std::string_view text_of(std::string_view text, const Block& b) {
  return text.substr(b.begin, b.end - b.begin);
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
  std::uint64_t total = 0;
  const std::string_view head = text.substr(0, to);
  std::size_t pos = from;
  while (pos < to) {
    std::size_t len;
    const std::size_t at = find_special(head, pos, len);
    if (at < to) {
      total += count_ordinary(text.substr(pos, at - pos)) + 1;
      pos = at + len;
      continue;
    }
    // The ordinary text from pos runs past `to` (no special starts at a cut): scan it in place,
    // so that the pieces ending at `to` see what follows, and stop there.
    PieceScanner scanner(family_, text.substr(pos));
    std::string_view piece;
    while (pos < to && scanner.next(piece)) {
      total += ranks_.count_tokens(piece);
      pos += piece.size();
    }
    break;
  }
  return total;
}

std::uint64_t Encoding::recount(std::string_view before, std::uint64_t before_count,
                                std::string_view after) const {
  if (before == after) return before_count;
  if (!line_cuts_) return count(after);

  // Common head and tail, each trimmed to a cut that both texts share.
  const std::size_t shorter = std::min(before.size(), after.size());
  std::size_t head = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.begin() + shorter, after.begin()).first -
      before.begin());
  while (head > 0 && !(is_cut(before, head) && is_cut(after, head))) {
    // The line feed before the line that starts before `head`.
    const std::size_t nl = head >= 2 ? before.rfind('\n', head - 2) : std::string_view::npos;
    head = nl == std::string_view::npos ? 0 : nl + 1;
  }
  std::size_t tail = 0;
  while (tail < shorter - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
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

  // Counting both middles costs about their bytes; counting `after` whole, its bytes. Texts that
  // differ at both ends still go through the line diff: an edit of the first and last lines
  // leaves the rest to be found equal.
  const std::size_t b_mid = b_end - head, a_mid = a_end - head;
  if (b_mid + a_mid < kSmallMiddle) {
    if (b_mid + a_mid >= after.size()) return count(after);
    return before_count - count_span(before, head, b_end) + count_span(after, head, a_end);
  }

  // Blocks of lines between cuts in each middle, then a greedy line diff over them: equal
  // blocks in order are skipped, the rest are counted in both texts.
  const auto blocks_of = [&](std::string_view text, std::size_t end) {
    std::vector<Block> blocks;
    std::size_t start = head;
    for (std::size_t i = head; i < end;) {
      const void* hit = std::memchr(text.data() + i, '\n', end - i);
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
      if (i < end && is_cut(text, i)) {
        blocks.push_back({start, i});
        start = i;
      }
    }
    blocks.push_back({start, end});
    return blocks;
  };
  const std::vector<Block> bb = blocks_of(before, b_end);
  const std::vector<Block> ab = blocks_of(after, a_end);
  // The last blocks end at the end of their texts or at a cut both share; a block ending at the
  // end of one text can only equal the last block of the other.
  const bool at_end = b_end == before.size();
  const auto same = [&](std::size_t i, std::size_t j) {
    if (bb[i].end - bb[i].begin != ab[j].end - ab[j].begin) return false;
    if (at_end && (i + 1 == bb.size()) != (j + 1 == ab.size())) return false;
    return text_of(before, bb[i]) == text_of(after, ab[j]);
  };

  // At a difference, resume at the nearest pair of equal blocks (fewest blocks skipped on both
  // sides together, within a window); failing that, where one side's block recurs further on in
  // the other (a long insertion or deletion); failing that, the two blocks changed in place.
  constexpr std::size_t kWindow = 48, kFar = 4096;
  std::vector<bool> b_changed(bb.size(), false), a_changed(ab.size(), false);
  std::size_t changed_bytes = 0;
  const auto skip = [&](std::size_t& i, std::size_t to_i, std::size_t& j, std::size_t to_j) {
    for (; i < to_i; ++i) {
      b_changed[i] = true;
      changed_bytes += bb[i].end - bb[i].begin;
    }
    for (; j < to_j; ++j) {
      a_changed[j] = true;
      changed_bytes += ab[j].end - ab[j].begin;
    }
  };
  const auto resume = [&](std::size_t i, std::size_t j, std::size_t& di, std::size_t& dj) {
    for (std::size_t d = 1; d <= kWindow; ++d)
      for (di = 0; di <= d; ++di) {
        dj = d - di;
        if (i + di < bb.size() && j + dj < ab.size() && same(i + di, j + dj)) return true;
      }
    dj = 0;
    for (di = 1; di < kFar && i + di < bb.size(); ++di)
      if (same(i + di, j)) return true;
    di = 0;
    for (dj = 1; dj < kFar && j + dj < ab.size(); ++dj)
      if (same(i, j + dj)) return true;
    di = dj = 1;
    return true;
  };
  std::size_t i = 0, j = 0;
  while (i < bb.size() && j < ab.size()) {
    if (same(i, j)) {
      ++i;
      ++j;
      continue;
    }
    std::size_t di = 0, dj = 0;
    resume(i, j, di, dj);
    skip(i, i + di, j, j + dj);
    // Once the changed blocks outweigh `after`, counting it whole is cheaper.
    if (changed_bytes >= after.size()) return count(after);
  }
  skip(i, bb.size(), j, ab.size());
  if (changed_bytes >= after.size()) return count(after);

  // Each run of changed blocks is counted as one span.
  const auto changed_tokens = [&](std::string_view text, const std::vector<Block>& blocks,
                                  const std::vector<bool>& changed) {
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < blocks.size();) {
      if (!changed[k]) {
        ++k;
        continue;
      }
      std::size_t e = k;
      while (e < blocks.size() && changed[e])
        ++e;
      total += count_span(text, blocks[k].begin, blocks[e - 1].end);
      k = e;
    }
    return total;
  };
  return before_count - changed_tokens(before, bb, b_changed) +
         changed_tokens(after, ab, a_changed);
}

}  // namespace quobrel::tokens
