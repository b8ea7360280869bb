#include "stages/shared/text_kind.h"

#include <array>
#include <vector>

#include "json/parse.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/structured.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// How many of the lines match; fails with the first engine error.
Result<std::size_t> count_matching(std::span<const std::string_view> lines,
                                   Result<bool> (*matches)(std::string_view)) {
  std::size_t count = 0;
  for (const std::string_view line : lines) {
    auto found = matches(line);
    if (!found) return std::move(found).error();
    count += *found ? 1 : 0;
  }
  return count;
}

// A line that reads as a statement, declaration or block edge of a programming language.
bool is_code_line(std::string_view line) {
  const std::string_view t = text::trim(line);
  if (t.empty()) return false;
  static constexpr std::array<std::string_view, 36> kStarts = {
      "#include", "#define", "#if",      "#endif",  "import ",  "from ",   "def ",     "class ",
      "return",   "if (",    "if ",      "for (",   "for ",     "while ",  "func ",    "fn ",
      "let ",     "const ",  "var ",     "public ", "private ", "static ", "package ", "use ",
      "struct ",  "enum ",   "typedef ", "module ", "export ",  "async ",  "elif ",    "else",
      "end",      "//",      "/*",       "* "};
  for (const std::string_view start : kStarts)
    if (t.starts_with(start)) return true;
  const char last = t.back();
  return last == ';' || last == '{' || last == '}' || last == ')' || last == ',' ||
         (last == ':' && t.size() > 1);
}

}  // namespace

std::string_view text_kind_name(TextKind kind) {
  switch (kind) {
    case TextKind::Json:
      return "json";
    case TextKind::Diff:
      return "diff";
    case TextKind::Code:
      return "code";
    case TextKind::Log:
      return "log";
    case TextKind::Structured:
      return "structured";
    case TextKind::Prose:
      return "prose";
  }
  return "prose";
}

bool is_json_document(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return false;
  return json::parse(t).ok();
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

bool looks_like_code(std::string_view text) {
  // A first rule, to be tuned on the labelled set: the share of code-shaped lines among the
  // first non-blank lines.
  constexpr std::size_t kSample = 200;
  std::size_t seen = 0;
  std::size_t code = 0;
  for_each_line(text, [&](std::string_view line) {
    if (seen >= kSample || is_blank_line(line)) return;
    ++seen;
    code += is_code_line(line) ? 1 : 0;
  });
  return seen >= 3 && 100 * code >= 60 * seen;
}

Result<bool> looks_like_log_lines(std::span<const std::string_view> lines) {
  const std::size_t n = lines.size();
  if (n < 8) return false;
  auto l = count_matching(lines, &has_log_level);
  if (!l) return std::move(l).error();
  if (100 * *l >= 30 * n) return true;
  auto e = count_matching(lines, &has_failure);
  if (!e) return std::move(e).error();
  return *e >= 2 && 10 * *e >= n;
}

Result<bool> looks_like_log(std::string_view text) {
  return looks_like_log_lines(non_blank_lines(text));
}

TextKind text_kind(std::string_view text) {
  if (is_json_document(text)) return TextKind::Json;
  if (looks_like_diff(text)) return TextKind::Diff;
  if (looks_like_code(text)) return TextKind::Code;
  auto log = looks_like_log(text);
  if (!log || *log) return TextKind::Log;
  if (looks_structured(text)) return TextKind::Structured;
  return TextKind::Prose;
}

}  // namespace quobrel
