#include "stages/shared/text_kind.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "json/validate.h"
#include "request/text_memo.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/structured.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

// Whether at least `need` of the lines match: counts until the answer is certain either way, so a
// clear log or a clear non-log stops early. Fails with an engine error met before then.
Result<bool> at_least_matching(std::span<const std::string_view> lines, std::size_t need,
                               Result<bool> (*matches)(std::string_view)) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (count >= need) return true;
    if (count + (lines.size() - i) < need) return false;
    auto found = matches(lines[i]);
    if (!found) return std::move(found).error();
    count += *found ? 1 : 0;
  }
  return count >= need;
}

// ---- The code rule ------------------------------------------------------------------------------
//
// Each sampled line is judged by its shape alone: a code line (a statement, declaration,
// directive or block edge), a text line (a sentence, a list item, a log, test or diagnostic
// line), or neither (comments, fragments, lines either could hold). Block comments, docstrings
// and Markdown fences are followed so that what they hold does not count; a fence line is text.

enum class LineShape : std::uint8_t { Neither, Code, Text, Comment };

constexpr std::size_t kCodeSampleLines = 200;
constexpr std::size_t kCodeSampleBytes = 64 * 1024;
// After this many judged lines, a sample whose lines are at least 85 % one way decides.
constexpr std::size_t kCodeClearLines = 64;
constexpr std::size_t kLineHead = 400;

bool is_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_word_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '_';
}

