#pragma once

#include <compare>
#include <string_view>

// JSON numbers as the text they were read from: a grammar test and an exact comparison by value.
namespace quobrel::json {

// Whether `s` is one JSON number and nothing else: -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?
bool is_number_text(std::string_view s);

// Orders two JSON number texts by the values they write, exactly: "1.0" and "1" and "10e-1" are
// equal, "-0" equals "0", big integers and long fractions are compared digit by digit. Exponents
// beyond 10^30 in magnitude count as 10^30 (no real table holds such a number). Text that is not
// a JSON number gives some order without failing.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b);

}  // namespace quobrel::json
