#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace quobrel {

// One editable text after cleaning.
struct NormalizedSpan {
  // The cleaned string; absent when the slot's pointer names no string.
  std::optional<std::string> text;
  // Whether the cleaned text differs from the string at the slot.
  bool changed = false;
};

// Removes terminal escape sequences (ANSI_RE) and carriage-return overwrites: of every line only
// what follows its last carriage return is kept, as a terminal would show it. A run of carriage
// returns directly before a line feed ends the line and goes with the feed ("a\r\r\n" is the
// line "a"); a carriage return at the very end of the text still overwrites ("building\r" cleans
// to the empty text). A text without ESC and CR comes back as it is. The result's text is always
// present; it fails only when the escape pattern reports an engine error.
Result<NormalizedSpan> normalize_output(std::string_view text);

}  // namespace quobrel
