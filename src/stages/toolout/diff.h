#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stages/toolout/signals.h"
#include "stages/toolout/toolout.h"

// Unified diffs, with or without git's "diff --git " file lines: parsing into files and hunks,
// and condensing to the files, hunks and lines that change most.
namespace quobrel {

// Files and hunks are consecutive lines of the diff, so they are held as spans of its line list.
struct DiffHunk {
  std::string_view header;                  // the line that opened the hunk, beginning "@@"
  std::span<const std::string_view> lines;  // up to the next hunk or file
  // How many of `lines` the header's line counts cover ("@@ -1,5 +1,6 @@"): the lines after them
  // are a tool's own output, outside the hunk. All of them when the header gives no counts.
  std::size_t counted = 0;
};

struct DiffFile {
  std::span<const std::string_view> header;  // the line that opened the file, up to the first hunk
  std::span<const DiffHunk> hunks;           // in text order
  std::size_t changed_lines = 0;             // counted hunk lines beginning "+" or "-"
};

// A parsed diff: its lines (borrowing the text) and the files and hunks over them. The hunks of
// all files are one list, so a file costs no allocation of its own. Moving keeps the spans valid;
// copying would not, so it is not allowed.
struct ParsedDiff {
  std::vector<std::string_view> lines;
  std::span<const std::string_view> preamble;  // the lines before the first file
  std::vector<DiffHunk> hunks;
  std::vector<DiffFile> files;

  ParsedDiff() = default;
  ParsedDiff(ParsedDiff&&) = default;
  ParsedDiff& operator=(ParsedDiff&&) = default;
  ParsedDiff(const ParsedDiff&) = delete;
  ParsedDiff& operator=(const ParsedDiff&) = delete;
};

// Whether the text is a git diff: it begins with "diff --git " or has a line that does.
bool is_git_diff(std::string_view text);

// The files of a diff, borrowing the text. A file starts at a "diff --git " line in a git diff,
// otherwise at a "--- " line directly followed by a "+++ " line; a line longer than one byte
// that begins with "@@" opens a hunk. Lines before the first file belong to none (the preamble).
// A hunk's lines run to the next hunk or file; `counted` tells how many its header covers.
ParsedDiff parse_diff(std::string_view text);

// Keeps at most 20 files (first, last, most changed) and 10 hunks per kept file (first, last,
// best by context words and changes); in kept hunks the changed lines and, unless the changes
// are sparse in a large diff or the mode is aggressive, 3 unchanged lines on each side (only the
// counted lines of a hunk are its lines: changes, context and the sizes that decide). What is
// left out becomes omission markers under the showing header. Failure lines outside the hunks
// stay, in order, also in dropped files and hunks: before the first file (other lines there go
// without a marker), after a file's names and after a hunk's counted lines (a test runner's
// summary). Nothing when nothing was left out (or no line starts a file).
std::optional<std::string> condense_diff(const ToolOutStage& stage, std::string_view text,
                                         const ContextTerms& context_terms);

}  // namespace quobrel
