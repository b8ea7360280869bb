#include "stages/toolout/generated.h"

#include <algorithm>
#include <array>

#include "stages/shared/line_patterns.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

constexpr std::size_t MIN_MINIFIED_CHARS = 2000;
constexpr std::size_t MIN_BASE64_RUN = 1500;
constexpr std::size_t LOCK_RULE_MIN_LINES = 12;
constexpr std::size_t MIN_LOCK_AND_TABLES = 5;
constexpr std::string_view PUNCTUATION = "(),.:;={}";

bool starts_with_at(std::string_view text, std::size_t pos, std::string_view prefix) {
  return text.substr(pos).starts_with(prefix);
}

// White_Space from `pos` on; the position of the first other character (or the end).
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!text::is_white_space(text::decode_utf8(text, next))) break;
    pos = next;
  }
  return pos;
}

// The end of a lock entry whose first non-blank character is at `p`, or 0 for none. Every
// alternative begins with a character that is not White_Space, so the pattern's leading "\s*"
// can only stop at `p`.
std::size_t lock_entry_end(std::string_view text, std::size_t p) {
  // "?(resolved|integrity)"?\s*[:=]
  for (std::size_t q : {p + 1, p}) {
    if (q == p + 1 && (p >= text.size() || text[p] != '"')) continue;
    for (std::string_view word : {std::string_view("resolved"), std::string_view("integrity")}) {
      if (!starts_with_at(text, q, word)) continue;
      const std::size_t after = q + word.size();
      std::array<std::size_t, 2> tries = {after + 1, after};
      for (std::size_t r : tries) {
        if (r == after + 1 && (after >= text.size() || text[after] != '"')) continue;
        const std::size_t s = skip_white_space(text, r);
        if (s < text.size() && (text[s] == ':' || text[s] == '=')) return s + 1;
      }
    }
  }
  if (starts_with_at(text, p, "checksum = \"")) return p + 12;
  if (starts_with_at(text, p, "\"resolved\":")) return p + 11;
  return 0;
}

bool is_base64_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

const text::Regex& generated_header_re() {
  static const text::Regex re = text::Regex::must(GENERATED_HEADER_RE);
  return re;
}

const text::Regex& package_table_re() {
  static const text::Regex re = text::Regex::must(PACKAGE_TABLE_RE);
  return re;
}

const text::Regex& base64_run_re() {
  static const text::Regex re = text::Regex::must(BASE64_RUN_RE);
  return re;
}

std::size_t count_lock_entries(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;  // a line start at or after the end of the last match
  for (;;) {
    const std::size_t p = skip_white_space(text, start);
    const std::size_t end = p < text.size() ? lock_entry_end(text, p) : 0;
    // A failed try fails alike from every line start up to p: go on after p's line feed. After
    // a match, go on from the first line start not inside it.
    const std::size_t from = end != 0 ? end : p;
    if (end != 0) ++count;
    const std::size_t feed = text.find('\n', from);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return count;
}

std::size_t long_base64_run_bytes(std::string_view text, std::size_t min_run) {
  min_run = std::max<std::size_t>(min_run, 1);
  std::size_t total = 0;
  std::size_t scanned = 0;  // every byte before this one is in no uncounted long run
  for (std::size_t probe = min_run - 1; probe < text.size();) {
    if (!is_base64_byte(text[probe])) {
      probe += min_run;
      continue;
    }
    std::size_t begin = probe;
    while (begin > scanned && is_base64_byte(text[begin - 1]))
      --begin;
    std::size_t end = probe + 1;
    while (end < text.size() && is_base64_byte(text[end]))
      ++end;
    if (end - begin >= min_run) total += end - begin;
    scanned = end;
    probe = end + min_run;
  }
  return total;
}

Result<bool> is_generated(std::string_view text) {
  return is_generated(text, text::count_code_points(text));
}

Result<bool> is_generated(std::string_view text, std::size_t chars) {
  auto header = generated_header_re().is_match(text);
  if (!header) return std::move(header).error().context("generated-file test");
  if (*header) return true;

  const std::size_t lines = line_count(text);
  if (lines >= LOCK_RULE_MIN_LINES) {
    const std::size_t lock = count_lock_entries(text);
    if (100 * lock >= 15 * lines) return true;
    if (lock >= MIN_LOCK_AND_TABLES) {
      auto tables = package_table_re().count(text);
      if (!tables) return std::move(tables).error().context("generated-file test");
      if (*tables >= MIN_LOCK_AND_TABLES) return true;
    }
  }

  // Half of the text is the least that makes it a minified file or a base64 dump; the rules stop
  // as soon as that much is found.
  const auto half_or_more = [chars](std::size_t part) { return 2 * part >= chars; };

  std::size_t minified_chars = 0;
  bool minified = false;
  for_each_line(text, [&](std::string_view line) {
    if (minified) return;
    if (line.size() < MIN_MINIFIED_CHARS) return;  // fewer bytes, fewer characters
    std::size_t line_chars = 0;
    std::size_t spaces = 0;
    std::size_t punctuation = 0;
    for (std::size_t pos = 0; pos < line.size();) {
      const char32_t cp = text::decode_utf8(line, pos);
      ++line_chars;
      if (text::is_white_space(cp)) {
        ++spaces;
      } else if (cp < 0x80 && PUNCTUATION.find(static_cast<char>(cp)) != std::string_view::npos) {
        ++punctuation;
      }
    }
    if (line_chars >= MIN_MINIFIED_CHARS && 100 * spaces < 8 * line_chars &&
        100 * punctuation >= 4 * line_chars) {
      minified_chars += line_chars;
    }
    minified = half_or_more(minified_chars);
  });
  if (minified) return true;

  return half_or_more(long_base64_run_bytes(text, MIN_BASE64_RUN));
}

std::string generated_replacement(std::uint64_t lines, std::uint64_t chars) {
  return "[generated file elided: " + std::to_string(lines) + " lines, ~" + std::to_string(chars) +
         " chars]";
}

}  // namespace quobrel