std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && text::is_ascii_white_space(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && text::is_ascii_white_space(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// The leading run of letters, digits and underscores.
std::string_view first_word(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && is_word_char(t[n]))
    ++n;
  return t.substr(0, n);
}

bool is_one_of(std::string_view word, std::span<const std::string_view> list) {
  for (const std::string_view w : list)
    if (w == word) return true;
  return false;
}

// Lower-case words that begin statements and declarations in the usual languages.
constexpr std::string_view kKeywords[] = {"abstract",   "alias",     "and",      "as",
                                          "assert",     "async",     "auto",     "await",
                                          "begin",      "bool",      "break",    "case",
                                          "catch",      "char",      "class",    "const",
                                          "constexpr",  "continue",  "def",      "default",
                                          "defer",      "del",       "delete",   "do",
                                          "done",       "double",    "elif",     "else",
                                          "elsif",      "end",       "ensure",   "enum",
                                          "esac",       "except",    "explicit", "export",
                                          "extends",    "extern",    "fi",       "final",
                                          "finally",    "float",     "fn",       "for",
                                          "foreach",    "friend",    "from",     "fun",
                                          "func",       "function",  "global",   "go",
                                          "goto",       "guard",     "if",       "impl",
                                          "implements", "import",    "include",  "inline",
                                          "int",        "interface", "internal", "lambda",
                                          "let",        "local",     "long",     "loop",
                                          "match",      "mod",       "module",   "mut",
                                          "my",         "namespace", "new",      "nonlocal",
                                          "not",        "operator",  "or",       "override",
                                          "package",    "pass",      "print",    "private",
                                          "protected",  "pub",       "public",   "raise",
                                          "readonly",   "register",  "require",  "require_relative",
                                          "rescue",     "return",    "sealed",   "self",
                                          "short",      "signed",    "static",   "struct",
                                          "sub",        "super",     "switch",   "template",
                                          "then",       "this",      "throw",    "trait",
                                          "try",        "type",      "typedef",  "typename",
                                          "union",      "unless",    "unsafe",   "unsigned",
                                          "until",      "use",       "using",    "val",
                                          "var",        "virtual",   "void",     "volatile",
                                          "when",       "while",     "with",     "yield"};
static_assert(std::ranges::is_sorted(kKeywords));

// Words that open a block when a line ends in ':' (Python, and labels of C-like switches).
constexpr std::string_view kColonOpeners[] = {"def",    "class",   "if",        "elif",   "else",
                                              "for",    "while",   "try",       "except", "finally",
                                              "with",   "async",   "match",     "case",   "default",
                                              "public", "private", "protected", "lambda", "struct"};

// Counts of a line's bytes by class, and its space-separated tokens.
struct LineStats {
  std::size_t letters = 0;  // ASCII letters and bytes beyond ASCII
  std::size_t spaces = 0;
  std::size_t tokens = 0;
};

LineStats line_stats(std::string_view t) {
  // Without branches: blanks and letters alternate too irregularly in prose to be predicted.
  std::size_t letters = 0;
  std::size_t spaces = 0;
  std::size_t tokens = 0;
  bool in_token = false;
  for (const char c : t) {
    const auto byte = static_cast<unsigned char>(c);
    const bool blank = c == ' ' || c == '\t';
    const bool letter = static_cast<unsigned char>((byte | 0x20) - 'a') < 26 || byte >= 0x80;
    spaces += blank;
    tokens += !blank && !in_token;
    letters += !blank && letter;
    in_token = !blank;
  }
  return LineStats{letters, spaces, tokens};
}

// Whether `what` stands in t right after the byte `before` (t.find(before + what) != npos),
// looked for by what's first byte, which is rarer than a blank or a line feed in the texts this
// reads.
bool holds_after(std::string_view t, char before, std::string_view what) {
  for (std::size_t q = t.find(what.front(), 1); q != std::string_view::npos;
       q = t.find(what.front(), q + 1)) {
    if (t[q - 1] == before && t.substr(q).starts_with(what)) return true;
  }
  return false;
}

// Words and spaces with little else: a sentence or a piece of one.
bool reads_as_sentence(std::string_view t, const LineStats& s) {
  return s.tokens >= 4 && 100 * (s.letters + s.spaces) >= 85 * t.size() &&
         !holds_after(t, ' ', "= ");
}

// The line without a comment that follows code on it ("x = 1;  // why", "int n;  /* why */",
// "y = 2  # why").
std::string_view strip_trailing_comment(std::string_view t) {
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    // The rare byte first, so that blanks do not decide a branch at every byte.
    if (t[i] != '/' && t[i] != '#') continue;
    if (t[i - 1] != ' ' && t[i - 1] != '\t') continue;
    if ((t[i] == '/' && (t[i + 1] == '/' || (t[i + 1] == '*' && t.ends_with("*/")))) ||
        (t[i] == '#' && i >= 2 && (t[i - 2] == ' ' || t[i - 1] == '\t') && t[i + 1] == ' ')) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return t;
  const std::string_view code = ascii_trim(t.substr(0, at));
  return code.empty() ? t : code;
}

// Whether the token around t[i] (up to blanks) is a path or address: it holds a '/'.
bool in_path(std::string_view t, std::size_t i) {
  std::size_t begin = i;
  while (begin > 0 && t[begin - 1] != ' ')
    --begin;
  std::size_t end = i;
  while (end < t.size() && t[end] != ' ')
    ++end;
  return t.substr(begin, end - begin).find('/') != std::string_view::npos;
}

// Whether the letters around t[i] form a camelCase name: a run of letters only (digits would
// make it an encoded value) that begins in lower case after a non-alphanumeric byte.
bool is_camel_word(std::string_view t, std::size_t i) {
  std::size_t begin = i;
  while (begin > 0 && is_alpha(t[begin - 1]))
    --begin;
  if (begin > 0 && is_digit(t[begin - 1])) return false;
  if (!is_lower(t[begin]) || i - begin < 2) return false;
  std::size_t end = i;
  while (end < t.size() && is_alpha(t[end]))
    ++end;
  return end == t.size() || !is_digit(t[end]);
}

// Something only code writes: a call or index right after a name, member access by '->' or
// '::', or a two-character operator; with `names`, also an identifier joined by '_' or written in
// camelCase.
bool has_code_token(std::string_view t, bool names = true) {
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char a = t[i - 1];
    const char b = t[i];
    if (is_word_char(a) && (b == '(' || b == '[')) {
      // "ls(1)", "printf(3p)" and "file(s)" are how prose names man pages and plurals.
      const std::size_t close = t.find(')', i);
      const std::string_view inner =
          close == std::string_view::npos ? std::string_view() : t.substr(i + 1, close - i - 1);
      std::size_t name = i - 1;
      while (name > 0 && is_word_char(t[name - 1]))
        --name;
      const bool member = name > 0 && t[name - 1] == '.';
      const bool man_or_plural =
          b == '(' && !inner.empty() && inner.size() <= 3 && !member &&
          ((inner[0] >= '1' && inner[0] <= '9') || inner == "s" || inner == "es");
      if (!man_or_plural) return true;
      continue;
    }
    if (names && b == '_' && is_alpha(a) && i + 1 < t.size() && is_alpha(t[i + 1]) &&
        !in_path(t, i))
      return true;
    if (names && is_lower(a) && is_upper(b) && i + 1 < t.size() && is_lower(t[i + 1]) &&
        is_camel_word(t, i))
      return true;
    // The operators "->", "::", ":=", "==", "=>", "!=", "&&", "||" and "+=".
    switch (a) {
      case '-':
        if (b == '>') return true;
        break;
      case ':':
        if (b == ':' || b == '=') return true;
        break;
      case '=':
        if (b == '=' || b == '>') return true;
        break;
      case '!':
      case '+':
        if (b == '=') return true;
        break;
      case '&':
      case '|':
        if (b == a) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// "name = value" (with an optional declaring word), "=" not part of "==".
bool is_assignment(std::string_view t) {
  std::size_t i = 0;
  const std::string_view w = first_word(t);
  static constexpr std::array<std::string_view, 9> kDeclare = {
      "let", "var", "const", "val", "my", "local", "auto", "export", "static"};
  if (is_one_of(w, kDeclare) && w.size() < t.size() && t[w.size()] == ' ') i = w.size() + 1;
  const std::size_t lhs = i;
  while (i < t.size() && (is_word_char(t[i]) || t[i] == '.' || t[i] == '$' || t[i] == '@' ||
                          t[i] == '[' || t[i] == ']' || t[i] == '"' || t[i] == '\'' ||
                          t[i] == '*' || t[i] == '>' || t[i] == '-' || t[i] == ':' || t[i] == '&'))
    ++i;
  if (i == lhs) return false;
  const bool spaced = i < t.size() && t[i] == ' ';
  while (i < t.size() && t[i] == ' ')
    ++i;
  std::size_t op = i;
  while (op < t.size() && op - i < 3 &&
         std::string_view("+-*/%|&^<>:?!").find(t[op]) != std::string_view::npos)
    ++op;
  if (op >= t.size() || t[op] != '=' || (op + 1 < t.size() && t[op + 1] == '=')) return false;
  if (op > i && (t[op - 1] == '!' || t[op - 1] == '<' || t[op - 1] == '>') && op - i == 1)
    return false;  // "!=", "<=", ">="
  std::string_view value = ascii_trim(t.substr(op + 1));
  if (value.empty()) return spaced;
  // A value with code punctuation, or one bare token on a spaced assignment; a value of words
  // ("name = My App") is a setting.
  if (value.find_first_of("()[]{}\"'$;") != std::string_view::npos) return true;
  return spaced && value.find(' ') == std::string_view::npos;
}

// A line of a log, a test run, a compiler diagnostic or a stack trace.
bool is_log_shaped(std::string_view t) {
  if (t.starts_with("File \"") && t.find("\", line ") != std::string_view::npos) return true;
  if (t.starts_with("at ") && t.back() == ')') return true;
  if (t.starts_with("Caused by: ") || t.starts_with("Traceback (")) return true;
  if (t.starts_with("... ") && t.ends_with(" more")) return true;
  // A source excerpt under a diagnostic: "12 |", "LL |", "|", and the caret line beneath.
  std::size_t i = 0;
  while (i < t.size() && (is_digit(t[i]) || t[i] == 'L'))
    ++i;
  std::size_t j = i;
  while (j < t.size() && t[j] == ' ')
    ++j;
  if (j < t.size() && t[j] == '|' && (j + 1 == t.size() || t[j + 1] == ' ')) return true;
  if (t.find('^') != std::string_view::npos &&
      t.find_first_not_of(" ^~-|+_") == std::string_view::npos)
    return true;
  // "[ RUN      ] name", "[12/40] Building", "[INFO] text".
  if (t.front() == '[') {
    const std::size_t close = t.find(']');
    if (close != std::string_view::npos && close < 40 && close + 2 < t.size() &&
        t[close + 1] == ' ' && (is_alpha(t[close + 2]) || t[close + 2] == '/'))
      return true;
  }
  // A timestamp first: "2024-01-31", "12:34:56".
  if (t.size() >= 10 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) &&
      t[4] == '-' && is_digit(t[5]) && is_digit(t[6]) && t[7] == '-')
    return true;
  if (t.size() >= 8 && is_digit(t[0]) && is_digit(t[1]) && t[2] == ':' && is_digit(t[3]) &&
      is_digit(t[4]) && t[5] == ':')
    return true;
  // "path:12:" or "path:12:3:", a diagnostic's place.
  const std::size_t colon = t.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < t.size() &&
      is_digit(t[colon + 1]) && t.substr(0, colon).find(' ') == std::string_view::npos) {
    std::size_t k = colon + 1;
    while (k < t.size() && is_digit(t[k]))
      ++k;
    if (k < t.size() && (t[k] == ':' || t[k] == ',')) {
      const std::string_view path = t.substr(0, colon);
      if (path.find('.') != std::string_view::npos || path.find('/') != std::string_view::npos)
        return true;
    }
  }
  // A level word leading a message: "error: ...", "warning[E12]: ...", "ERROR something".
  const std::string_view w = first_word(t);
  if (!w.empty() && w.size() < t.size() && w.size() + 1 < t.size()) {
    std::array<char, 12> lower{};
    if (w.size() < lower.size()) {
      for (std::size_t k = 0; k < w.size(); ++k)
        lower[k] = static_cast<char>(is_upper(w[k]) ? w[k] + 32 : w[k]);
      const std::string_view lw(lower.data(), w.size());
      static constexpr std::array<std::string_view, 14> kLevels = {
          "error", "warning", "warn",   "info",  "debug", "note",     "fatal",
          "trace", "fail",    "failed", "panic", "help",  "critical", "notice"};
      if (is_one_of(lw, kLevels)) {
        const char next = t[w.size()];
        const bool upper = is_upper(w[0]) && is_upper(w.back());
        if (next == ':' || next == '[' || (upper && next == ' ')) return true;
      }
    }
  }
  // "test_x (module.Case) ... ok"
  if (holds_after(t, ' ', "... ") && t.back() != ';' && t.back() != '{') return true;
  return false;
}

// A row of delimited data: commas that no blank follows, or tabs between fields.
bool is_table_row(std::string_view t) {
  std::size_t commas = 0;
  std::size_t tabs = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\t') ++tabs;
    if (t[i] != ',') continue;
    if (i + 1 < t.size() && t[i + 1] == ' ') return false;
    ++commas;
  }
  if (tabs >= 2) return true;
  return commas >= 2 && t.find('(') == std::string_view::npos;
}

