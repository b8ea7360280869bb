#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "text/regex.h"
#include "text/unicode.h"

// Line-level patterns and routines shared by the tool-output stage and its neighbours (span
// compression, dedup): failure and warning lines, log levels, terminal escapes, grep hits and
// line templates.
//
// Each *_RE constant is the pattern text; the accessor of the same name in lower case returns the
// compiled pattern, built once per process on first use (thread-safe) and read-only afterwards.
// Every match can fail with an engine error (a work limit on hostile input): callers treat an
// error as "leave this text alone", never as "no match".
namespace quobrel {

// Failure lines: a whole word of the list (any case), or "failure" anywhere (also inside
// "nonfailure"), or a word ending in "Error" or "Exception" with something before the ending
// (runtime error types: "AssertionError", "java.lang.NullPointerException"; the ending's case
// matters, so "errorless" and "TypeErrors" are none), or a line that begins with "Caused by:"
// after its blanks (a chained Java cause).
inline constexpr std::string_view FAILURE_RE =
    R"((?i)\b(errors?|fatal|fail(?:ed|ures?)?|panic(?:ked)?|exception|traceback|segfault|assert(?:ion)?|not ok)\b|(?i)failure|(?-i:\w(?:Error|Exception)\b)|(?m-i:^\s*Caused by:))";
// Warning lines; no closing boundary, so "warnings" and "deprecated" match.
inline constexpr std::string_view WARNING_RE = R"((?i)\b(warn(?:ing)?|deprecat))";
// The variable parts of a line: quoted strings, timestamps, UUIDs, hex and decimal numbers,
// dotted quads. Leftmost-first: at one position the earliest alternative wins.
inline constexpr std::string_view VARIABLE_TOKEN_RE =
    R"("[^"]*"|\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?|\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b|\b0x[0-9a-fA-F]+\b|\b[0-9a-fA-F]{12,}\b|\b\d{1,3}(?:\.\d{1,3}){3}\b|\d+(?:\.\d+)?)";
// A log level word, as a whole word.
inline constexpr std::string_view LOG_LEVEL_RE =
    R"((?i)\b(error|warn|info|debug|trace|fatal|fail|panic|exception)\b)";
// Terminal escapes: CSI sequences, OSC sequences (ended by BEL or ESC "\"), two-byte escapes.
inline constexpr std::string_view ANSI_RE =
    R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_])";
// A grep hit: a path (optionally after a drive letter), a colon, a line number and a colon.
// Documents the meaning only: backtracking makes this pattern quadratic on long lines with few
// colons, so lines are tested by grep_line_path, which gives the same answer in linear time.
inline constexpr std::string_view GREP_LINE_RE =
    R"(^(?:[A-Za-z]:)?[^:\n]*[A-Za-z./\\][^:\n]*:\d+:)";

const text::Regex& failure_re();
const text::Regex& warning_re();
const text::Regex& variable_token_re();
// Whether variable_token_re() matches somewhere in `text`; answered without the pattern engine
// where the scan of line templates reads the text as the engine does.
Result<bool> has_variable_token(std::string_view text);
const text::Regex& log_level_re();

// Whether one of `words` (lower-case ASCII, two letters or more, at most 32 of them, in storage
// that outlives the test) stands in a text as a whole word, without regard to case: what
// `pattern`, which must be "(?i)\b(...)\b" over the same words, finds. Answered without the
// pattern engine unless characters beyond ASCII touch a candidate word (or fold to ASCII
// letters); `pattern` is called, and so compiled, only then.
class WholeWordTest {
 public:
  WholeWordTest(std::initializer_list<std::string_view> words, const text::Regex& (*pattern)());
  ~WholeWordTest();
  WholeWordTest(const WholeWordTest&) = delete;
  WholeWordTest& operator=(const WholeWordTest&) = delete;

