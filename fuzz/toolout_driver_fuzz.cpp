// Fuzz target over the tool-output stage's own steps: cleaning, kind detection, the grep-line
// test and diff condensing.
//
// First byte: the mode (Auto, Adaptive, Aggressive). The rest, when it is valid UTF-8 (as every
// request text is), is the tool output. Checked: cleaning only removes bytes and leaves
// no carriage return; the linear grep-line test agrees with GREP_LINE_RE on every line short
// enough for the pattern; a condensed diff holds the input's lines in order, markers and its
// header, and the header's K and N are the kept lines and the input's line count.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/detect.h"
#include "stages/toolout/diff.h"
#include "stages/toolout/normalize.h"
#include "text/unicode.h"

namespace {

using namespace quobrel;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_cleaning(std::string_view text) {
  auto once = normalize_output(text);
  if (!once.ok()) return;
  check(once->text.has_value());
  const std::string& cleaned = *once->text;
  check(once->changed == (cleaned != text));
  // Only removes: the result is a subsequence of the input.
  std::size_t at = 0;
  for (const char c : cleaned) {
    at = text.find(c, at);
    check(at != std::string_view::npos);
    ++at;
  }
  // Every carriage return is an overwrite or goes with its line feed. (Cleaning twice may remove
  // more: taking out an escape can bring an ESC next to a byte that makes a new one.)
  check(cleaned.find('\r') == std::string::npos);
}

void check_grep_lines(std::string_view text) {
  // The pattern backtracks quadratically on long colon-poor lines; short lines keep it cheap.
  static const text::Regex grep_line = text::Regex::must(GREP_LINE_RE);
  for (const std::string_view line : text_lines(text)) {
    if (line.size() > 256) continue;
    auto fast = matches_grep_line(line);
    auto slow = grep_line.is_match(line);
    if (fast.ok() && slow.ok()) check(*fast == *slow);
  }
}

void check_diff(std::uint8_t settings, std::string_view text) {
  ToolOutStage stage;
  stage.mode = settings % 3 == 0   ? ToolOutMode::Auto
               : settings % 3 == 1 ? ToolOutMode::Adaptive
                                   : ToolOutMode::Aggressive;
  ContextTerms terms;
  terms.insert("error");
  terms.insert("main");
  const std::optional<std::string> result = condense_diff(stage, text, terms);
  // The stage hands over cleaned texts; a line's own trailing CR would not read back.
  if (!result || text.find('\r') != std::string_view::npos) return;
  const std::vector<std::string_view> in = text_lines(text);
  // The result joins its lines with "\n": every piece is a line, an empty last one too.
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t feed = result->find('\n', start);
    out.push_back(std::string_view(*result).substr(start, feed - start));
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  check(!out.empty());
  const std::string prefix = "[quobrel: showing ";
  std::size_t first = 0;
  if (out[0].starts_with(prefix)) first = 1;
  std::size_t kept = 0;
  std::size_t markers = 0;
  std::size_t next = 0;
  for (std::size_t i = first; i < out.size(); ++i) {
    if (is_marker_line(out[i])) {
      // A marker of the condenser's own, or a kept input line of marker form: either way it
      // is not counted in K, and it is left out of the order check.
      ++markers;
      continue;
    }
    ++kept;
    while (next < in.size() && in[next] != out[i])
      ++next;
    check(next < in.size());
    ++next;
  }
  if (markers > 0) {
    check(first == 1);
    check(out[0] == showing_header(kept, in.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t settings = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!text::is_valid_utf8(text)) return 0;
  check_cleaning(text);
  (void)detect_kind(text);
  check_grep_lines(text);
  check_diff(settings, text);
  return 0;
}
