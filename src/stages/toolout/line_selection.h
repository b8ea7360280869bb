#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stages/toolout/signals.h"

// Line selection as the log, grep, plain and code condensers share it: a budget from the
// keep-count estimate, the lines select_lines keeps (and any pinned ones, and the fence lines of
// the fenced blocks they fall in), and the kept lines with omission markers when some line was
// selected away.
namespace quobrel {

// Per line, line_signal + context_overlap (as `words`, made from `lines`, holds it); nothing
// when a pattern's engine gives up.
std::optional<std::vector<double>> signal_scores(std::span<const std::string_view> lines,
                                                 const LineWords& words);

// Keeps both fence lines of every fenced block that has a kept line (a fence line included), so
// that a kept line of a block still reads inside it and the text after the block outside it.
void keep_fence_lines(std::span<const std::string_view> lines, std::vector<bool>& mask);

// The condensed text when selection drops at least one line, else nothing. `words` are made
// from `lines`. `pinned`, when given, has one entry per line; pinned lines are kept whatever
// their score. The fence lines of the blocks that kept lines fall in are kept too.
std::optional<std::string> select_away(std::span<const std::string_view> lines,
                                       const LineWords& words, std::span<const double> scores,
                                       std::uint64_t max_lines,
                                       const std::vector<bool>* pinned = nullptr);

}  // namespace quobrel
