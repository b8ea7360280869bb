#pragma once

#include <string>
#include <string_view>

namespace quobrel {

// Writes `line` followed by a line feed to standard error as one write(2), under a process-wide
// lock, so that lines of concurrent callers never interleave or split. Errors are ignored: there
// is nowhere left to report them.
void write_stderr_line(std::string_view line);

// A copy of `value` fit to interpolate into a diagnostic line: C0 controls, DEL and C1 controls
// become escapes ("\n", "\r", "\t", "\xHH", "\u{HH}") and bytes that are not UTF-8 become "\xHH",
// so that a value can neither end the line early nor carry terminal escape sequences.
std::string escape_controls(std::string_view value);

}  // namespace quobrel
