#include "stages/dedup.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <unordered_map>

#include "pipeline/slots.h"
#include "select/near_founders.h"
#include "select/simhash.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/release_storage.h"
#include "stages/shared/text_kind.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;
// Marks a group's first line once group sizes are counted.
constexpr std::uint32_t kFounder = 0x80000000;
constexpr std::string_view kFence = "```";

enum class TagKind { None, Open, Close };

struct TagLine {
  TagKind kind = TagKind::None;
  std::string_view name;
};

bool is_name_char(char32_t cp) {
  return text::is_alphabetic(cp) || text::is_numeric(cp) || cp == '-' || cp == '.' || cp == ':' ||
         cp == '_';
}

// Whether a line opens or closes a tag-delimited block, and the tag's name.
TagLine parse_tag_line(std::string_view line) {
  const std::string_view t = text::trim(line);
  if (t.size() < 3 || t.front() != '<' || t.back() != '>') return {};
  const bool closing = t[1] == '/';
  const std::string_view inner = closing ? t.substr(2, t.size() - 3) : t.substr(1, t.size() - 2);
  if (inner.empty()) return {};
  std::size_t end = 0;
  bool first = true;
  while (end < inner.size()) {
    std::size_t next = end;
    const char32_t cp = text::decode_utf8(inner, next);
    if (!is_name_char(cp)) break;
    if (first && !text::is_alphabetic(cp) && cp != '_') return {};
    first = false;
    end = next;
  }
  if (end == 0) return {};
  const std::string_view name = inner.substr(0, end);
  const std::string_view rest = inner.substr(end);
  if (closing) {
    if (!text::trim_start(rest).empty()) return {};
    return {TagKind::Close, name};
  }
  if (!rest.empty()) {
    std::size_t pos = 0;
    if (!text::is_white_space(text::decode_utf8(rest, pos))) return {};
    if (rest.find_first_of("<>") != std::string_view::npos) return {};
    const std::string_view trimmed = text::trim_end(rest);
    if (!trimmed.empty() && trimmed.back() == '/') return {};  // self-closing
  }
  return {TagKind::Open, name};
}

// The row count of a TOON array header: the trimmed line ends with "[N]{...}:" (a table) or with
// "[N]:" (the list form serialize-toon writes for rows of empty objects).
std::optional<std::uint64_t> toon_header_rows(std::string_view line) {
  const std::string_view t = text::trim(line);
  std::size_t close_bracket = 0;  // index of the ']' that ends the count
  if (t.size() >= 4 && t.ends_with("]:")) {
    close_bracket = t.size() - 2;
  } else {
    if (t.size() < 6 || !t.ends_with("}:")) return std::nullopt;
    const std::size_t open_brace = t.rfind('{');
    if (open_brace == std::string_view::npos || open_brace < 3 || t[open_brace - 1] != ']')
      return std::nullopt;
    if (t.substr(open_brace + 1, t.size() - open_brace - 3).find('}') != std::string_view::npos)
      return std::nullopt;
    close_bracket = open_brace - 1;
  }
  const std::size_t open_bracket = t.rfind('[', close_bracket);
  if (open_bracket == std::string_view::npos) return std::nullopt;
  const std::string_view digits = t.substr(open_bracket + 1, close_bracket - open_bracket - 1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t rows = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturates: a count beyond any text only means "every indented line that follows".
    rows = rows > (UINT64_MAX - 9) / 10 ? UINT64_MAX : rows * 10 + static_cast<unsigned>(c - '0');
  }
  return rows;
}

void append_marked(std::string& out, std::string_view line, std::uint64_t count) {
  out.append(line);
  out.append(" [\xC3\x97");
  out.append(std::to_string(count));
  out.push_back(']');
}

// The bytes append_marked adds after the line.
std::size_t marked_extra(std::uint64_t count) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, count);
  return 5 + static_cast<std::size_t>(result.ptr - digits);
}