  Result<bool> found_in(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<const Impl> impl_;
};
const text::Regex& ansi_re();

// Whether the pattern is found anywhere in the text, with the same answer as the pattern, cheaply
// for the ASCII lines most long outputs are made of: warning_re() and log_level_re() without the
// pattern engine (whole words compared without regard to ASCII case), failure_re() by the engine
// only for ASCII texts that hold one of its words.
Result<bool> has_failure(std::string_view text);
Result<bool> has_warning(std::string_view text);
Result<bool> has_log_level(std::string_view text);

// Whether failure_re() and log_level_re() match a text, in one reading of it without the pattern
// engine; nothing when the answer depends on characters beyond ASCII (the engine decides then).
struct LogSignals {
  bool level = false;
  bool failure = false;
  bool warning = false;  // set by quick_line_alarms only
};
std::optional<LogSignals> quick_log_signals(std::string_view text);
// What a line's signal asks, in the same one reading: whether failure_re() matches, and when it
// does not, whether warning_re() does (`level` is left unset, and so is `warning` after a
// failure); nothing when characters beyond ASCII decide.
std::optional<LogSignals> quick_line_alarms(std::string_view text);

// The path of a grep hit: the part of the line that GREP_LINE_RE's "^(?:[A-Za-z]:)?" and the two
// [^:\n]* runs around the path character cover (the drive letter included), or nothing when the
// line is no grep hit. Linear in the line's length. The line holds no line feed.
Result<std::optional<std::string_view>> grep_line_path(std::string_view line);
// Whether the line is a grep hit (GREP_LINE_RE matches it).
Result<bool> matches_grep_line(std::string_view line);

// The lines of a text: the pieces between line feeds, a carriage return directly before a line
// feed removed with it; a final line feed opens no empty last line, and the empty text has no
// lines. The views point into `text`.
std::vector<std::string_view> text_lines(std::string_view text);
// Calls fn(std::string_view line) for each line of text_lines(text), without building the list.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    std::size_t stop = end;
    if (has_feed && stop > start && text[stop - 1] == '\r') --stop;
    fn(text.substr(start, stop - start));
    start = end + 1;
  }
}
// The lines of text_lines(text) that are not blank. Blank runs are stepped over byte by byte, so
// a text of many empty lines costs no more than its bytes.
std::vector<std::string_view> non_blank_lines(std::string_view text);
// Whether a line is empty once White_Space is trimmed from both ends.
bool is_blank_line(std::string_view line);
// Calls fn(std::string_view line) for each line of non_blank_lines(text), without building the
// list, while fn returns true.
template <class Fn>
void for_each_non_blank_line(std::string_view text, Fn&& fn) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    for (; i < text.size() && text::is_ascii_white_space(static_cast<unsigned char>(text[i]));
         ++i) {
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
    // Only ASCII blanks lie before `i`; an ASCII byte there ends the question.
    const bool blank =
        static_cast<unsigned char>(text[i]) >= 0x80 && is_blank_line(text.substr(i, stop - i));
    if (!blank && !fn(line)) return;
    i = has_feed ? end + 1 : end;
  }
}
// The number of lines of a text (as text_lines counts them) without building the list.
std::size_t line_count(std::string_view text);
// Whether line_count(text) >= n, reading no further than the n-th line feed.
bool has_at_least_lines(std::string_view text, std::size_t n);

// A line with its variable tokens masked: every VARIABLE_TOKEN_RE match is replaced by the slot
// "{}" and every White_Space run outside the matches becomes one space.
struct LineTemplate {
  std::string template_;            // "template" is a keyword
  std::vector<std::string> values;  // the masked texts, in order
  friend bool operator==(const LineTemplate&, const LineTemplate&) = default;
};
Result<LineTemplate> line_template(std::string_view line);
// The template text alone (no values kept), appended to `out`; what line_template would give.
Status append_line_template(std::string_view line, std::string& out);
// What line_template gives, into `out` and `values` (both cleared first), the values as views
// into `line`: no string per value, and the buffers are reused from line to line.
Status line_template_views(std::string_view line, std::string& out,
                           std::vector<std::string_view>& values);
// The same for a line whose caller already knows whether it is ASCII (text::is_ascii(line)).
Status line_template_views(std::string_view line, bool ascii, std::string& out,
                           std::vector<std::string_view>& values);
// What the caller's own reading of an ASCII line told it: whether its only White_Space is lone
// spaces (no tab, feed or return, no two spaces in a row), and whether it holds a quote, a digit
// or eight hex letters in a row (without one, no variable token can stand in it).
struct AsciiLineShape {
  bool lone_spaces = false;
  bool may_hold_token = true;
};
// line_template_views of an ASCII line whose shape the caller knows, which is not read again.
Status line_template_views(std::string_view line, AsciiLineShape shape, std::string& out,
                           std::vector<std::string_view>& values);
// append_line_template of an ASCII line whose shape the caller knows.
Status append_line_template(std::string_view line, AsciiLineShape shape, std::string& out);
// line_template by the pattern engine alone; ASCII lines are otherwise scanned without it, with
// the same result (this is the reference that scan is tested against).
Result<LineTemplate> line_template_by_pattern(std::string_view line);

// Whether a line is an omission marker by its text alone: it begins with "[… " and ends with
// " omitted …]". A tool's own line of that form counts too.
bool is_marker_line(std::string_view line);

}  // namespace quobrel
