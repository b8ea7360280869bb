#include "stages/shared/structured.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "json/validate.h"
#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel {
namespace {

// What the single pass needs to know of an ASCII byte.
enum ByteFlag : std::uint8_t {
  kSpace = 1,         // White_Space: skipped by the symbol count
  kAlphanumeric = 2,  // letters and digits: not symbols
  kDelimiter = 4,     // ',' tab '|' ';'
  kSeparator = 8,     // '=' ':' (key/value lines)
  kKeyStop = 16,      // '?' '.' '!' (not allowed in a key)
  kOpenBrace = 32,    // '{' ends "},{" and "}, {"
};

constexpr std::array<std::uint8_t, 128> kByteFlags = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 0x09; c <= 0x0D; ++c)
    t[static_cast<std::size_t>(c)] = kSpace;
  t[' '] = kSpace;
  for (int c = '0'; c <= '9'; ++c)
    t[static_cast<std::size_t>(c)] = kAlphanumeric;
  for (int c = 'a'; c <= 'z'; ++c)
    t[static_cast<std::size_t>(c)] = t[static_cast<std::size_t>(c - 'a' + 'A')] = kAlphanumeric;
  t[','] = t['|'] = t[';'] = kDelimiter;
  t['\t'] |= kDelimiter;
  t['='] = t[':'] = kSeparator;
  t['?'] = t['.'] = t['!'] = kKeyStop;
  t['{'] = kOpenBrace;
  return t;
}();

std::size_t delimiter_index(unsigned char byte) {
  return byte == ',' ? 0 : byte == '\t' ? 1 : byte == '|' ? 2 : 3;
}

// The delimiter rule without keeping per-line counts: for each delimiter, the most any line has
// and how many lines have exactly that many.
struct DelimiterTally {
  std::array<std::uint64_t, 4> most{};
  std::array<std::uint64_t, 4> at_most{};

  void add_line(const std::array<std::uint64_t, 4>& counts) {
    for (std::size_t d = 0; d < 4; ++d) {
      if (counts[d] > most[d]) {
        most[d] = counts[d];
        at_most[d] = 1;
      } else if (counts[d] == most[d]) {
        ++at_most[d];
      }
    }
  }
  bool holds(std::uint64_t lines) const {
    for (std::size_t d = 0; d < 4; ++d) {
      if (most[d] > 0 && 4 * at_most[d] >= 3 * lines) return true;
    }
    return false;
  }
};

struct Scan {
  std::uint64_t lines = 0;  // non-empty trimmed lines
  std::uint64_t key_value_lines = 0;
  DelimiterTally delimiters;
  std::uint64_t characters = 0;  // non-White_Space characters
  std::uint64_t symbols = 0;     // of which neither alphabetic nor numeric
  bool objects_pasted = false;   // "},{" or "}, {"
};

// What an ASCII byte adds to the two counts, characters in the low half and symbols in the high
// half, so that counting is one addition per byte.
constexpr std::array<std::uint64_t, 128> kTally = [] {
  std::array<std::uint64_t, 128> t{};
  for (std::size_t c = 0; c < 128; ++c) {
    if (kByteFlags[c] & kSpace) continue;
    t[c] = 1 | ((kByteFlags[c] & kAlphanumeric) ? 0 : std::uint64_t{1} << 32);
  }
  return t;
}();

// The set bits of a sixteen-bit mask, by table: std::popcount is a library call on processors
// the build does not assume to have the instruction.
constexpr std::array<std::uint8_t, 256> kBitsInByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t b = 0; b < 256; ++b)
    t[b] = static_cast<std::uint8_t>(std::popcount(b));
  return t;
}();

unsigned bits_in(std::uint32_t mask16) {
  return kBitsInByte[mask16 & 0xFFu] + kBitsInByte[(mask16 >> 8) & 0xFFu];
}

constexpr std::uint8_t kLineRule = kDelimiter | kSeparator | kKeyStop | kOpenBrace;