// Joins output pieces with line feeds.
class LineJoiner {
 public:
  explicit LineJoiner(std::size_t reserve) { text_.reserve(reserve); }
  std::string& next() {
    if (any_) text_.push_back('\n');
    any_ = true;
    return text_;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool any_ = false;
};

// The lines of a text (as text_lines splits them) kept as start offsets: four bytes a line
// instead of a sixteen-byte view, since texts of very short lines are mostly this list.
template <class Offset>
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    starts_.reserve(line_count(text));
    for_each_line(text, [&](std::string_view line) {
      starts_.push_back(static_cast<Offset>(line.data() - text.data()));
    });
  }
  std::size_t size() const { return starts_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = starts_[i];
    std::size_t end = i + 1 < starts_.size() ? std::size_t{starts_[i + 1]} - 1 : text_.size();
    if (i + 1 == starts_.size() && end > begin && text_[end - 1] == '\n') --end;
    // A carriage return goes with the line feed right after it.
    if (end < text_.size() && end > begin && text_[end - 1] == '\r') --end;
    return text_.substr(begin, end - begin);
  }

 private:
  std::string_view text_;
  std::vector<Offset> starts_;
};

// Block keys packed into one word a line (0: none), the list made only once a tag line sets one:
// most texts have no tag line and then cost nothing here.
class PackedKeys {
 public:
  explicit PackedKeys(std::size_t lines) : lines_(lines) {}
  void set(std::size_t line, const BlockKey& key) {
    if (words_.empty()) words_.assign(lines_, 0);
    words_[line] = ((key.id << 1) | (key.matched ? 1 : 0)) + 1;
  }
  std::uint64_t operator[](std::size_t line) const { return words_.empty() ? 0 : words_[line]; }
  // Once the lines are grouped the keys are not read again.
  void release() { release_storage(words_); }

 private:
  std::size_t lines_;
  std::vector<std::uint64_t> words_;
};

// Structured text: consecutive runs of equal lines (equal block keys too).
template <class Lines>
std::optional<std::string> collapse_runs(const Lines& lines, const PackedKeys& keys,
                                         const std::vector<bool>& fixed, std::size_t size_hint) {
  // Made at the first collapsed run, with the lines before it as they are: a text with no run
  // is not copied.
  std::optional<LineJoiner> out;
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i < n;) {
    if (fixed[i] || is_blank_line(lines[i]) || i + 1 == n) {
      if (out) out->next().append(lines[i]);
      ++i;
      continue;
    }
    std::size_t r = 1;
    while (i + r < n && !fixed[i + r] && lines[i + r] == lines[i] && keys[i + r] == keys[i])
      ++r;
    if (r == 1) {
      if (out) out->next().append(lines[i]);
    } else {
      if (!out) {
        out.emplace(size_hint);
        for (std::size_t k = 0; k < i; ++k)
          out->next().append(lines[k]);
      }
      append_marked(out->next(), lines[i], r);
    }
    i += r;
  }
  if (!out) return std::nullopt;
  return out->take();
}

// Ids for distinct byte strings, numbered in order of first appearance. The owner keeps each
// id's bytes and hands them back through `bytes_of` when two hashes agree, so equal ids mean
// equal bytes. Open addressing over the process-keyed hash.
class Interner {
 public:
  template <typename BytesOf>
  std::pair<std::uint64_t, bool> intern(std::string_view bytes, BytesOf&& bytes_of) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t hash = seeded_hash(bytes);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i].used; i = (i + 1) & mask) {
      if (slots_[i].hash == hash && bytes_of(slots_[i].id) == bytes) return {slots_[i].id, false};
    }
    slots_[i] = Slot{hash, count_, true};
    return {count_++, true};
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::uint64_t id = 0;
    bool used = false;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].used)
        i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::uint64_t count_ = 0;
};

