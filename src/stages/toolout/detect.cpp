#include "stages/toolout/detect.h"

#include <vector>

#include "stages/shared/line_patterns.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

bool looks_like_diff(std::string_view text) {
  const std::string_view t = text::trim_start(text);
  if (t.starts_with("diff --git ")) return true;
  const bool hunk = t.starts_with("@@ ") || t.find("\n@@ ") != std::string_view::npos;
  if (!hunk) return false;
  return t.starts_with("--- ") || t.find("\n--- ") != std::string_view::npos ||
         t.find("\n+++ ") != std::string_view::npos;
}

// How many of the lines match; fails with the first engine error.
Result<std::size_t> count_matching(const std::vector<std::string_view>& lines,
                                   const text::Regex& re) {
  std::size_t count = 0;
  for (const std::string_view line : lines) {
    auto found = re.is_match(line);
    if (!found) return std::move(found).error();
    count += *found ? 1 : 0;
  }
  return count;
}

}  // namespace

Result<OutputKind> detect_kind(std::string_view text) {
  if (looks_like_diff(text)) return OutputKind::Diff;

  std::vector<std::string_view> lines;
  for (const std::string_view line : text_lines(text)) {
    if (!text::trim(line).empty()) lines.push_back(line);
  }
  const std::size_t n = lines.size();
  if (n < 3) return OutputKind::Plain;

  std::size_t g = 0;
  for (const std::string_view line : lines) {
    auto hit = matches_grep_line(line);
    if (!hit) return std::move(hit).error().context("kind detection");
    g += *hit ? 1 : 0;
  }
  if (g >= 3 && 4 * g >= 3 * n) return OutputKind::Grep;
  if (n < 8) return OutputKind::Plain;

  auto l = count_matching(lines, log_level_re());
  if (!l) return std::move(l).error().context("kind detection");
  if (100 * *l >= 30 * n) return OutputKind::Log;

  auto e = count_matching(lines, failure_re());
  if (!e) return std::move(e).error().context("kind detection");
  if (*e >= 2 && 10 * *e >= n) return OutputKind::Log;
  return OutputKind::Plain;
}

}  // namespace quobrel
