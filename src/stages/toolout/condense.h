#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stages/toolout/signals.h"
#include "stages/toolout/toolout.h"

// The condensers of logs, grep results, plain texts and source code. Each receives a cleaned text
// of at least `min_lines` lines whose shape is not a repeat, and returns its new text, or nothing
// to leave the text as cleaning left it. They never fail: a pattern's engine error also gives
// nothing.
namespace quobrel {

std::optional<std::string> condense_log(const ToolOutStage& stage, std::string_view text,
                                        const ContextTerms& context_terms);
std::optional<std::string> condense_grep(const ToolOutStage& stage, std::string_view text,
                                         const ContextTerms& context_terms);
std::optional<std::string> condense_plain(const ToolOutStage& stage, std::string_view text,
                                          const ContextTerms& context_terms);
// Source code is never folded: a fold line would stand in for lines of other places and move
// them. A generated file is elided as a plain one is; otherwise code of more than `max_lines`
// lines is line-selected, its kept lines verbatim and in order, every gap marked.
std::optional<std::string> condense_code(const ToolOutStage& stage, std::string_view text,
                                         const ContextTerms& context_terms);

}  // namespace quobrel