// The exact-lookup table of one text: (line text, block key) -> group, open addressing over the
// lines themselves. A slot is eight bytes (the upper half of the line's hash and the line that
// made the entry), so a long text costs one small flat array. Every entry's key is its own line's
// key (a line joins a group by signature only when it has no key) and its group is that line's
// group, so neither needs storing. Slots are found by the process-keyed hash of the line text.
template <class Lines>
class LineGroups {
 public:
  // The table starts small and grows with the distinct lines: sized for every line, a text of
  // few distinct lines (or of blank ones, which never enter) paid sixteen bytes a line.
  LineGroups(const Lines& lines, const PackedKeys& keys, std::span<const std::uint32_t> line_group)
      : lines_(lines), keys_(keys), line_group_(line_group) {
    slots_.resize(16);
  }

  // The group of (text, key), if any; `hash` is the text's hash.
  std::optional<std::uint32_t> find(std::uint64_t hash, std::string_view text,
                                    std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask; slots_[i].line_plus_one != 0;
         i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.check != check) continue;
      const std::size_t line = slot.line_plus_one - 1;
      if (keys_[line] == key && lines_[line] == text) return line_group_[line];
    }
    return std::nullopt;
  }

  // Starts loading the first slot a lookup of `hash` reads: on long texts the table outgrows
  // the caches, and a line's slot is known well before its turn.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (slots_.size() - 1)]);
  }

  // Enters (lines[line], keys[line]) -> line_group[line]; the pair must not be present.
  void insert(std::uint64_t hash, std::size_t line) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    place(hash, line);
    ++size_;
  }

  // Frees the table; no lookup follows.
  void release() { release_storage(slots_); }

 private:
  struct Slot {
    std::uint32_t check = 0;
    std::uint32_t line_plus_one = 0;
  };

  void place(std::uint64_t hash, std::size_t line) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots_[i].line_plus_one != 0)
      i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(line + 1)};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.line_plus_one == 0) continue;
      const std::size_t line = slot.line_plus_one - 1;
      place(seeded_hash(lines_[line]), line);
    }
  }

  const Lines& lines_;
  const PackedKeys& keys_;
  std::span<const std::uint32_t> line_group_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Points every line that may be collapsed at the first line of its group (kNoGroup stays on the
// others); false when no line joined another's group.
template <class Lines>
bool group_lines(const Lines& lines, const PackedKeys& keys, const std::vector<bool>& fixed,
                 std::span<const std::uint64_t> known_hashes, bool near,
                 std::uint32_t near_max_distance, std::vector<std::uint32_t>& line_group) {
  const std::size_t n = lines.size();
  LineGroups<Lines> exact(lines, keys, line_group);
  // With `near` on, the first copies of lines with words, with their signatures. A wordless
  // line's signature is 0 whatever its text, so it would match every other wordless line: such
  // lines merge only with exact copies.
  std::vector<SimHashSignature> signatures;
  std::vector<std::uint8_t> may_join;
  std::vector<std::uint32_t> signed_line;
  if (near) {
    signatures.reserve(n);
    may_join.reserve(n);
    signed_line.reserve(n);
  }
  bool repeated = false;
  // Hashes run kAhead lines ahead of the lookups, so each slot is prefetched in time.
  constexpr std::size_t kAhead = 8;
  std::array<std::uint64_t, kAhead> ahead{};
  // The hashes hash_lines gave, when it ran.
  const auto hash_of = [&](std::size_t line) -> std::uint64_t {
    if (fixed[line] || is_blank_line(lines[line])) return 0;
    const std::uint64_t hash = known_hashes.empty() ? seeded_hash(lines[line]) : known_hashes[line];
    exact.prefetch(hash);
    return hash;
  };
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i)
    ahead[i] = hash_of(i);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t hash = ahead[i % kAhead];
    if (i + kAhead < n) ahead[i % kAhead] = hash_of(i + kAhead);
    if (fixed[i] || is_blank_line(lines[i])) continue;
    if (const auto found = exact.find(hash, lines[i], keys[i])) {
      line_group[i] = *found;
      repeated = true;
      continue;
    }
    line_group[i] = static_cast<std::uint32_t>(i);
    exact.insert(hash, i);
    if (!near) continue;
    if (const auto signature = simhash_of_words(lines[i])) {
      signatures.push_back(*signature);
      // A tag line founds a group that later lines may join, but joins none itself.
      may_join.push_back(keys[i] != 0 ? 0 : 1);
      signed_line.push_back(static_cast<std::uint32_t>(i));
    }
  }
  exact.release();
  if (!signatures.empty()) {
    const std::vector<std::uint32_t> founder =
        near_founders(signatures, may_join, near_max_distance);
    for (std::size_t k = 0; k < founder.size(); ++k) {
      if (founder[k] == k) continue;
      line_group[signed_line[k]] = signed_line[founder[k]];
      repeated = true;
    }
  }
  return repeated;
}