// One line (without its line feed). The symbol count runs over the whole line, as over the text;
// the line rules look at the line trimmed of White_Space, [begin, end). Delimiters, separators
// and braces are ASCII, so they are the same bytes in either view.
void scan_line(std::string_view line, Scan& scan) {
  const std::string_view trimmed = text::trim(line);
  const std::size_t begin =
      trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - line.data());
  const std::size_t end = begin + trimmed.size();
  std::array<std::uint64_t, 4> delimiters{};
  std::size_t separator = std::string_view::npos;  // first '=' or ':' in the trimmed line
  bool key_stop = false;                           // '?', '.' or '!' before it
  std::uint64_t tally = 0;       // as kTally adds up, emptied every kTallyRun bytes
  std::uint64_t characters = 0;  // the counts so far
  std::uint64_t symbols = 0;
  // A byte of the line rules at `at` (its flags hold one of them).
  const auto line_rule = [&](std::size_t at, unsigned char byte, std::uint8_t flags) {
    if (at < begin || at >= end) return;
    if (flags & kDelimiter) ++delimiters[delimiter_index(byte)];
    if ((flags & kSeparator) && separator == std::string_view::npos) separator = at - begin;
    if ((flags & kKeyStop) && separator == std::string_view::npos) key_stop = true;
    if (flags & kOpenBrace) {
      const std::string_view before = trimmed.substr(0, at - begin);
      scan.objects_pasted |= before.ends_with("},") || before.ends_with("}, ");
    }
  };
  std::size_t pos = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the lanes of `lanes` up to the first byte beyond ASCII among them.
  // Returns the lanes of `lanes` that hold bytes beyond ASCII.
  const auto block = [&](std::size_t at, std::uint32_t lanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    const std::uint32_t high = static_cast<std::uint32_t>(_mm_movemask_epi8(v)) & lanes;
    if (high != 0) lanes &= (high & (0u - high)) - 1;  // the lanes before the first of them
    const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const auto in = [](__m128i x, char low, char top) {
      return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                           _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(top + 1))));
    };
    const __m128i space = _mm_or_si128(is(' '), in(v, '\t', '\r'));
    const __m128i alphanumeric =
        _mm_or_si128(in(v, '0', '9'), in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z'));
    __m128i rules = _mm_or_si128(is(','), is('\t'));
    for (const char c : {'|', ';', '=', ':', '?', '.', '!', '{'})
      rules = _mm_or_si128(rules, is(c));
    const auto spaces = static_cast<std::uint32_t>(_mm_movemask_epi8(space));
    const auto letters = static_cast<std::uint32_t>(_mm_movemask_epi8(alphanumeric));
    // Bytes beyond ASCII are in neither mask; they are left out of `lanes` here.
    characters += bits_in(~spaces & lanes);
    symbols += bits_in(~(spaces | letters) & lanes);
    for (auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(rules)) & lanes; found != 0;
         found &= found - 1) {
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(found));
      const auto byte = static_cast<unsigned char>(line[i]);
      line_rule(i, byte, kByteFlags[byte]);
    }
    return high;
  };
#endif
  constexpr std::size_t kTallyRun = std::size_t{1} << 30;
  std::size_t flush_at = pos + kTallyRun;
  while (pos < line.size()) {
#if defined(__SSE2__)
    // Blocks between the characters beyond ASCII; the line's last bytes as the tail of its last
    // sixteen, those read before left out.
    if (line.size() >= 16) {
      const std::size_t at = std::min(pos, line.size() - 16);
      const std::uint32_t high = block(at, (0xFFFFu << (pos - at)) & 0xFFFFu);
      if (high == 0) {
        pos = at + 16;
        continue;
      }
      pos = at + static_cast<std::size_t>(std::countr_zero(high));
    }
#endif
    if (pos >= flush_at) {
      characters += tally & 0xFFFFFFFFu;
      symbols += tally >> 32;
      tally = 0;
      flush_at = pos + kTallyRun;
    }
    const auto byte = static_cast<unsigned char>(line[pos]);
    if (byte >= 0x80) {
      const char32_t cp = text::decode_utf8(line, pos);
      if (text::is_white_space(cp)) continue;
      ++characters;
      symbols += !text::is_alphanumeric(cp);
      continue;
    }
    tally += kTally[byte];
    const std::uint8_t flags = kByteFlags[byte];
    const std::size_t at = pos++;
    if (flags & kLineRule) line_rule(at, byte, flags);
  }
  scan.characters += characters + (tally & 0xFFFFFFFFu);
  scan.symbols += symbols + (tally >> 32);
  if (trimmed.empty()) return;
  ++scan.lines;
  scan.delimiters.add_line(delimiters);
  // A key/value line: its first '=' or ':' is neither its first nor its last byte, and the key
  // before it, trimmed, is at most 40 characters without '?', '.' or '!'. The trimmed line
  // starts with a non-space, so a separator after byte 0 leaves a non-empty key.
  if (separator == std::string_view::npos || separator == 0 || separator + 1 >= trimmed.size() ||
      key_stop)
    return;
  const std::string_view key = text::trim_end(trimmed.substr(0, separator));
  if (!key.empty() && text::count_code_points(key) <= 40) ++scan.key_value_lines;
}

}  // namespace

namespace {

// The delimiter rule's pass over the lines: the delimiters of each line trimmed of White_Space,
// counted sixteen bytes at a time where the processor allows. Commas, bars and semicolons are
// never White_Space, so trimming leaves their counts alone; only the tabs and the question
// whether anything is left need the trimmed line, and only lines with a tab or a byte beyond
// ASCII are trimmed to answer them (from both ends, so the line is not read again).
class DelimiterLines {
 public:
  explicit DelimiterLines(std::string_view text) : text_(text) {}

