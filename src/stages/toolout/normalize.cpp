/*
 * Cleans tool output of terminal escape sequences and carriage-return overwrites, and returns text
 * with neither ESC nor CR as it is. Escapes are stripped first with the shared pattern;
 * drop_overwrites then runs only if a CR is still left.
 */
#include "stages/toolout/normalize.h"

#include "stages/shared/line_patterns.h"

namespace quobrel {
namespace {

// Appends each line's visible part: what follows its last CR, once the CRs that end the line
// have been set aside with its feed.
void drop_overwrites(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    const bool has_feed = feed != std::string_view::npos;
    std::string_view line = text.substr(start, (has_feed ? feed : text.size()) - start);
    if (has_feed) {
      // CRs right before the feed are removed before the rfind below, so "a\r\r\n" keeps "a" and
      // not an empty line.
      while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    }
    const std::size_t last_cr = line.rfind('\r');
    // For example, "50%\r100%" keeps "100%".
    if (last_cr != std::string_view::npos) line.remove_prefix(last_cr + 1);
    out.append(line);
    // The final piece has no feed, so no feed is appended after it.
    if (!has_feed) break;
    out.push_back('\n');
    start = feed + 1;
  }
}

}  // namespace

Result<NormalizedSpan> normalize_output(std::string_view text) {
  NormalizedSpan span;
  const bool has_escape = text.find('\x1b') != std::string_view::npos;
  const bool has_return = text.find('\r') != std::string_view::npos;
  if (!has_escape && !has_return) {
    span.text.emplace(text);
    return span;
  }
  std::string cleaned;
  if (has_escape) {
    auto stripped = ansi_re().replace_all(text, "");
    if (!stripped) return std::move(stripped).error().context("cleaning terminal escapes");
    if (stripped->find('\r') == std::string::npos) {
      cleaned = std::move(*stripped);
    } else {
      drop_overwrites(*stripped, cleaned);
    }
  } else {
    drop_overwrites(text, cleaned);
  }
  // Compared against the original input.
  span.changed = cleaned != text;
  span.text = std::move(cleaned);
  return span;
}

}  // namespace quobrel
