#pragma once

#include <cstddef>
#include <string_view>

#include "error.h"
#include "json/value.h"

namespace quobrel::json {

// Nesting deeper than this many arrays and objects is refused.
inline constexpr std::size_t kMaxParseDepth = 128;

// What parse does with an object that gives one member name more than once.
enum class RepeatedNames {
  KeepLast,  // the later value replaces the earlier one, in the earlier's place
  Reject,    // the parse fails: "repeated member name at line L column C"
};

// Parses exactly one JSON value (RFC 8259, strict).
//
// - Only space, tab, line feed and carriage return may surround the value; a byte-order mark is
//   an error. The whole text must be UTF-8; strings must hold valid UTF-8 and no raw U+0000 to
//   U+001F.
// - Numbers keep their source text exactly ("1.0", "1E+2", "-0" stay as written).
// - A member name given twice: as `repeated` says. With Reject the position is that of the first
//   repeating name's opening quote (in the innermost object that closes first).
// - More than kMaxParseDepth nested arrays/objects is an error.
//
// Error messages read "<what> at line L column C": lines are separated by line feeds, both numbers
// are 1-based and the column counts bytes. The position is that of the offending byte (for an
// escape, its backslash; for invalid UTF-8, the sequence's first byte) or, for a premature end,
// one past the last byte.
Result<Value> parse(std::string_view text, RepeatedNames repeated = RepeatedNames::KeepLast);

}  // namespace quobrel::json