// The first line of a manual page rendered as text: "NAME(1)  Title  NAME(1)", the first name
// possibly cut short when the title is long.
bool is_man_header(std::string_view t) {
  const std::size_t open = t.find('(');
  const std::size_t last = t.rfind('(');
  if (open == std::string_view::npos || open == 0 || last == open || t.back() != ')' ||
      t.size() - last > 7 || !is_digit(t[last + 1]) || last < open)
    return false;
  const std::string_view name = t.substr(0, open);
  return name.find(' ') == std::string_view::npos && last >= name.size() &&
         t.substr(last - name.size(), name.size()) == name;
}

// Whether a Python string delimiter opens a block that this line does not close.
std::string_view opens_docstring(std::string_view t) {
  for (const std::string_view q : {std::string_view("\"\"\""), std::string_view("'''")}) {
    const std::size_t open = t.find(q);
    if (open == std::string_view::npos) continue;
    if (t.find(q, open + 3) == std::string_view::npos) return q;
    return {};
  }
  return {};
}

LineShape judge_line(std::string_view line) {
  // A long line is judged on its head and its last byte, which tell its shape well enough, so
  // that no line costs more than a short one.
  const bool long_line = line.size() > kLineHead;
  std::string_view t = long_line ? line.substr(0, kLineHead) : line;
  const char first = t.front();
  // Comments are neither: they hold prose in code and code in prose.
  if (t.starts_with("//") || t.starts_with("/*") || t.starts_with("*/") ||
      (first == '#' && (t.size() == 1 || t[1] == ' ' || t[1] == '#' || t[1] == '!')))
    return t.starts_with("#!/") ? LineShape::Code : LineShape::Comment;
  if (first == '#') {
    static constexpr std::array<std::string_view, 12> kDirectives = {
        "include", "define", "if",    "ifdef",  "ifndef", "endif",
        "else",    "elif",   "undef", "pragma", "import", "error"};
    if (is_one_of(first_word(t.substr(1)), kDirectives)) return LineShape::Code;
  }
  if (is_log_shaped(t)) return LineShape::Text;
  if (!long_line) t = strip_trailing_comment(t);
  const std::string_view tail = long_line ? line : t;
  const char last = tail.back();
  const LineStats stats = line_stats(t);
  const bool sentence = reads_as_sentence(t, stats);
  // Block edges and statement ends.
  if (t.find_first_not_of("{}()[];,. ") == std::string_view::npos) return LineShape::Code;
  if (first == '}' || last == '{' || last == '}' || last == '(' || last == '[' || last == '\\')
    return LineShape::Code;
  if (last == ';' && !(sentence && !has_code_token(t))) return LineShape::Code;
  if (is_table_row(t)) return LineShape::Text;
  const std::string_view w = first_word(t);
  const bool keyword = w.size() >= 2 && w.size() <= 16 && is_lower(w[0]) &&
                       (w.size() == t.size() || t[w.size()] == ' ' || t[w.size()] == '(' ||
                        t[w.size()] == ':' || t[w.size()] == ';') &&
                       std::ranges::binary_search(kKeywords, w);
  if (last == ':' && t.size() > 1) {
    if (keyword && is_one_of(w, kColonOpeners)) return LineShape::Code;
    if (tail.ends_with("):") && has_code_token(t)) return LineShape::Code;
  }
  if (t.find('@') == 0 && t.size() > 1 && is_alpha(t[1]) && stats.tokens <= 3)
    return LineShape::Code;  // a decorator or annotation
  if (t.starts_with("<?php")) return LineShape::Code;
  // Markdown and plain-text structure.
  if ((first == '-' || first == '*' || first == '+' || first == '>') && t.size() > 2 && t[1] == ' ')
    return LineShape::Text;
  if (is_digit(first)) {
    std::size_t k = 0;
    while (k < t.size() && is_digit(t[k]))
      ++k;
    if (k + 1 < t.size() && (t[k] == '.' || t[k] == ')') && t[k + 1] == ' ') return LineShape::Text;
  }
  if (first == '$' && t.size() > 1 && t[1] == ' ') return LineShape::Text;  // a shell prompt
  if (sentence && !(keyword && has_code_token(t))) return LineShape::Text;
  if (last == '.' && stats.tokens >= 2) return LineShape::Text;
  if (keyword) return LineShape::Code;
  if (is_assignment(t)) return LineShape::Code;
  if ((last == ',' || last == ')' || last == ']' || last == ':' || last == '"' || last == '\'' ||
       last == '`') &&
      has_code_token(t))
    return LineShape::Code;
  // A line ending in a word needs more than a name to be code: a call, an index, an operator.
  if (is_word_char(last) && has_code_token(t, false)) return LineShape::Code;
  return LineShape::Neither;
}
}  // namespace