// Prose: groups of equal lines anywhere, and near-duplicates by signature when `near` is on.
// A group is named by its first line (the one printed); every line first points at the first
// copy of its exact text, and with `near` on a first copy may then join an earlier group.
template <class Lines>
std::optional<std::string> collapse_groups(const Lines& lines, PackedKeys& keys,
                                           const std::vector<bool>& fixed,
                                           std::span<const std::uint64_t> known_hashes, bool near,
                                           std::uint32_t near_max_distance, std::size_t size_hint) {
  const std::size_t n = lines.size();
  std::vector<std::uint32_t> line_group(n, kNoGroup);
  if (!group_lines(lines, keys, fixed, known_hashes, near, near_max_distance, line_group))
    return std::nullopt;
  // The grouping's tables go before the result is written, so that they and the result are
  // never held together beside the text.
  keys.release();
  // A first copy that joined by signature now names its group's first line; the later copies
  // still name it, so follow one step. A group's first line names itself, so its entry can hold
  // the group's size instead (flagged by the top bit), which spares a count per line.
  if (n < kFounder - 1) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t named = line_group[i];
      if (named == kNoGroup) continue;
      if (named == i) {
        line_group[i] = kFounder | 1;
        continue;
      }
      const std::uint32_t group = (line_group[named] & kFounder) != 0 ? named : line_group[named];
      line_group[i] = group;
      ++line_group[group];
    }
    // Sized exactly: the result stays as the request's text, and room left unwritten at its end
    // would be taken from the memory the later stages work in.
    std::size_t size = 0;
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t entry = line_group[i];
      if (entry != kNoGroup && (entry & kFounder) == 0) continue;
      ++pieces;
      size += lines[i].size();
      const std::uint32_t members = entry & ~kFounder;
      if (entry != kNoGroup && members != 1) size += marked_extra(members);
    }
    LineJoiner out(size + (pieces > 0 ? pieces - 1 : 0));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t entry = line_group[i];
      if (entry == kNoGroup) {
        out.next().append(lines[i]);
      } else if ((entry & kFounder) != 0) {
        const std::uint32_t members = entry & ~kFounder;
        if (members == 1) {
          out.next().append(lines[i]);
        } else {
          append_marked(out.next(), lines[i], members);
        }
      }
    }
    return out.take();
  }
  LineJoiner out(size_hint);
  std::vector<std::uint32_t> members(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (line_group[i] == kNoGroup) continue;
    line_group[i] = line_group[line_group[i]];
    ++members[line_group[i]];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t g = line_group[i];
    if (g == kNoGroup) {
      out.next().append(lines[i]);
    } else if (g == i) {
      if (members[g] == 1) {
        out.next().append(lines[i]);
      } else {
        append_marked(out.next(), lines[i], members[g]);
      }
    }
  }
  return out.take();
}

}  // namespace

