// Counting an edited text from the lines that changed.
//
// Why a cut is a token boundary, family by family (see PieceScanner). A piece holding a line
// feed is either all white space, or punctuation followed by a tail of [\r\n] (cl100k) or
// [\r\n/] (o200k); no letter, number or contraction piece takes one in. So when the character
// after the line feed is neither white space nor '/', every piece ends at it. When it is a space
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
#include <functional>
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
  std::uint64_t hash;
};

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
    if (family_ == PatternFamily::O200k && s[p] == '/') return false;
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
  while (b_end < before.size() && !(is_cut(before, b_end) && is_cut(after, a_end))) {
    const std::size_t nl = before.find('\n', b_end);
    const std::size_t next = nl == std::string_view::npos ? before.size() : nl + 1;
    a_end += next - b_end;
    b_end = next;
  }

  const std::size_t b_mid = b_end - head, a_mid = a_end - head;
  if (b_mid + a_mid >= after.size()) return count(after);
  if (b_mid + a_mid < kSmallMiddle)
    return before_count - count_span(before, head, b_end) + count_span(after, head, a_end);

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
        blocks.push_back({start, i, 0});
        start = i;
      }
    }
    blocks.push_back({start, end, 0});
    for (Block& b : blocks)
      b.hash = std::hash<std::string_view>{}(text_of(text, b));
    return blocks;
  };
  const std::vector<Block> bb = blocks_of(before, b_end);
  const std::vector<Block> ab = blocks_of(after, a_end);
  // The last blocks end at the end of their texts or at a cut both share; a block ending at the
  // end of one text can only equal the last block of the other.
  const bool at_end = b_end == before.size();
  const auto same = [&](std::size_t i, std::size_t j) {
    if (bb[i].hash != ab[j].hash) return false;
    if (at_end && (i + 1 == bb.size()) != (j + 1 == ab.size())) return false;
    return text_of(before, bb[i]) == text_of(after, ab[j]);
  };

  // (hash, index) sorted, to find the next block at or after an index with a given text.
  using Entry = std::pair<std::uint64_t, std::uint32_t>;
  const auto index_of = [](const std::vector<Block>& blocks) {
    std::vector<Entry> index(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
      index[i] = {blocks[i].hash, static_cast<std::uint32_t>(i)};
    std::sort(index.begin(), index.end());
    return index;
  };
  const std::vector<Entry> b_index = index_of(bb);
  const std::vector<Entry> a_index = index_of(ab);
  constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
  // The first block of `in` at or after `from` equal to `block` of the other text.
  const auto next_equal = [&](const std::vector<Entry>& index, std::size_t from, std::uint64_t hash,
                              auto&& equal) {
    auto it =
        std::lower_bound(index.begin(), index.end(), Entry{hash, static_cast<std::uint32_t>(from)});
    for (; it != index.end() && it->first == hash; ++it)
      if (equal(it->second)) return static_cast<std::size_t>(it->second);
    return kNoBlock;
  };

  // At a difference, skip to the nearer place where the two texts agree again; a block that
  // recurs in neither text later is a block changed in place.
  std::vector<bool> b_changed(bb.size(), false), a_changed(ab.size(), false);
  std::size_t i = 0, j = 0;
  while (i < bb.size() && j < ab.size()) {
    if (same(i, j)) {
      ++i;
      ++j;
      continue;
    }
    const std::size_t jn =
        next_equal(a_index, j, bb[i].hash, [&](std::size_t k) { return same(i, k); });
    const std::size_t in =
        next_equal(b_index, i, ab[j].hash, [&](std::size_t k) { return same(k, j); });
    if (jn == kNoBlock && in == kNoBlock) {
      b_changed[i++] = true;
      a_changed[j++] = true;
    } else if (jn == kNoBlock || (in != kNoBlock && in - i < jn - j)) {
      while (i < in)
        b_changed[i++] = true;
    } else {
      while (j < jn)
        a_changed[j++] = true;
    }
  }
  while (i < bb.size())
    b_changed[i++] = true;
  while (j < ab.size())
    a_changed[j++] = true;

  std::size_t changed_bytes = 0;
  for (std::size_t k = 0; k < bb.size(); ++k)
    if (b_changed[k]) changed_bytes += bb[k].end - bb[k].begin;
  for (std::size_t k = 0; k < ab.size(); ++k)
    if (a_changed[k]) changed_bytes += ab[k].end - ab[k].begin;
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