std::string_view text_kind_name(TextKind kind) {
  switch (kind) {
    case TextKind::Json:
      return "json";
    case TextKind::Diff:
      return "diff";
    case TextKind::Code:
      return "code";
    case TextKind::Log:
      return "log";
    case TextKind::Structured:
      return "structured";
    case TextKind::Prose:
      return "prose";
  }
  return "prose";
}

bool is_json_document(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return false;
  return json::is_valid(t);
}

bool looks_like_diff(std::string_view text) {
  std::size_t skip = 0;
  while (skip < text.size() && text::is_ascii_white_space(static_cast<unsigned char>(text[skip])))
    ++skip;
  const std::string_view t = text::trim_start(text.substr(skip));
  if (t.starts_with("diff --git ")) return true;
  const bool hunk = t.starts_with("@@ ") || holds_after(t, '\n', "@@ ");
  if (!hunk) return false;
  return t.starts_with("--- ") || holds_after(t, '\n', "--- ") || holds_after(t, '\n', "+++ ");
}

CodeEvidence code_evidence(std::string_view text) {
  CodeEvidence evidence;
  std::size_t judged = 0;  // lines outside comments: the sample's measure
  std::size_t start = 0;
  std::string_view closer;  // the end of the block comment or docstring we are in
  bool in_fence = false;
  bool first = true;
  while (start < text.size() && judged < kCodeSampleLines && start < kCodeSampleBytes) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view t = ascii_trim(text.substr(start, end - start));
    start = end + 1;
    evidence.bytes = std::min(start, text.size());
    if (t.empty()) continue;
    if (first && is_man_header(t)) {
      evidence.manual = true;
      break;
    }
    first = false;
    if (t.starts_with("```") || t.starts_with("~~~")) {
      in_fence = !in_fence;
      ++evidence.text;
      ++judged;
      continue;
    }
    if (in_fence) continue;
    if (!closer.empty()) {
      ++evidence.comment;
      if (t.find(closer) != std::string_view::npos) closer = {};
      continue;
    }
    if (t.starts_with("/*") && t.find("*/", 2) == std::string_view::npos) {
      closer = "*/";
      ++evidence.comment;
      continue;
    }
    if (t.starts_with("=begin")) {  // Ruby's block comment
      closer = "=end";
      ++evidence.comment;
      continue;
    }
    if (t.starts_with("=head") || t.starts_with("=pod") || t.starts_with("=item") ||
        t.starts_with("=over")) {  // Perl's documentation
      closer = "=cut";
      ++evidence.comment;
      continue;
    }
    if (const std::string_view q = opens_docstring(t); !q.empty()) {
      closer = q;
      // A docstring's first line is a comment; "x = '''" is code.
      ++(t.starts_with(q) ? evidence.comment : evidence.code);
      continue;
    }
    const LineShape shape = judge_line(t);
    judged += shape == LineShape::Comment ? 0 : 1;
    switch (shape) {
      case LineShape::Code:
        ++evidence.code;
        break;
      case LineShape::Text:
        ++evidence.text;
        break;
      case LineShape::Comment:
        ++evidence.comment;
        break;
      case LineShape::Neither:
        ++evidence.neither;
        break;
    }
    // A sample that leaves no doubt ends early.
    if (judged >= kCodeClearLines && judged % 16 == 0) {
      const std::size_t decided = evidence.code + evidence.text;
      if (2 * decided >= judged &&
          (100 * evidence.code >= 85 * decided || 100 * evidence.text >= 85 * decided))
        break;
    }
  }
  return evidence;
}

