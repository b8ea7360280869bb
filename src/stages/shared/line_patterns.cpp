#include "stages/shared/line_patterns.h"

#include "text/unicode.h"

namespace quobrel {
namespace {

// "\d+:" at the very start of the subject; anchored, so linear.
const text::Regex& line_number_colon_re() {
  static const text::Regex re = text::Regex::must(R"(^\d+:)");
  return re;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The unanchored part of a grep hit, from `from`: the text up to the first ':' must hold one of
// A-Z a-z . / \ and the ':' must be followed by digits and a ':'. Returns the end of the path
// (the offset of that first ':').
Result<std::optional<std::size_t>> path_then_line_number(std::string_view line, std::size_t from) {
  const std::size_t colon = line.find(':', from);
  if (colon == std::string_view::npos) return std::optional<std::size_t>();
  bool has_path_char = false;
  for (std::size_t i = from; i < colon && !has_path_char; ++i) {
    const char c = line[i];
    has_path_char = is_ascii_letter(c) || c == '.' || c == '/' || c == '\\';
  }
  if (!has_path_char) return std::optional<std::size_t>();
  auto number = line_number_colon_re().is_match(line.substr(colon + 1));
  if (!number) return std::move(number).error().context("grep line test");
  if (!*number) return std::optional<std::size_t>();
  return std::optional<std::size_t>(colon);
}

// Appends a piece of the line with every White_Space run reduced to one space; no space follows a
// space the template (out from `base` on) already ends with.
void append_reduced(std::string_view piece, std::string& out, std::size_t base) {
  std::size_t pos = 0;
  while (pos < piece.size()) {
    const unsigned char byte = static_cast<unsigned char>(piece[pos]);
    const std::size_t start = pos;
    const char32_t cp = byte < 0x80 ? (++pos, char32_t{byte}) : text::decode_utf8(piece, pos);
    if (text::is_white_space(cp)) {
      if (out.size() == base || out.back() != ' ') out.push_back(' ');
    } else {
      out.append(piece.substr(start, pos - start));
    }
  }
}

// Walks the variable tokens of a line, building its template; `values` may be null.
Status build_template(std::string_view line, std::string& out, std::vector<std::string>* values) {
  const std::size_t base = out.size();
  std::size_t last = 0;
  Status walked = variable_token_re().for_each_match(line, [&](const text::Match& m) {
    append_reduced(line.substr(last, m.begin() - last), out, base);
    out += "{}";
    if (values != nullptr) values->emplace_back(m.str(line));
    last = m.end();
  });
  if (!walked) return std::move(walked).error().context("line template");
  append_reduced(line.substr(last), out, base);
  return ok_status();
}

}  // namespace

const text::Regex& failure_re() {
  static const text::Regex re = text::Regex::must(FAILURE_RE);
  return re;
}

const text::Regex& warning_re() {
  static const text::Regex re = text::Regex::must(WARNING_RE);
  return re;
}

const text::Regex& variable_token_re() {
  static const text::Regex re = text::Regex::must(VARIABLE_TOKEN_RE);
  return re;
}

const text::Regex& log_level_re() {
  static const text::Regex re = text::Regex::must(LOG_LEVEL_RE);
  return re;
}

const text::Regex& ansi_re() {
  static const text::Regex re = text::Regex::must(ANSI_RE);
  return re;
}

Result<std::optional<std::string_view>> grep_line_path(std::string_view line) {
  // The optional drive letter is tried first, as the pattern's greedy "?" does.
  if (line.size() >= 2 && is_ascii_letter(line[0]) && line[1] == ':') {
    auto end = path_then_line_number(line, 2);
    if (!end) return std::move(end).error();
    if (*end) return std::optional<std::string_view>(line.substr(0, **end));
  }
  auto end = path_then_line_number(line, 0);
  if (!end) return std::move(end).error();
  if (*end) return std::optional<std::string_view>(line.substr(0, **end));
  return std::optional<std::string_view>();
}

Result<bool> matches_grep_line(std::string_view line) {
  auto path = grep_line_path(line);
  if (!path) return std::move(path).error();
  return path->has_value();
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    std::size_t stop = end;
    if (has_feed && stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t feeds = 0;
  for (const char c : text)
    feeds += c == '\n' ? 1 : 0;
  return text.back() == '\n' ? feeds : feeds + 1;
}

Result<LineTemplate> line_template(std::string_view line) {
  LineTemplate result;
  Status built = build_template(line, result.template_, &result.values);
  if (!built) return std::move(built).error();
  return result;
}

Status append_line_template(std::string_view line, std::string& out) {
  return build_template(line, out, nullptr);
}

bool is_marker_line(std::string_view line) {
  return line.starts_with("[\u2026 ") && line.ends_with(" omitted \u2026]");
}

}  // namespace quobrel