  bool consistent() {
    std::size_t pos = 0;
#if defined(__SSE2__)
    for (; pos + 16 <= text_.size(); pos += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + pos));
      const auto is = [&](char c) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
      };
      // '\t' to '\r' and ' ': the ASCII White_Space.
      const __m128i controls = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)),
                                             _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1)));
      const auto spaces = static_cast<std::uint32_t>(_mm_movemask_epi8(controls)) | is(' ');
      const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
      Block block{is(','), is('\t'), is('|'), is(';'), ~(spaces | high) & 0xFFFFu, high};
      std::uint32_t feeds = is('\n');
      std::uint32_t from = 0xFFFFu;  // the lanes of the line being read
      while (feeds != 0) {
        const auto lane = static_cast<unsigned>(std::countr_zero(feeds));
        feeds &= feeds - 1;
        const std::uint32_t before = (std::uint32_t{1} << lane) - 1;
        take(block, from & before);
        end_line(pos + lane);
        from &= ~(before | (std::uint32_t{1} << lane));
      }
      take(block, from);
    }
#endif
    for (; pos < text_.size(); ++pos) {
      const auto byte = static_cast<unsigned char>(text_[pos]);
      if (byte == '\n') {
        end_line(pos);
        continue;
      }
      if (byte < 0x80 && (kByteFlags[byte] & kDelimiter)) ++counts_[delimiter_index(byte)];
      if (byte >= 0x80 || byte == '\t') {
        unsure_ = true;
      } else if (!(kByteFlags[byte] & kSpace)) {
        ascii_text_ = true;
      }
    }
    end_line(text_.size());
    return lines_ >= 3 && tally_.holds(lines_);
  }

 private:
  // One block's lanes by what they hold: the four delimiters, ASCII bytes that are no
  // White_Space, and bytes beyond ASCII.
  struct Block {
    std::uint32_t comma, tab, bar, semicolon, ascii_text, high;
  };

  // Adds the lanes `lanes` of a block to the line being read.
  void take(const Block& block, std::uint32_t lanes) {
    if ((block.comma | block.tab | block.bar | block.semicolon) & lanes) {
      counts_[0] += bits_in(block.comma & lanes);
      counts_[1] += bits_in(block.tab & lanes);
      counts_[2] += bits_in(block.bar & lanes);
      counts_[3] += bits_in(block.semicolon & lanes);
    }
    ascii_text_ = ascii_text_ || (block.ascii_text & lanes) != 0;
    unsure_ = unsure_ || ((block.tab | block.high) & lanes) != 0;
  }

  // The line from start_ ends at `end` (a line feed or the end of the text).
  void end_line(std::size_t end) {
    const std::string_view line = text_.substr(start_, end - start_);
    bool counted = ascii_text_;
    if (unsure_) {
      const std::string_view trimmed = text::trim(line);
      counted = !trimmed.empty();
      // Tabs among the White_Space trimmed away are not the line's.
      const auto tabs = [](std::string_view s) {
        return static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\t'));
      };
      if (counted) {
        const auto head = static_cast<std::size_t>(trimmed.data() - line.data());
        counts_[1] -= tabs(line.substr(0, head)) + tabs(line.substr(head + trimmed.size()));
      }
    }
    if (counted) {
      ++lines_;
      tally_.add_line(counts_);
    }
    counts_ = {};
    ascii_text_ = false;
    unsure_ = false;
    start_ = end + 1;
  }

  std::string_view text_;
  std::size_t start_ = 0;
  std::array<std::uint64_t, 4> counts_{};
  bool ascii_text_ = false;  // the line holds an ASCII byte that is no White_Space
  bool unsure_ = false;      // the line holds a tab or a byte beyond ASCII
  std::uint64_t lines_ = 0;
  DelimiterTally tally_;
};

}  // namespace

bool has_consistent_delimiters(std::string_view input) {
  // Lines of White_Space count as none, so the text need not be trimmed first.
  return DelimiterLines(input).consistent();
}

StructuredScan structured_scan(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty()) return {false, false};
  // The rules are alternatives, so the cheap ones (one pass over the lines) go first and the JSON
  // validation last.
  Scan scan;
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    scan_line(t.substr(start, end - start), scan);
    if (scan.objects_pasted) return {true, std::nullopt};
    start = end + 1;
  }
  // The scan counted every line's delimiters as has_consistent_delimiters does.
  const bool delimiters = scan.lines >= 3 && scan.delimiters.holds(scan.lines);
  if (delimiters || (scan.lines >= 3 && 4 * scan.key_value_lines >= 3 * scan.lines))
    return {true, delimiters};
  if (scan.characters > 39 && 100 * scan.symbols >= 22 * scan.characters) return {true, false};
  return {(t.front() == '{' || t.front() == '[') && json::is_valid(t), false};
}

bool looks_structured(std::string_view input) {
  return structured_scan(input).structured;
}

}  // namespace quobrel