bool looks_like_code(std::string_view text) {
  const CodeEvidence e = code_evidence(text);
  if (e.manual) return false;
  // Nothing but comments: a licence header or a module of documentation.
  if (e.code == 0 && e.text == 0) return e.comment >= 2 && e.neither <= e.comment;
  // One long statement (a minified bundle, a table literal), or one statement under its comments
  // (a package clause, an import), with no text beside it.
  if (e.code == 1 && e.text == 0) return e.bytes >= 400 || e.comment >= 2;
  return e.code >= 2 && 100 * e.code >= 50 * (e.code + e.text);
}

Result<bool> looks_like_log_lines(std::span<const std::string_view> lines) {
  const std::size_t n = lines.size();
  if (n < 8) return false;
  // 100 * l >= 30 * n, and e >= 2 with 10 * e >= n, as least counts.
  auto level = at_least_matching(lines, (30 * n + 99) / 100, &has_log_level);
  if (!level || *level) return level;
  return at_least_matching(lines, std::max<std::size_t>(2, (n + 9) / 10), &has_failure);
}

namespace {

// One of the two counts of the log rule over a text's non-blank lines, taken as they come: it
// stops reading once certain either way and keeps an engine error met before then.
struct LineCount {
  explicit LineCount(std::size_t need) : need(need) {}

