#pragma once

#include <string>
#include <string_view>

namespace quobrel::text {

// Rewrites a pattern of the stage dialect into PCRE2 syntax with the same meaning under
// PCRE2_UTF | PCRE2_UCP:
//   \w \W      Unicode word characters: Alphabetic, M, Nd, Pc, Join_Control
//   \b \B      boundaries between word and non-word characters (lookarounds over \w)
//   \s \S      exactly White_Space
//   [:name:]   POSIX classes inside brackets are ASCII-only
// inside and outside bracket expressions. Escapes, \Q...\E and (?#...) comments are copied
// unchanged. \d already means \p{Nd} under UCP and is left alone. Extended mode (?x) comments
// are not recognised: a "[" or "\" inside such a comment is read as pattern syntax.
// A malformed pattern is rewritten as far as it can be; the compiler reports the fault.
struct TranslateOptions {
  // Start the body of every group and lookaround with a callout "(?C)", so the matcher can count
  // group entries: a budget on that count bounds work that spreads over many start positions,
  // which PCRE2's own limits (reset at each start position) do not.
  bool group_callouts = false;
};
std::string translate_pattern(std::string_view pattern, const TranslateOptions& options = {});

}  // namespace quobrel::text