namespace {

// group_blocks over any list of lines; set_key(line, key) receives every key, a line's last one
// standing.
template <class Lines, class SetKey>
void group_blocks_into(const Lines& lines, SetKey&& set_key) {
  // Open tags; each frame's tokens (line ids << 1, inner block ids << 1 | 1) lie on one shared
  // token stack from `start`, since an inner frame always closes before its outer one goes on.
  struct Frame {
    std::string_view name;
    std::size_t line;
    std::size_t start;
  };
  std::vector<Frame> stack;
  std::vector<std::uint64_t> tokens;
  Interner line_ids;
  std::vector<std::string_view> line_texts;
  Interner block_ids;
  std::string block_bytes;
  std::vector<std::size_t> block_ends;
  auto line_token = [&](std::string_view line) {
    const auto [id, added] =
        line_ids.intern(line, [&](std::uint64_t id) { return line_texts[id]; });
    if (added) line_texts.push_back(line);
    return id << 1;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TagLine tag = parse_tag_line(lines[i]);
    if (tag.kind == TagKind::Open) {
      set_key(i, BlockKey{false, i});
      stack.push_back(Frame{tag.name, i, tokens.size()});
      tokens.push_back(line_token(lines[i]));
      continue;
    }
    if (tag.kind == TagKind::Close) {
      set_key(i, BlockKey{false, i});
      if (!stack.empty() && stack.back().name == tag.name) {
        const Frame frame = stack.back();
        stack.pop_back();
        tokens.push_back(line_token(lines[i]));
        const std::string_view bytes(reinterpret_cast<const char*>(tokens.data() + frame.start),
                                     (tokens.size() - frame.start) * sizeof(std::uint64_t));
        const auto [id, added] = block_ids.intern(bytes, [&](std::uint64_t id) {
          const std::size_t begin = id == 0 ? 0 : block_ends[id - 1];
          return std::string_view(block_bytes).substr(begin, block_ends[id] - begin);
        });
        if (added) {
          block_bytes.append(bytes);
          block_ends.push_back(block_bytes.size());
        }
        tokens.resize(frame.start);
        set_key(frame.line, BlockKey{true, id});
        set_key(i, BlockKey{true, id});
        if (!stack.empty()) tokens.push_back((id << 1) | 1);
        continue;
      }
    }
    if (!stack.empty()) tokens.push_back(line_token(lines[i]));
  }
}

template <class Lines>
std::vector<bool> protected_lines_of(const Lines& lines) {
  std::vector<bool> fixed(lines.size(), false);
  bool in_fence = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (text::trim_start(line).starts_with(kFence)) {
      fixed[i] = true;
      in_fence = !in_fence;
      continue;
    }
    if (in_fence || is_marker_line(line)) {
      fixed[i] = true;
      continue;
    }
    if (const auto rows = toon_header_rows(line)) {
      fixed[i] = true;
      std::uint64_t left = *rows;
      while (left > 0 && i + 1 < lines.size() && !lines[i + 1].empty() &&
             (lines[i + 1].front() == ' ' || lines[i + 1].front() == '\t')) {
        fixed[++i] = true;
        --left;
      }
    }
  }
  return fixed;
}

// The keyed hash of every line that may be collapsed (neither blank nor protected), 0 for the
// others; and whether two of those lines are equal, or may be (their hashes agree). Without
// that, and without near matching, no mode of the stage finds anything to collapse. The hashes
// are kept for the grouping, which would otherwise work them out again.
template <class Lines>
bool hash_lines(const Lines& lines, const std::vector<bool>& fixed,
                std::vector<std::uint64_t>& hashes) {
  const std::size_t n = lines.size();
  const auto candidate = [&](std::size_t i) { return !fixed[i] && !is_blank_line(lines[i]); };
  // Fewer than two such lines repeat nothing: a text of blank lines keeps no hash a line.
  std::size_t count = 0;
  for (std::size_t i = 0; i < n && count < 2; ++i)
    if (candidate(i)) ++count;
  hashes.clear();
  if (count < 2) return false;
  hashes.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (candidate(i)) hashes[i] = seeded_hash(lines[i]);
  // The hashes are keyed, so their low bits place them in an open-addressed table without a
  // crafted text crowding one run of slots; a slot holds a hash plus one (0 is empty). The table
  // grows as lines go in, so that a text that repeats early stops with a small one.
  std::vector<std::uint64_t> slots(16, 0);
  std::size_t mask = slots.size() - 1;
  std::size_t stored = 0;
  const auto place = [&](std::uint64_t key) -> bool {
    std::size_t at = static_cast<std::size_t>(key - 1) & mask;
    for (; slots[at] != 0; at = (at + 1) & mask)
      if (slots[at] == key) return true;
    slots[at] = key;
    return false;
  };
  bool seen_last_value = false;  // the hash whose key would wrap to 0
  for (std::size_t i = 0; i < n; ++i) {
    if (!candidate(i)) continue;
    const std::uint64_t key = hashes[i] + 1;
    if (key == 0) {
      if (seen_last_value) return true;
      seen_last_value = true;
      continue;
    }
    if (2 * (stored + 1) > slots.size()) {
      std::vector<std::uint64_t> old(2 * slots.size(), 0);
      old.swap(slots);
      mask = slots.size() - 1;
      for (const std::uint64_t k : old)
        if (k != 0) place(k);
    }
    if (place(key)) return true;
    ++stored;
  }
  return false;
}