  std::size_t need;
  std::size_t count = 0;
  Result<bool> answer = false;
  bool done = false;

  // Takes line `i` of `n`, unless the answer is already certain; matches() tests the line.
  template <class Matches>
  void take(std::size_t i, std::size_t n, Matches&& matches) {
    if (done) return;
    if (count >= need || count + (n - i) < need) {
      answer = count >= need;
      done = true;
      return;
    }
    Result<bool> found = matches();
    if (!found) {
      answer = std::move(found);
      done = true;
      return;
    }
    count += *found ? 1 : 0;
  }

  Result<bool> result() && {
    if (done) return std::move(answer);
    return count >= need;
  }
};

}  // namespace

Result<bool> looks_like_log(std::string_view text) {
  std::size_t n = 0;
  for_each_non_blank_line(text, [&](std::string_view) {
    ++n;
    return true;
  });
  return looks_like_log(text, n);
}

Result<bool> looks_like_log(std::string_view text, std::size_t n) {
  if (n < 8) return false;
  // As looks_like_log_lines counts them, both counts in one reading of the lines: the level count
  // decides unless it is false, and then the failure count does.
  LineCount level((30 * n + 99) / 100);
  LineCount failure(std::max<std::size_t>(2, (n + 9) / 10));
  std::size_t i = 0;
  for_each_non_blank_line(text, [&](std::string_view line) {
    // Most lines are read once for both words without the engine; the others by the patterns.
    std::optional<std::optional<LogSignals>> signals;
    const auto quick = [&]() -> const std::optional<LogSignals>& {
      if (!signals) signals.emplace(quick_log_signals(line));
      return *signals;
    };
    level.take(i, n, [&]() -> Result<bool> {
      if (const std::optional<LogSignals>& q = quick()) return q->level;
      return has_log_level(line);
    });
    if (level.done && (!level.answer || *level.answer)) return false;
    failure.take(i, n, [&]() -> Result<bool> {
      if (const std::optional<LogSignals>& q = quick()) return q->failure;
      return has_failure(line);
    });
    ++i;
    return !(level.done && failure.done);
  });
  Result<bool> by_level = std::move(level).result();
  if (!by_level || *by_level) return by_level;
  return std::move(failure).result();
}

