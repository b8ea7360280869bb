#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "json/value.h"

// A TOON encoder for tables: arrays of flat objects sharing one key set, written in the tabular
// form with a comma delimiter, two-space indentation and no key folding. Rows of empty objects
// use the list form ("-" per row). Quoting follows the TOON format's rules; numbers keep their
// stored source text, so nothing is rounded through a double.
namespace quobrel::toon {

// Whether a string value needs quotes in a comma-delimited document: empty, padded with spaces
// or tabs, a literal (true, false, null), numeric-looking, holding a colon, quote, backslash,
// bracket, brace, comma or control character, or starting with "-" or "#".
bool value_needs_quotes(std::string_view s);
// Whether a key or field name needs quotes: anything but [A-Za-z_][A-Za-z0-9_.]*.
bool key_needs_quotes(std::string_view key);
// Appends `s` in double quotes, escaping backslash, quote, \n, \r, \t and the other control
// characters (as \u00xx).
void append_quoted(std::string_view s, std::string& out);

// Encodes `rows` as one table: the header "[N]{f1,...}:" with the first row's member names in
// their order, then one line per row, indented by two spaces, its values in the header's order.
// An error when there are no rows, a row is not an object, holds a non-scalar, or its key set
// differs from the first row's.
Result<std::string> encode_table(std::span<const json::Value> rows);
// The same for an array value; an error for any other kind.
Result<std::string> encode_table(const json::Value& table);

}  // namespace quobrel::toon
