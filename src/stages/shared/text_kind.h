#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "error.h"
#include "request/text_memo.h"

// What a text is, so that every stage can leave alone what it would corrupt: a JSON document, a
// diff, source code, a log, machine-structured data or prose. One test for all stages; the
// tool-output stage's diff and log rules live here because this test builds on them.
namespace quobrel {

enum class TextKind : std::uint8_t { Json, Diff, Code, Log, Structured, Prose };

std::string_view text_kind_name(TextKind kind);

// The first that holds, in this order:
//   Json:       the text trimmed of White_Space parses whole as one JSON object or array;
//   Diff:       looks_like_diff;
//   Code:       looks_like_code;
//   Log:        looks_like_log;
//   Structured: looks_structured;
//   Prose.
// Never fails: a pattern engine error in the log rule answers Log, the kind most stages leave
// nearly alone. Within a pipeline call (TextMemo::current()), the answer for a text of some
// length is worked out once and remembered.
TextKind text_kind(std::string_view text);

// The kind text_kind remembered for this text in the current call, without working it out.
std::optional<TextKind> known_text_kind(std::string_view text);

// known_text_kind and then, if need be, text_kind of one text, which is hashed for the call's
// memo at most once between them (a text of the request the memo holds is not hashed at all).
// The other questions are those of the kind test's rules that stages ask on their own; each is
// answered from what the call learnt of the text when it can (a kind taken, or a rule another
// stage asked), and remembered for the call's later questions, the kind test's included. The
// text must outlive the query.
class TextKindQuery {
 public:
  explicit TextKindQuery(std::string_view text);
  std::optional<TextKind> known();
  TextKind kind();
  // Json or Diff when the text kind's first two rules take the text (its kind, then
  // remembered), else nothing.
  std::optional<TextKind> json_or_diff();
  // looks_like_code(text).
  bool looks_like_code();
  // looks_like_log(text), an engine error counted as a log (as the kind test counts it).
  bool looks_like_log();
  // The same for a text whose non-blank lines the caller has counted.
  bool looks_like_log(std::size_t non_blank_lines);
  // looks_structured(text).
  bool looks_structured();
  // has_consistent_delimiters(text).
  bool consistent_delimiters();

 private:
  // What the memo knows of the text, read once; all unknown without a memo.
  TextMemo::Fact facts();
  // Adds what was just learnt of the text, remembered when there is a memo.
  void learn(TextMemo::Fact facts);
  // Remembers the log rule's answer (an engine error counted as a log) and gives it.
  bool learn_log(const Result<bool>& is_log);

  std::string_view text_;
  std::optional<TextMemo::Place> place_;
  std::optional<TextMemo::Fact> facts_;
};

// The trimmed text parses whole as one JSON object or array.
bool is_json_document(std::string_view text);

// The tool-output stage's diff rules:
//   1. trimmed of leading White_Space, it begins with "diff --git ";
//   2. it has a hunk start ("@@ " first or after a feed) and a file start ("--- " first or after
//      a feed, or "+++ " after a feed).
bool looks_like_diff(std::string_view text);

// Source code in any of the languages the code stages parse (and the usual others), as told by the
// shape of its lines. The sample: the non-blank lines from the start, up to 200 judged ones and
// 64 KB, ending after 64 judged lines when 85 % of the decided ones go one way; a line longer
// than 400 bytes is judged on its head and last byte. Each line counts once: as code (a
// directive, a block edge, a statement end, a keyword-led or assignment line, a call), as text (a
// sentence, a list item, a table row, a Markdown fence, a log, test, trace or diagnostic line), as
// a comment (also every line of a block comment, docstring or Perl or Ruby documentation block),
// or as neither; lines inside Markdown fences do not count. Code when at least 2 code lines make
// at least half of the code and text lines; or with no code or text line, at least 2 comment
// lines and no more neither lines; or with one code line and no text line, at least 400 bytes read
// or 2 comment lines. A manual page rendered as text (told by its header line) is never code.
// Linear in the part of the text it reads; no allocation.
bool looks_like_code(std::string_view text);

// What looks_like_code decides on: the sampled non-blank lines, each counted once by its shape.
struct CodeEvidence {
  std::size_t code = 0;     // statements, declarations, directives, block edges
  std::size_t text = 0;     // sentences, list items, log, test and diagnostic lines, fences
  std::size_t comment = 0;  // comment lines and the lines of block comments and docstrings
  std::size_t neither = 0;  // lines that prose and code could both hold
  std::size_t bytes = 0;    // how much of the text the sample read
  bool manual = false;      // the text is a manual page rendered as text (told by its header)
};
CodeEvidence code_evidence(std::string_view text);

// The tool-output stage's log rules, on the non-blank lines (n of them): n >= 8 and either at
// least 30 % of them hold a log level word or at least 2 failure lines make at least a tenth of
// them. Counting stops once the answer is certain. Fails only when a pattern reports an engine
// error on a line it had to test.
Result<bool> looks_like_log(std::string_view text);
// looks_like_log of a text whose non-blank lines the caller has counted (`non_blank_lines`, as
// for_each_non_blank_line meets them), so that they are not counted again.
Result<bool> looks_like_log(std::string_view text, std::size_t non_blank_lines);
// The same rules on the text's non-blank lines (as non_blank_lines gives them).
Result<bool> looks_like_log_lines(std::span<const std::string_view> lines);

}  // namespace quobrel