namespace {

// What the memo keeps of a text: its kind (kNoKind while not taken) in the low bits, and the
// answers of single rules that stages asked without taking the kind. A kind alone, as an older
// memo entry holds it, is a valid record.
using Fact = TextMemo::Fact;
constexpr Fact kKindBits = 7;
constexpr Fact kNoKind = 7;
constexpr Fact kCodeKnown = 1 << 3;
constexpr Fact kCode = 1 << 4;
constexpr Fact kLogKnown = 1 << 5;
constexpr Fact kLog = 1 << 6;  // the log rule answers Log (an engine error included)
constexpr Fact kStructuredKnown = 1 << 7;
constexpr Fact kStructured = 1 << 8;
constexpr Fact kDelimitersKnown = 1 << 9;
constexpr Fact kDelimiters = 1 << 10;

std::optional<TextKind> kind_of(Fact f) {
  const Fact kind = f & kKindBits;
  if (kind > static_cast<Fact>(TextKind::Prose)) return std::nullopt;
  return static_cast<TextKind>(kind);
}

Fact answer(Fact known, Fact value, bool yes) {
  return known | (yes ? value : 0);
}

// A rule's answer from the record: its own bit, or what the kind implies. The kinds are taken in
// rule order, so a kind after a rule's own says that rule failed; Json implies looks_structured
// (whose last rule is the same JSON test).
std::optional<bool> code_of(Fact f) {
  if (f & kCodeKnown) return (f & kCode) != 0;
  const std::optional<TextKind> kind = kind_of(f);
  if (!kind || *kind == TextKind::Json || *kind == TextKind::Diff) return std::nullopt;
  return *kind == TextKind::Code;
}

std::optional<bool> log_of(Fact f) {
  if (f & kLogKnown) return (f & kLog) != 0;
  const std::optional<TextKind> kind = kind_of(f);
  if (!kind || *kind == TextKind::Json || *kind == TextKind::Diff || *kind == TextKind::Code)
    return std::nullopt;
  return *kind == TextKind::Log;
}

std::optional<bool> structured_of(Fact f) {
  if (f & kStructuredKnown) return (f & kStructured) != 0;
  const std::optional<TextKind> kind = kind_of(f);
  if (kind == TextKind::Json || kind == TextKind::Structured) return true;
  if (kind == TextKind::Prose) return false;
  return std::nullopt;
}

std::optional<bool> delimiters_of(Fact f) {
  if (f & kDelimitersKnown) return (f & kDelimiters) != 0;
  return std::nullopt;
}

Fact structured_facts(const StructuredScan& scan) {
  Fact out = answer(kStructuredKnown, kStructured, scan.structured);
  if (scan.consistent_delimiters)
    out |= answer(kDelimitersKnown, kDelimiters, *scan.consistent_delimiters);
  return out;
}

// The kind, from the rules' answers the record holds and the others worked out; `f` gains what
// was learnt.
TextKind classify(std::string_view text, Fact& f) {
  if (is_json_document(text)) return TextKind::Json;
  if (looks_like_diff(text)) return TextKind::Diff;
  std::optional<bool> code = code_of(f);
  if (!code) {
    code = looks_like_code(text);
    f |= answer(kCodeKnown, kCode, *code);
  }
  if (*code) return TextKind::Code;
  std::optional<bool> log = log_of(f);
  if (!log) {
    auto is_log = looks_like_log(text);
    log = !is_log || *is_log;
    f |= answer(kLogKnown, kLog, *log);
  }
  if (*log) return TextKind::Log;
  std::optional<bool> structured = structured_of(f);
  if (!structured) {
    const StructuredScan scan = structured_scan(text);
    structured = scan.structured;
    f |= structured_facts(scan);
  }
  return *structured ? TextKind::Structured : TextKind::Prose;
}

// Shorter texts are classified again rather than remembered: hashing them costs about as much.
constexpr std::size_t kMemoFrom = 256;

}  // namespace

