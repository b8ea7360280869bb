#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "stages/code/profiles.h"
#include "text/regex.h"

// Fenced code blocks in a text, as the code stages find and rewrite them.
namespace quobrel::code {

// The code-fence pattern: tag, rest of the info line, body up to the first "```" that follows.
inline constexpr std::string_view kCodeFencePattern =
    "(?s)```([A-Za-z0-9_+-]*)([ \\t][^\\r\\n]*)?\\r?\\n(.*?)```";

// The compiled code-fence pattern, compiled once per process.
const text::Regex& CODE_FENCE_RE();

// One match of the pattern; the views point into the searched text.
struct FenceMatch {
  std::size_t begin = 0;  // the opening backticks
  std::size_t end = 0;    // just past the closing backticks
  std::string_view whole;
  std::string_view tag;
  std::string_view info;  // the rest of the info line; empty when absent
  std::string_view body;
};

// The first match of the pattern starting at or after `from`, found without the pattern engine
// in linear time. The engine's leftmost-first search would scan an info line again from every
// "```" in it (quadratic on a long line of backticks and spaces) and can hit its limits on a
// large fence; this search gives exactly the matches the pattern gives, and never reads a limit
// as "no fence".
std::optional<FenceMatch> next_code_fence(std::string_view text, std::size_t from = 0);

// Calls fn(const FenceMatch&, std::size_t ordinal) for every match, left to right without
// overlap; ordinals count from 0.
void for_each_code_fence(std::string_view text,
                         const std::function<void(const FenceMatch&, std::size_t)>& fn);

// Appends "```{tag}{info}\n{body}```".
void append_rebuilt_fence(std::string& out, std::string_view tag, std::string_view info,
                          std::string_view body);

// The text with every match replaced by what fn(match, ordinal, out) appends to out; the text
// between matches is copied. Absent when the text holds no match.
std::optional<std::string> rewrite_code_fences(
    std::string_view text,
    const std::function<void(const FenceMatch&, std::size_t, std::string&)>& fn);

// The text with every fence whose tag has a profile rebuilt around the body that
// rewrite(match, ordinal, profile) gives, and every other fence copied as it is. Absent when the
// text holds no match.
std::optional<std::string> rewrite_profiled_fences(
    std::string_view text,
    const std::function<std::string(const FenceMatch&, std::size_t, const LanguageProfile&)>&
        rewrite);

}  // namespace quobrel::code
