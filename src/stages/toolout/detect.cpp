#include "stages/toolout/detect.h"

#include <optional>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/shared/text_kind.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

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

Result<bool> looks_like_grep(std::span<const std::string_view> lines) {
  std::size_t g = 0;
  for (const std::string_view line : lines) {
    if (starts_with_clock_stamp(line)) continue;
    auto hit = matches_grep_line(line);
    if (!hit) return std::move(hit).error();
    g += *hit ? 1 : 0;
  }
  return g >= 3 && 4 * g >= 3 * lines.size();
}

namespace {

// The grep rule over a text's non-blank lines, read as they come (a list of them costs sixteen
// bytes a line, eight times a text of one-character lines): absent when there are fewer than
// three, which the rule leaves alone; otherwise looks_like_grep(non_blank_lines(text)). The
// non-blank lines are counted into `n`.
std::optional<Result<bool>> grep_rule_on_text(std::string_view text, std::size_t& n) {
  n = 0;
  std::size_t g = 0;
  std::optional<Error> failed;
  for_each_non_blank_line(text, [&](std::string_view line) {
    ++n;
    if (failed || starts_with_clock_stamp(line)) return true;
    auto hit = matches_grep_line(line);
    if (!hit) {
      failed = std::move(hit).error();
    } else {
      g += *hit ? 1 : 0;
    }
    return true;
  });
  if (n < 3) return std::nullopt;
  if (failed) return Result<bool>(std::move(*failed));
  return Result<bool>(g >= 3 && 4 * g >= 3 * n);
}

}  // namespace

Result<OutputKind> detect_kind(std::string_view text) {
  if (looks_like_diff(text)) return OutputKind::Diff;

  std::size_t non_blank = 0;
  std::optional<Result<bool>> grep = grep_rule_on_text(text, non_blank);
  if (!grep) return OutputKind::Plain;
  if (!*grep) return std::move(*grep).error().context("kind detection");
  if (**grep) return OutputKind::Grep;
  auto log = looks_like_log(text, non_blank);
  if (!log) return std::move(log).error().context("kind detection");
  if (*log) return OutputKind::Log;
  return OutputKind::Plain;
}

Result<OutputKind> detect_kind(std::string_view text, TextKind kind) {
  if (kind == TextKind::Diff) return OutputKind::Diff;
  std::size_t non_blank = 0;
  std::optional<Result<bool>> grep = grep_rule_on_text(text, non_blank);
  if (!grep) return OutputKind::Plain;
  if (!*grep) return std::move(*grep).error().context("kind detection");
  if (**grep) return OutputKind::Grep;
  // looks_like_log needs 8 non-blank lines, as rule 5 does.
  return kind == TextKind::Log ? OutputKind::Log : OutputKind::Plain;
}

Result<std::optional<ReadKind>> read_kind(std::string_view text) {
  using Read = std::optional<ReadKind>;
  if (is_json_document(text)) return Read();
  if (looks_like_diff(text)) return Read(ReadKind{OutputKind::Diff, false});
  std::size_t non_blank = 0;
  std::optional<Result<bool>> grep = grep_rule_on_text(text, non_blank);
  if (grep) {
    if (!*grep) return std::move(*grep).error().context("kind detection");
    if (**grep) return Read(ReadKind{OutputKind::Grep, false});
  }
  // Neither JSON nor a diff, so the text kind is told by its later rules alone, and of those
  // only the code and log rules matter here (structured data and prose are both Plain). A kind
  // another stage already took is used as it is; the rules' answers are kept for the call, so
  // that a later stage taking the kind of a text this stage leaves as it is reads neither again.
  TextKindQuery query(text);
  bool code = false;
  bool log = false;
  if (const std::optional<TextKind> known = query.known()) {
    code = *known == TextKind::Code;
    log = *known == TextKind::Log;
  } else {
    code = query.looks_like_code();
    // An engine error in the log rule makes the text kind Log.
    if (!code) log = query.looks_like_log(non_blank);
  }
  if (!grep) return Read(ReadKind{OutputKind::Plain, code});
  return Read(ReadKind{log ? OutputKind::Log : OutputKind::Plain, code});
}

}  // namespace quobrel
