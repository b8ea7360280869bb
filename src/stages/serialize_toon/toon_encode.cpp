#include "stages/serialize_toon/toon_encode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "text/seeded_hash.h"

namespace quobrel::toon {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i]))
    ++i;
  return i;
}

// [+-]?\d+(\.\d+)?([eE][+-]?\d+)? over the whole text, ASCII digits.
bool numeric_like(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t end = skip_digits(s, i);
  if (end == i) return false;
  i = end;
  if (i < s.size() && s[i] == '.') {
    end = skip_digits(s, i + 1);
    if (end == i + 1) return false;
    i = end;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    end = skip_digits(s, i);
    if (end == i) return false;
    i = end;
  }
  return i == s.size();
}

// Bytes that force quotes anywhere in a value: the control characters, the colon, the quote and
// backslash, brackets, braces and the comma delimiter.
constexpr std::array<bool, 256> kQuoteTriggers = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  for (unsigned char c : std::string_view(":\"\\[]{},"))
    t[c] = true;
  return t;
}();

// Bytes that need an escape inside quotes.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

void append_key(std::string_view key, std::string& out) {
  if (key_needs_quotes(key))
    append_quoted(key, out);
  else
    out += key;
}

// A scalar as a row cell; false for arrays and objects.
bool append_cell(const json::Value& v, std::string& out) {
  switch (v.kind()) {
    case json::Kind::Null:
      out += "null";
      return true;
    case json::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return true;
    case json::Kind::Number:
      out += v.number_text();
      return true;
    case json::Kind::String: {
      const std::string& s = v.as_string();
      if (value_needs_quotes(s))
        append_quoted(s, out);
      else
        out += s;
      return true;
    }
    default:
      return false;
  }
}

Error row_error(std::size_t index, std::string_view what) {
  return Error("TOON table row " + std::to_string(index) + " " + std::string(what));
}

using ColumnIndex = std::unordered_map<std::string_view, std::size_t, SeededHash, std::equal_to<>>;

}  // namespace

bool value_needs_quotes(std::string_view s) {
  if (s.empty() || is_blank(s.front()) || is_blank(s.back())) return true;
  if (s.front() == '-' || s.front() == '#') return true;
  for (char c : s)
    if (kQuoteTriggers[static_cast<unsigned char>(c)]) return true;
  if (s == "true" || s == "false" || s == "null") return true;
  return numeric_like(s);
}

bool key_needs_quotes(std::string_view key) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (key.empty() || !letter(key.front())) return true;
  for (char c : key.substr(1))
    if (!letter(c) && !is_digit(c) && c != '.') return true;
  return false;
}

void append_quoted(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (!kEscaped[u]) continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (s[i]) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

Result<std::string> encode_table(std::span<const json::Value> rows) {
  if (rows.empty()) return Error("TOON table has no rows");
  const json::Object* first = rows.front().if_object();
  if (first == nullptr) return row_error(0, "is not an object");
  const std::vector<json::Member>& header = first->members();
  const std::size_t width = header.size();

  std::string out;
  out += '[';
  out += std::to_string(rows.size());
  out += ']';
  if (width == 0) {
    // Objects without members have no tabular form: one bare list item per row.
    out += ':';
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const json::Object* row = rows[i].if_object();
      if (row == nullptr) return row_error(i, "is not an object");
      if (!row->empty()) return row_error(i, "has members the first row lacks");
      out += "\n  -";
    }
    return out;
  }
  out += '{';
  for (std::size_t j = 0; j < width; ++j) {
    if (j > 0) out += ',';
    append_key(header[j].first, out);
  }
  out += "}:";
  const std::size_t header_end = out.size();

  // Rows whose members follow the header's order are read positionally; the others go through a
  // name index built on first need, so wide rows in another order stay linear.
  ColumnIndex columns;
  std::vector<const json::Value*> cells(width);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json::Object* row = rows[i].if_object();
    if (row == nullptr) return row_error(i, "is not an object");
    const std::vector<json::Member>& members = row->members();
    if (members.size() != width) return row_error(i, "has another key set than the first row");
    bool in_order = true;
    for (std::size_t j = 0; j < width && in_order; ++j) {
      in_order = members[j].first == header[j].first;
      cells[j] = &members[j].second;
    }
    if (!in_order) {
      if (columns.empty()) {
        columns.reserve(width);
        for (std::size_t j = 0; j < width; ++j)
          columns.emplace(header[j].first, j);
      }
      std::fill(cells.begin(), cells.end(), nullptr);
      for (const json::Member& m : members) {
        auto it = columns.find(m.first);
        if (it == columns.end() || cells[it->second] != nullptr)
          return row_error(i, "has another key set than the first row");
        cells[it->second] = &m.second;
      }
    }
    out += "\n  ";
    for (std::size_t j = 0; j < width; ++j) {
      if (j > 0) out += ',';
      if (!append_cell(*cells[j], out))
        return row_error(i, "holds an array or object in \"" + header[j].first + "\"");
    }
    // Rows of one table are alike in length: size the text from the first one, with room to
    // spare, instead of regrowing it many times over a large table.
    if (i == 0 && rows.size() > 1)
      out.reserve(out.size() + (out.size() - header_end) * (rows.size() - 1) * 5 / 4);
  }
  return out;
}

Result<std::string> encode_table(const json::Value& table) {
  const json::Array* rows = table.if_array();
  if (rows == nullptr) return Error("TOON table is not an array");
  return encode_table(std::span<const json::Value>(*rows));
}

}  // namespace quobrel::toon
