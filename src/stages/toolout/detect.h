#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "error.h"
#include "stages/shared/text_kind.h"

namespace quobrel {

// What a long tool output is, which picks its condenser.
enum class OutputKind : std::uint8_t { Log, Diff, Grep, Plain };

// Classifies a cleaned text, first rule that holds:
//   1. trimmed of leading White_Space, it begins with "diff --git ": Diff;
//   2. it has a hunk start ("@@ " first or after a feed) and a file start ("--- " first or after
//      a feed, or "+++ " after a feed): Diff;
//   3. fewer than 3 non-blank lines: Plain;
//   4. at least 3 grep hits making at least three quarters of the non-blank lines: Grep;
//   5. fewer than 8 non-blank lines: Plain;
//   6. at least 30 % of the non-blank lines hold a log level word: Log;
//   7. at least 2 failure lines making at least a tenth of the non-blank lines: Log;
//   8. Plain.
// Fails only when a pattern reports an engine error.
Result<OutputKind> detect_kind(std::string_view text);

// The same for a text whose text kind is known, so that no rule runs twice: Diff for a diff
// (rules 1 and 2); otherwise rules 3 to 5, then Log when the text kind is Log (rules 6 and 7, which
// text_kind ran), else Plain. A Code text is thus Grep or Plain.
Result<OutputKind> detect_kind(std::string_view text, TextKind kind);

// What the tool-output stage needs of a text's kinds: its output kind and, for Plain (the one
// kind it matters for), whether its text kind is Code.
struct ReadKind {
  OutputKind kind = OutputKind::Plain;
  bool code = false;  // always false for the other kinds
  friend bool operator==(const ReadKind&, const ReadKind&) = default;
};
// Nothing when text_kind(text) is Json; else detect_kind(text, text_kind(text)), with `code`
// when that is Plain and the text kind Code. The JSON, diff and grep rules decide first in both,
// so text_kind's rules are asked only when they leave the kind open, and then only the code and
// log rules (unless the call already knows the text's kind). Fails only when a pattern reports
// an engine error.
Result<std::optional<ReadKind>> read_kind(std::string_view text);

// Rule 4 on the non-blank lines: at least 3 grep hits making at least three quarters of them
// (lines stamped with a date and clock time are no hits).
Result<bool> looks_like_grep(std::span<const std::string_view> lines);

}  // namespace quobrel