// Equal lines of a program, a patch or a JSON document are not repeats to drop: every `}`,
// `else:` or removed import line is needed where it stands, and a counted line is no JSON.
bool kind_left_alone(TextKind kind) {
  return kind == TextKind::Json || kind == TextKind::Diff || kind == TextKind::Code;
}

template <class Offset>
std::optional<std::string> dedup_lines(std::string_view text, bool near,
                                       std::uint32_t near_max_distance) {
  // A kind another stage already took is cheap to ask; otherwise a text without a repeat is let
  // go before its kind is taken.
  TextKindQuery kind_of(text);
  std::optional<TextKind> kind = kind_of.known();
  if (kind && kind_left_alone(*kind)) return std::nullopt;
  const LineIndex<Offset> lines(text);
  const std::vector<bool> fixed = protected_lines_of(lines);
  std::vector<std::uint64_t> hashes;
  if (!near && !hash_lines(lines, fixed, hashes)) return std::nullopt;
  // Kept for the grouping only where they cost less than the text: for very short lines, eight
  // bytes a line would be several times the text, held beside the grouping's own tables.
  if (hashes.size() * sizeof(std::uint64_t) > text.size()) hashes = std::vector<std::uint64_t>();
  if (!kind) kind = kind_of.kind();
  if (kind_left_alone(*kind)) return std::nullopt;
  PackedKeys keys(lines.size());
  group_blocks_into(lines, [&](std::size_t line, const BlockKey& key) { keys.set(line, key); });
  // A log's order is its story: the same error before and after other events are two events.
  if (kind == TextKind::Log || kind == TextKind::Structured)
    return collapse_runs(lines, keys, fixed, text.size());
  return collapse_groups(lines, keys, fixed, hashes, near, near_max_distance, text.size());
}

}  // namespace

std::vector<std::optional<BlockKey>> group_blocks(std::span<const std::string_view> lines) {
  std::vector<std::optional<BlockKey>> keys(lines.size());
  group_blocks_into(lines, [&](std::size_t line, const BlockKey& key) { keys[line] = key; });
  return keys;
}

std::vector<bool> protected_lines(std::span<const std::string_view> lines) {
  return protected_lines_of(lines);
}

std::optional<std::string> dedup_text(std::string_view text, bool near,
                                      std::uint32_t near_max_distance) {
  if (!has_at_least_lines(text, 2)) return std::nullopt;
  if (text.size() < std::numeric_limits<std::uint32_t>::max())
    return dedup_lines<std::uint32_t>(text, near, near_max_distance);
  return dedup_lines<std::size_t>(text, near, near_max_distance);
}

std::unique_ptr<Stage> DedupStage::build(const DenseConfig& config) {
  if (!config.dedup) return nullptr;
  return std::make_unique<DedupStage>(config.dedup_near, config.dedup_near_max_distance);
}

Status DedupStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  rewrite_editable_texts(context, adapter, [&](std::string_view text) {
    return dedup_text(text, near, near_max_distance);
  });
  return ok_status();
}

}  // namespace quobrel
