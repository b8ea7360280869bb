#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quobrel {

// One profiling line, newline included: the stage name right-aligned in 14 columns, the elapsed
// milliseconds with two decimals in 7, the token counts before (right-aligned in 6) and after
// (left-aligned in 6), and "  (reverted)" for a stage that was not applied. Independent of the
// process locale.
std::string format_profile_line(std::string_view name, double elapsed_ms,
                                std::uint64_t tokens_before, std::uint64_t tokens_after,
                                bool applied);

// Writes a whole line to standard error with one write under the process's standard-error lock,
// so lines of concurrent calls never interleave within a line.
void write_profile_line(std::string_view line);

}  // namespace quobrel