TextKindQuery::TextKindQuery(std::string_view text) : text_(text) {
  if (text.size() < kMemoFrom) return;
  if (TextMemo* memo = TextMemo::current()) place_.emplace(memo->place(text));
}

TextMemo::Fact TextKindQuery::facts() {
  if (!facts_) {
    std::optional<Fact> found = place_ ? place_->find() : std::nullopt;
    facts_ = found ? *found : kNoKind;
  }
  return *facts_;
}

void TextKindQuery::learn(TextMemo::Fact facts) {
  const Fact before = this->facts();
  const Fact after = (before & ~kKindBits) | facts;
  if (after == before) return;
  facts_ = after;
  if (place_) place_->insert(after);
}

std::optional<TextKind> TextKindQuery::known() {
  return kind_of(facts());
}

TextKind TextKindQuery::kind() {
  if (const std::optional<TextKind> known = kind_of(facts())) return *known;
  // The record's kind stays unknown while the rules read it.
  Fact learnt = facts();
  const TextKind kind = classify(text_, learnt);
  learn((learnt & ~kKindBits) | static_cast<Fact>(kind));
  return kind;
}

std::optional<TextKind> TextKindQuery::json_or_diff() {
  if (const std::optional<TextKind> known = kind_of(facts()))
    return *known == TextKind::Json || *known == TextKind::Diff ? known : std::nullopt;
  std::optional<TextKind> kind;
  if (is_json_document(text_)) {
    kind = TextKind::Json;
  } else if (looks_like_diff(text_)) {
    kind = TextKind::Diff;
  }
  // The first rules decide the kind alone, whatever the later ones would answer.
  if (kind) learn((facts() & ~kKindBits) | static_cast<Fact>(*kind));
  return kind;
}

bool TextKindQuery::looks_like_code() {
  if (const std::optional<bool> known = code_of(facts())) return *known;
  const bool code = quobrel::looks_like_code(text_);
  learn((facts() & kKindBits) | answer(kCodeKnown, kCode, code));
  return code;
}

bool TextKindQuery::looks_like_log() {
  if (const std::optional<bool> known = log_of(facts())) return *known;
  return learn_log(quobrel::looks_like_log(text_));
}

bool TextKindQuery::looks_like_log(std::size_t non_blank_lines) {
  if (const std::optional<bool> known = log_of(facts())) return *known;
  return learn_log(quobrel::looks_like_log(text_, non_blank_lines));
}

bool TextKindQuery::learn_log(const Result<bool>& is_log) {
  const bool log = !is_log || *is_log;
  learn((facts() & kKindBits) | answer(kLogKnown, kLog, log));
  return log;
}

bool TextKindQuery::looks_structured() {
  if (const std::optional<bool> known = structured_of(facts())) return *known;
  const StructuredScan scan = structured_scan(text_);
  learn((facts() & kKindBits) | structured_facts(scan));
  return scan.structured;
}

bool TextKindQuery::consistent_delimiters() {
  if (const std::optional<bool> known = delimiters_of(facts())) return *known;
  const bool delimiters = has_consistent_delimiters(text_);
  learn((facts() & kKindBits) | answer(kDelimitersKnown, kDelimiters, delimiters));
  return delimiters;
}

std::optional<TextKind> known_text_kind(std::string_view text) {
  return TextKindQuery(text).known();
}

TextKind text_kind(std::string_view text) {
  return TextKindQuery(text).kind();
}

}  // namespace quobrel
