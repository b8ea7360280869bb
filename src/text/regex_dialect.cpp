#include "text/regex_dialect.h"

#include <array>
#include <vector>

namespace quobrel::text {
namespace {

// Class items (usable between brackets) for the dialect's shorthands.
constexpr std::string_view kWordItems = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";
constexpr std::string_view kSpaceItem = R"(\p{White_Space})";
constexpr std::string_view kNotSpaceItem = R"(\P{White_Space})";

struct PosixClass {
  std::string_view name;
  std::string_view items;
};

// ASCII-only POSIX classes.
constexpr std::array<PosixClass, 14> kPosixClasses = {{
    {"alnum", "0-9A-Za-z"},
    {"alpha", "A-Za-z"},
    {"ascii", R"(\x00-\x7F)"},
    {"blank", R"(\t )"},
    {"cntrl", R"(\x00-\x1F\x7F)"},
    {"digit", "0-9"},
    {"graph", "!-~"},
    {"lower", "a-z"},
    {"print", " -~"},
    {"punct", R"(!-/:-@\[-`{-~)"},
    {"space", R"(\t\n\x0B\f\r )"},
    {"upper", "A-Z"},
    {"word", "0-9A-Za-z_"},
    {"xdigit", "0-9A-Fa-f"},
}};

std::string word_class() {
  return "[" + std::string(kWordItems) + "]";
}

// Copies "\Q...\E" (or to the end) starting at p[i] == '\\', p[i+1] == 'Q'.
void copy_quoted(std::string_view p, std::size_t& i, std::string& out) {
  std::size_t end = p.find("\\E", i + 2);
  std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
  out.append(p.substr(i, stop - i));
  i = stop;
}

// Copies an escape other than the rewritten shorthands starting at p[i] == '\\'.
void copy_escape(std::string_view p, std::size_t& i, std::string& out) {
  std::size_t len = 2;
  // "\cX" takes the next character literally, even "[" or "\".
  if (i + 1 < p.size() && p[i + 1] == 'c') len = 3;
  len = std::min(len, p.size() - i);
  out.append(p.substr(i, len));
  i += len;
}

// Translates the bracket expression starting at p[i] == '['; leaves i past its "]".
void translate_class(std::string_view p, std::size_t& i, std::string& out) {
  std::size_t start = i;
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && p[j] == '^') {
    negated = true;
    ++j;
  }
  std::string body;
  // Item lists whose complements belong to the class (\W, [:^alpha:], ...).
  std::vector<std::string> complements;
  if (j < p.size() && p[j] == ']') {  // a leading "]" is literal
    body += ']';
    ++j;
  }
  bool closed = false;
  while (j < p.size()) {
    char c = p[j];
    if (c == ']') {
      closed = true;
      ++j;
      break;
    }
    if (c == '\\' && j + 1 < p.size()) {
      char e = p[j + 1];
      switch (e) {
        case 'Q':
          copy_quoted(p, j, body);
          continue;
        case 'w':
          body += kWordItems;
          j += 2;
          continue;
        case 'W':
          complements.emplace_back(kWordItems);
          j += 2;
          continue;
        case 's':
          body += kSpaceItem;
          j += 2;
          continue;
        case 'S':
          body += kNotSpaceItem;
          j += 2;
          continue;
        default:
          copy_escape(p, j, body);
          continue;
      }
    }
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      std::size_t close = p.find(":]", j + 2);
      if (close != std::string_view::npos) {
        std::string_view name = p.substr(j + 2, close - (j + 2));
        bool neg = !name.empty() && name[0] == '^';
        if (neg) name.remove_prefix(1);
        const PosixClass* found = nullptr;
        for (const auto& pc : kPosixClasses) {
          if (pc.name == name) found = &pc;
        }
        if (found != nullptr) {
          if (neg) {
            complements.emplace_back(found->items);
          } else {
            body += found->items;
          }
          j = close + 2;
          continue;
        }
      }
    }
    body += c;
    ++j;
  }
  i = j;
  if (!closed) {  // unterminated: leave it for the compiler to report
    out.append(p.substr(start));
    i = p.size();
    return;
  }
  if (complements.empty()) {
    out += negated ? "[^" : "[";
    out += body;
    out += ']';
    return;
  }
  // Class set operations are not available, so spell out the union or intersection.
  out += "(?:";
  if (!negated) {
    // [body] or any complement
    bool first = true;
    if (!body.empty()) {
      out += "[" + body + "]";
      first = false;
    }
    for (const auto& items : complements) {
      if (!first) out += '|';
      out += "[^" + items + "]";
      first = false;
    }
  } else {
    // not body, and in every complemented list
    if (!body.empty()) out += "(?![" + body + "])";
    for (std::size_t k = 1; k < complements.size(); ++k)
      out += "(?=[" + complements[k] + "])";
    out += "[" + complements[0] + "]";
  }
  out += ')';
}

