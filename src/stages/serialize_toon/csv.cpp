#include "stages/serialize_toon/csv.h"

#include "text/unicode.h"

namespace quobrel::csv {

bool field_needs_quotes(std::string_view field) {
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Many readers trim unquoted fields; quotes keep the white space part of the value.
  return !field.empty() && text::trim(field).size() != field.size();
}

void append_record(std::span<const std::string_view> fields, std::string& out) {
  if (fields.size() == 1 && fields.front().empty()) {
    out += "\"\"\n";
    return;
  }
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out += ',';
    first = false;
    if (!field_needs_quotes(field)) {
      out += field;
      continue;
    }
    out += '"';
    for (char c : field) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

}  // namespace quobrel::csv
