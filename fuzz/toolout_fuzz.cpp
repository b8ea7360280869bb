// Fuzz target over the tool-output condensers and template folding.
//
// First byte: the stage settings (mode, template switch, max_lines). The rest, when it is valid
// UTF-8 (as every request text is), is the tool output. Checked: template folding keeps every
// line (told once, by itself or by a fold line's count), keeps the unfolded lines in order and
// never lengthens the text; the log, grep and plain condensers give only input lines, fold lines,
// markers and their header lines; the lock-entry counter equals its pattern's count; integer
// values print back as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/template.h"
#include "stages/toolout/value_runs.h"
#include "text/unicode.h"

namespace {

using namespace quobrel;

const std::optional<std::string> NO_TELEMETRY;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The count of a fold line made here: the digits after the last " [×" up to ':'.
std::optional<std::size_t> fold_count(std::string_view line) {
  const std::string_view mark = " [\u00d7";
  const std::size_t at = line.rfind(mark);
  if (at == std::string_view::npos || line.back() != ']') return std::nullopt;
  std::size_t count = 0;
  std::size_t i = at + mark.size();
  if (i >= line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    count = count * 10 + static_cast<std::size_t>(line[i] - '0');
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  return count;
}

void check_fold(std::string_view text) {
  const FoldResult result = fold_templates(text, TelemetryTarget{&NO_TELEMETRY});
  const std::vector<std::string_view> lines = text_lines(text);
  if (!result.folded) {
    check(lines.size() < 3 ? result.text == text : result.text == joined(lines));
    return;
  }
  check(result.text.size() <= joined(lines).size());
  // Lines of the input that look like fold lines would be counted twice; a line ending in CR
  // loses it when read back from the joined text (the stage hands over no CR: cleaning takes them).
  if (text.find(FOLD_MARK) != std::string_view::npos || text.find('\r') != std::string_view::npos)
    return;
  // Lines are joined with "\n": an empty last line leaves a final line feed, which reads back as
  // no line.
  std::size_t told = result.text.ends_with('\n') ? 1 : 0;
  std::size_t next = 0;  // the unfolded lines are a subsequence of the input's
  for (std::string_view line : text_lines(result.text)) {
    if (auto count = fold_count(line)) {
      check(*count >= 3);
      told += *count;
      continue;
    }
    while (next < lines.size() && lines[next] != line)
      ++next;
    check(next < lines.size());
    ++next;
    ++told;
  }
  check(told == lines.size());
}

bool made_line(std::string_view line) {
  return is_marker_line(line) || line.starts_with("[quobrel: showing ") ||
         line.starts_with("[log: ") || line.find(FOLD_MARK) != std::string_view::npos;
}

void check_condensers(std::uint8_t settings, std::string_view text) {
  ToolOutStage stage;
  stage.mode = settings % 3 == 0   ? ToolOutMode::Auto
               : settings % 3 == 1 ? ToolOutMode::Adaptive
                                   : ToolOutMode::Aggressive;
  stage.template_ = (settings & 4) != 0;
  stage.max_lines = 3 + (settings >> 3);
  ContextTerms terms;
  terms.insert("error");
  terms.insert("main");
  const std::vector<std::string_view> lines = text_lines(text);
  const bool has_cr = text.find('\r') != std::string_view::npos;
  auto only_known_lines = [&](const std::optional<std::string>& result) {
    if (!result || has_cr) return;
    for (std::string_view line : text_lines(*result)) {
      if (made_line(line)) continue;
      bool found = false;
      for (std::string_view input : lines)
        found = found || input == line;
      check(found);
    }
  };
  only_known_lines(condense_log(stage, text, terms));
  only_known_lines(condense_grep(stage, text, terms));
  const std::optional<std::string> plain = condense_plain(stage, text, terms);
  if (plain && plain->starts_with("[generated file elided: ")) {
    check(text::count_code_points(text) >= 800);
  } else {
    only_known_lines(plain);
  }
}

void check_values(std::string_view text) {
  for (std::string_view token : text::split_white_space(text)) {
    if (auto value = parse_int_value(token)) check(int128_text(*value) == token);
    if (auto record = parse_timestamp_value(token)) {
      (void)render_timestamp(*record);
    }
  }
  ValueRows rows;
  for (std::string_view line : text_lines(text)) {
    std::vector<std::string> row;
    for (std::string_view token : text::split_white_space(line))
      row.emplace_back(token);
    rows.push_back(std::move(row));
  }
  (void)fold_value_runs(rows, TelemetryTarget{&NO_TELEMETRY});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t settings = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!text::is_valid_utf8(text)) return 0;
  check_fold(text);
  check_condensers(settings, text);
  check_values(text);
  static const text::Regex lock_entry = text::Regex::must(LOCK_ENTRY_RE);
  auto count = lock_entry.count(text);
  if (count.ok()) check(*count == count_lock_entries(text));
  return 0;
}