// Length of the opener of a group whose body may run a callout ("(", "(?:", "(?<name>", "(?=",
// "(?i:", ...) at p[i] == '('; 0 for other parenthesised constructs (flag settings, conditions,
// recursion, callouts, verbs), which are copied as they are.
std::size_t group_opener_length(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return 0;
  if (p[i + 1] == '*') return 0;
  if (p[i + 1] != '?') return 1;
  if (i + 2 >= p.size()) return 0;
  char c = p[i + 2];
  if (c == ':' || c == '>' || c == '=' || c == '!') return 3;
  // "(?|" resets numbering per top-level alternative: leave its structure alone.
  if (c == '<' && i + 3 < p.size() && (p[i + 3] == '=' || p[i + 3] == '!')) return 4;
  if (c == '<' || c == '\'' || (c == 'P' && i + 3 < p.size() && p[i + 3] == '<')) {
    char close = c == '\'' ? '\'' : '>';
    std::size_t end = p.find(close, i + 3);
    if (end == std::string_view::npos) return 0;
    for (std::size_t k = i + (c == 'P' ? 4 : 3); k < end; ++k) {
      char n = p[k];
      bool word = (n >= '0' && n <= '9') || (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z') ||
                  n == '_' || static_cast<unsigned char>(n) >= 0x80;
      if (!word) return 0;
    }
    return end + 1 - i;
  }
  // Scoped flags "(?i-s:".
  std::size_t k = i + 2;
  while (k < p.size() && ((p[k] >= 'a' && p[k] <= 'z') || (p[k] >= 'A' && p[k] <= 'Z') ||
                          p[k] == '-' || p[k] == '^')) {
    ++k;
  }
  if (k > i + 2 && k < p.size() && p[k] == ':') return k + 1 - i;
  return 0;
}

}  // namespace

std::string translate_pattern(std::string_view p, const TranslateOptions& options) {
  std::string out;
  out.reserve(p.size() + p.size() / 2);
  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      switch (p[i + 1]) {
        case 'Q':
          copy_quoted(p, i, out);
          break;
        case 'w':
          out += word_class();
          i += 2;
          break;
        case 'W':
          out += "[^" + std::string(kWordItems) + "]";
          i += 2;
          break;
        case 's':
          out += kSpaceItem;
          i += 2;
          break;
        case 'S':
          out += kNotSpaceItem;
          i += 2;
          break;
        case 'b': {
          std::string w = word_class();
          out += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
          i += 2;
          break;
        }
        case 'B': {
          std::string w = word_class();
          out += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
          i += 2;
          break;
        }
        default:
          copy_escape(p, i, out);
          break;
      }
      continue;
    }
    if (c == '[') {
      translate_class(p, i, out);
      continue;
    }
    if (c == '(' && p.substr(i, 3) == "(?#") {
      std::size_t close = p.find(')', i);
      std::size_t stop = close == std::string_view::npos ? p.size() : close + 1;
      out.append(p.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (c == '(' && p.substr(i, 3) == "(?(") {  // a condition such as (?(1) is no group
      out.append("(?(");
      i += 3;
      continue;
    }
    if (c == '(' && options.group_callouts) {
      std::size_t len = group_opener_length(p, i);
      if (len > 0) {
        out.append(p.substr(i, len));
        out += "(?C)";
        i += len;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace quobrel::text
