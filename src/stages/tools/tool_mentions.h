#pragma once

#include <string_view>
#include <vector>

// Which tool names a conversation mentions as whole words.
namespace quobrel {

// For each of `names`, whether it occurs in at least one of `texts` (exact, case-sensitive) with
// no word character (Unicode Alphabetic or Numeric, or "_") right before or right after the
// occurrence. Overlapping occurrences count; an empty name is never found; equal names get the
// same answer. Each text is read once, however many names there are.
std::vector<bool> mentioned_names(const std::vector<std::string_view>& names,
                                  const std::vector<std::string_view>& texts);

}  // namespace quobrel
