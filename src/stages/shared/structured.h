#pragma once

#include <optional>
#include <string_view>

namespace quobrel {

// Whether a text is machine-structured data (a JSON document, pasted objects, delimited rows,
// key/value listings, symbol-heavy output) rather than prose. Pure; never fails.
//
// On the text trimmed of White_Space, the first rule that holds answers yes:
//   1. it begins with "{" or "[" and parses as one JSON value;
//   2. it contains "},{" or "}, {";
//   3. it has at least 3 non-empty trimmed lines and either one of the delimiters ',', tab, '|',
//      ';' (tried alone, in that order) appears on at least 3/4 of the lines exactly as often as
//      on the line with the most of it, or at least 3/4 of the lines are key/value lines;
//   4. it has 40 or more non-whitespace characters of which at least 22 % are neither alphabetic
//      nor numeric.
bool looks_structured(std::string_view text);

// The delimiter part of rule 3 alone, on the text trimmed of White_Space: at least 3 non-empty
// trimmed lines, and one of ',', tab, '|', ';' appears on at least 3/4 of them exactly as often as
// on the line with the most of it (at least once). A delimited table (CSV, TSV, pipe table) passes;
// its rows are data, not sentences. Pure; never fails.
bool has_consistent_delimiters(std::string_view text);

// looks_structured with what its pass over the lines learnt of has_consistent_delimiters: known
// unless pasted objects ended the pass early.
struct StructuredScan {
  bool structured = false;
  std::optional<bool> consistent_delimiters;
};
StructuredScan structured_scan(std::string_view text);

}  // namespace quobrel
