#include "stages/toolout/detect.h"

#include <vector>

#include "stages/shared/line_patterns.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool looks_like_diff(std::string_view text) {
  std::size_t skip = 0;
  while (skip < text.size() && is_ascii_space(text[skip]))
    ++skip;
  const std::string_view t = text::trim_start(text.substr(skip));
  if (t.starts_with("diff --git ")) return true;
  const bool hunk = t.starts_with("@@ ") || t.find("\n@@ ") != std::string_view::npos;
  if (!hunk) return false;
  return t.starts_with("--- ") || t.find("\n--- ") != std::string_view::npos ||
         t.find("\n+++ ") != std::string_view::npos;
}

// How many of the lines match; fails with the first engine error.
Result<std::size_t> count_matching(const std::vector<std::string_view>& lines,
                                   Result<bool> (*matches)(std::string_view)) {
  std::size_t count = 0;
  for (const std::string_view line : lines) {
    auto found = matches(line);
    if (!found) return std::move(found).error();
    count += *found ? 1 : 0;
  }
  return count;
}

// The lines that are not blank. Blank runs are stepped over byte by byte rather than line by
// line, so a text of many empty lines costs no more than its bytes.
std::vector<std::string_view> non_blank_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    for (; i < text.size() && is_ascii_space(text[i]); ++i) {
      if (text[i] == '\n') start = i + 1;
    }
    if (i >= text.size()) break;
    // The line from `start` holds a byte that is no ASCII space; it may still be blank (U+3000).
    std::size_t end = text.find('\n', i);
    const bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    std::size_t stop = end;
    if (has_feed && stop > start && text[stop - 1] == '\r') --stop;
    const std::string_view line = text.substr(start, stop - start);
    if (!is_blank_line(line)) lines.push_back(line);
    i = has_feed ? end + 1 : end;
  }
  return lines;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `text` starts with characters of `shape`: 'd' a digit, 'u' an ASCII capital, 'l' a
// small ASCII letter, 's' a space or digit, 't' 'T' or a space; any other character stands for
// itself.
bool starts_with_shape(std::string_view text, std::string_view shape) {
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    bool ok = false;
    switch (shape[i]) {
      case 'd':
        ok = is_digit(c);
        break;
      case 'u':
        ok = c >= 'A' && c <= 'Z';
        break;
      case 'l':
        ok = c >= 'a' && c <= 'z';
        break;
      case 's':
        ok = c == ' ' || is_digit(c);
        break;
      case 't':
        ok = c == 'T' || c == ' ';
        break;
      default:
        ok = c == shape[i];
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// A log line stamped with a date and clock time ("2024-05-17T09:00:01Z ...", "[2024-05-17T09:00]",
// syslog's "May 17 09:00:01 host ..."). The hour and minutes read like grep's "path:line:", but
// such a line is no search hit: counted as one, a timestamped log would be condensed as grep
// output, whose scores ignore failure lines, and lose its error lines.
bool starts_with_clock_stamp(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  if (i < line.size() && line[i] == '[') ++i;
  const std::string_view rest = line.substr(i);
  return starts_with_shape(rest, "dddd-dd-ddtdd:dd") || starts_with_shape(rest, "ull sd dd:dd:dd");
}

}  // namespace

Result<OutputKind> detect_kind(std::string_view text) {
  if (looks_like_diff(text)) return OutputKind::Diff;

  const std::vector<std::string_view> lines = non_blank_lines(text);
  const std::size_t n = lines.size();
  if (n < 3) return OutputKind::Plain;

  std::size_t g = 0;
  for (const std::string_view line : lines) {
    if (starts_with_clock_stamp(line)) continue;
    auto hit = matches_grep_line(line);
    if (!hit) return std::move(hit).error().context("kind detection");
    g += *hit ? 1 : 0;
  }
  if (g >= 3 && 4 * g >= 3 * n) return OutputKind::Grep;
  if (n < 8) return OutputKind::Plain;

  auto l = count_matching(lines, &has_log_level);
  if (!l) return std::move(l).error().context("kind detection");
  if (100 * *l >= 30 * n) return OutputKind::Log;

  auto e = count_matching(lines, &has_failure);
  if (!e) return std::move(e).error().context("kind detection");
  if (*e >= 2 && 10 * *e >= n) return OutputKind::Log;
  return OutputKind::Plain;
}

}  // namespace quobrel
