#include "config/toml_depth.h"

#include <vector>

namespace quobrel {

namespace {

// Moves `i` past the string that starts at doc[i] (a quote character).
void skip_string(std::string_view doc, std::size_t& i) {
  const char quote = doc[i];
  const bool basic = quote == '"';
  if (doc.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
    i += 3;
    while (i < doc.size()) {
      if (basic && doc[i] == '\\') {
        i += 2;
        continue;
      }
      if (doc[i] == quote && doc.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
        i += 3;
        // Up to two more quotes belong to the content.
        for (int extra = 0; extra < 2 && i < doc.size() && doc[i] == quote; ++extra)
          ++i;
        return;
      }
      ++i;
    }
    return;
  }
  ++i;
  while (i < doc.size() && doc[i] != '\n') {
    if (basic && doc[i] == '\\') {
      i += 2;
      continue;
    }
    if (doc[i] == quote) {
      ++i;
      return;
    }
    ++i;
  }
}

struct Container {
  bool inline_table;
  std::size_t depth;  // depth of the container itself
};

}  // namespace

bool toml_depth_within(std::string_view doc, std::size_t limit) {
  std::vector<Container> open;
  std::size_t header_depth = 0;  // depth of the current [table] header
  bool in_key = true;            // reading a key (or, at the top level, a header)
  bool in_header = false;
  bool array_header = false;
  std::size_t key_parts = 1;    // components of the key read so far
  std::size_t value_depth = 0;  // depth of the value being read

  auto key_base = [&] { return open.empty() ? header_depth : open.back().depth; };
  auto start_key = [&] {
    in_key = true;
    key_parts = 1;
  };

  std::size_t i = 0;
  while (i < doc.size()) {
    const char c = doc[i];
    if (c == '"' || c == '\'') {
      skip_string(doc, i);
      continue;
    }
    if (c == '#') {
      while (i < doc.size() && doc[i] != '\n')
        ++i;
      continue;
    }
    if (in_key) {
      if (c == '.') {
        ++key_parts;
        if (key_base() + key_parts > limit) return false;
      } else if (c == '[' && open.empty() && !in_header) {
        in_header = true;
        header_depth = 0;
        key_parts = 1;
        array_header = doc.substr(i, 2) == "[[";
        if (array_header) ++i;
      } else if (c == ']' && in_header) {
        in_header = false;
        // An array of tables puts its table one level below the array.
        header_depth = key_parts + (array_header ? 1 : 0);
        if (header_depth > limit) return false;
        if (doc.substr(i, 2) == "]]") ++i;
      } else if (c == '=') {
        value_depth = key_base() + key_parts;
        if (value_depth > limit) return false;
        in_key = false;
      } else if (c == '\n' && open.empty()) {
        start_key();
      } else if (c == '}' && !open.empty()) {
        // An empty inline table, or one closed after a trailing separator.
        open.pop_back();
        in_key = false;
      }
      ++i;
      continue;
    }
    switch (c) {
      case '[':
      case '{': {
        const bool inline_table = c == '{';
        const std::size_t depth =
            open.empty() || open.back().inline_table ? value_depth : open.back().depth + 1;
        if (depth + 1 > limit) return false;
        open.push_back({inline_table, depth});
        if (inline_table) start_key();
        break;
      }
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        break;
      case ',':
        if (!open.empty() && open.back().inline_table) start_key();
        break;
      case '\n':
        if (open.empty()) start_key();
        break;
      default:
        break;
    }
    ++i;
  }
  return true;
}

}  // namespace quobrel
