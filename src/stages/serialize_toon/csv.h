#pragma once

#include <span>
#include <string>
#include <string_view>

// A CSV writer: comma delimiter, fields quoted with double quotes only where needed (a comma,
// double quote, carriage return or line feed inside, or white space at either end), quotes
// doubled inside quoted fields, and a line feed after every record.
namespace quobrel::csv {

bool field_needs_quotes(std::string_view field);

// Appends one record and its line feed. A record of one empty field is written as "" so that it
// does not read as a blank line.
void append_record(std::span<const std::string_view> fields, std::string& out);

}  // namespace quobrel::csv
