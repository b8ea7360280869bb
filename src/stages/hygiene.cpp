#include "stages/hygiene.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "config/dense_config.h"
#include "json/parse.h"
#include "json/write.h"
#include "pipeline/slots.h"
#include "stages/shared/text_kind.h"
#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel {

const text::Regex& data_uri_re() {
  static const text::Regex re = text::Regex::must(DATA_URI_RE);
  return re;
}
const text::Regex& base64_blob_re() {
  static const text::Regex re = text::Regex::must(BASE64_BLOB_RE);
  return re;
}
const text::Regex& json_fence_re() {
  static const text::Regex re = text::Regex::must(JSON_FENCE_RE);
  return re;
}
const text::Regex& json_fence_open_re() {
  static const text::Regex re = text::Regex::must(JSON_FENCE_OPEN_RE);
  return re;
}

namespace hygiene {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// The shortest bare base64 run that BASE64_BLOB_RE takes.
constexpr std::size_t kMinBase64Run = 200;

constexpr std::array<bool, 256> kBase64Byte = [] {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c)
    table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c)
    table[c] = true;
  for (int c = '0'; c <= '9'; ++c)
    table[c] = true;
  table['+'] = true;
  table['/'] = true;
  return table;
}();

bool is_base64_byte(char c) {
  return kBase64Byte[static_cast<unsigned char>(c)];
}

void append_elision(std::size_t length, std::string& out) {
  out += "[base64 elided: ";
  out += std::to_string(length);
  out += " chars]";
}

// BASE64_BLOB_RE by hand: the leftmost match is always a whole maximal run of the class (a shorter
// start inside a run has fewer characters left), so every maximal run of 200 or more, with up to
// two "=" after it, is one match. The next such run at or after `from`, as [start, end) with its
// "="; `from` is 0 or just past a byte outside the class or a run taken, so no run goes on from
// before it. A run of 200 or more that starts within the 200 bytes from `from` holds the last of
// them: when that byte is outside the class, the search moves on past it without reading the
// others, so prose and code cost about one read per word rather than one per byte.
struct Base64Run {
  std::size_t start;
  std::size_t end;
};

std::optional<Base64Run> next_base64_run(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  std::size_t pos = from;
  while (n - pos >= kMinBase64Run) {
    const std::size_t probe = pos + kMinBase64Run - 1;
    if (!is_base64_byte(text[probe])) {
      pos = probe + 1;
      continue;
    }
    std::size_t start = probe;
    while (start > pos && is_base64_byte(text[start - 1]))
      --start;
    std::size_t end = probe + 1;
    while (end < n && is_base64_byte(text[end]))
      ++end;
    if (end - start >= kMinBase64Run) {
      for (int pad = 0; pad < 2 && end < n && text[end] == '='; ++pad)
        ++end;
      return Base64Run{start, end};
    }
    // Runs that start before `start` end before it, shorter than 200.
    pos = end;
  }
  return std::nullopt;
}

// The text with its base64 runs elided; nothing when it has none.
std::optional<std::string> elided_base64_runs(std::string_view text) {
  std::optional<Base64Run> run = next_base64_run(text, 0);
  if (!run) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (; run; run = next_base64_run(text, run->end)) {
    out.append(text, copied, run->start - copied);
    append_elision(run->end - run->start, out);
    copied = run->end;
  }
  out.append(text, copied);
  return out;
}

// elided_base64_runs on a text the caller owns, in place: each elision is shorter than the run
// it replaces, so the writes never pass the reads.
void elide_base64_runs_in_place(std::string& s) {
  static_assert(kMinBase64Run > 64, "an elision must fit in the run it replaces");
  std::optional<Base64Run> run = next_base64_run(s, 0);
  if (!run) return;
  std::size_t written = 0;
  std::size_t copied = 0;
  const std::size_t n = s.size();
  std::string elision;
  for (; run; run = next_base64_run(s, run->end)) {
    std::memmove(s.data() + written, s.data() + copied, run->start - copied);
    written += run->start - copied;
    elision.clear();
    append_elision(run->end - run->start, elision);
    std::memcpy(s.data() + written, elision.data(), elision.size());
    written += elision.size();
    copied = run->end;
  }
  std::memmove(s.data() + written, s.data() + copied, n - copied);
  s.resize(written + (n - copied));
}

// The text with its data URIs elided; nothing when it has none.
std::optional<std::string> elided_data_uris(std::string_view text) {
  if (text.find("data:") == npos) return std::nullopt;
  // Built only from the first match on: a text that merely mentions "data:" is not copied.
  std::string out;
  std::size_t copied = 0;
  bool matched = false;
  const Status walked = data_uri_re().for_each_match(text, [&](const text::Match& m) {
    if (!matched) out.reserve(text.size());
    matched = true;
    out.append(text, copied, m.begin() - copied);
    append_elision(m.end() - m.begin(), out);
    copied = m.end();
  });
  // A pattern-engine limit leaves the text as it was: nothing is lost.
  if (!walked.ok() || !matched) return std::nullopt;
  out.append(text, copied);
  return out;
}

// Calls fn on every scalar (not array, not object) inside `root`; keys are never visited. An
// explicit stack, so depth costs no call frames.
template <class Fn>
void for_each_scalar(json::Value& root, Fn&& fn) {
  std::vector<json::Value*> stack{&root};
  while (!stack.empty()) {
    json::Value* value = stack.back();
    stack.pop_back();
    if (json::Array* items = value->if_array()) {
      for (json::Value& item : *items)
        stack.push_back(&item);
    } else if (json::Object* object = value->if_object()) {
      for (json::Member& member : *object)
        stack.push_back(&member.second);
    } else {
      fn(*value);
    }
  }
}

template <class Clean>
void clean_strings(json::Value& root, Clean&& clean) {
  for_each_scalar(root, [&](json::Value& value) {
    if (std::string* s = value.if_string()) *s = clean(*s);
  });
}

template <class T>
bool parses_whole_as(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Byte length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

bool is_json_space(char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Whether the bracket at `at` may open embedded JSON, judged by the next byte that is no space.
bool opens_candidate(std::string_view text, std::size_t at) {
  std::size_t next = at + 1;
  while (next < text.size() && is_json_space(text[next]))
    ++next;
  if (next >= text.size()) return false;
  const char c = text[next];
  if (text[at] == '{') return c == '}' || c == '"';
  switch (c) {
    case '"':
    case '-':
    case '[':
    case ']':
    case '{':
    case 'f':
    case 'n':
    case 't':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

// The offset of the byte that closes the bracket at `at`, scanning no further than `limit`;
// npos when the depth does not return to zero before it. Bracket kinds are not matched against
// each other, and brackets inside strings do not count.
std::size_t candidate_end(std::string_view text, std::size_t at, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = at; i < limit; ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return i;
        break;
      default:
        break;
    }
  }
  return npos;
}

bool is_ascii_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// JSON_FENCE_OPEN_RE at `at`, where three backticks stand: the end of the opening when "json"
// follows in any letter case (the long s U+017F folds to s) and then a word boundary; npos
// otherwise. Only a non-ASCII character after "json" is left to the pattern engine.
std::size_t fence_opening_end(std::string_view text, std::size_t at) {
  std::size_t p = at + 3;
  const auto letter = [&](char lower) {
    if (p < text.size() && (text[p] | 0x20) == lower) {
      ++p;
      return true;
    }
    return false;
  };
  if (!letter('j')) return npos;
  if (!letter('s')) {
    if (text.substr(p, 2) != "\xC5\xBF") return npos;
    p += 2;
  }
  if (!letter('o') || !letter('n')) return npos;
  if (p == text.size()) return p;
  if (static_cast<unsigned char>(text[p]) < 0x80) return is_ascii_word_byte(text[p]) ? npos : p;
  Result<bool> boundary =
      json_fence_open_re().is_match(text.substr(at, p - at + sequence_length(text[p])));
  // A pattern-engine failure counts as no opening: the text stays as it was.
  return boundary.ok() && *boundary ? p : npos;
}

// Answers "the first position at or after p where `search` finds something" for positions that
// only grow, searching each stretch of the text once.
template <class Search>
class ForwardFinder {
 public:
  explicit ForwardFinder(Search search) : search_(std::move(search)) {}
  std::size_t at_or_after(std::size_t p) {
    if (!known_ || p < from_ || (found_ != npos && p > found_)) {
      from_ = p;
      found_ = search_(p);
      known_ = true;
    }
    return found_;
  }

 private:
  Search search_;
  bool known_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = npos;
};

// Source code or a patch, for a text that is no JSON document: the text-kind test's rules, in its
// order after the JSON rule. Its answer is taken when a stage before has worked it out; the
// whole test is not run for it, as hygiene may change the text anyway.
bool is_code_or_diff(std::string_view text) {
  TextKindQuery query(text);
  if (const std::optional<TextKind> known = query.known())
    return *known == TextKind::Diff || *known == TextKind::Code;
  return looks_like_diff(text) || query.looks_like_code();
}

}  // namespace

std::string elide_base64(std::string_view text) {
  std::optional<std::string> uris = elided_data_uris(text);
  if (std::optional<std::string> runs = elided_base64_runs(uris ? std::string_view(*uris) : text))
    return std::move(*runs);
  return uris ? std::move(*uris) : std::string(text);
}

namespace {

// The spaces that are dropped, and those that become a plain space.
enum class SpecialSpace : std::uint8_t { None, Dropped, Plain };

SpecialSpace special_space(char32_t c) {
  switch (c) {
    case U'\uFEFF':
    case U'\u2060':
    case U'\u200B':
    case U'\u00AD':
      return SpecialSpace::Dropped;
    case U'\u00A0':
    case U'\u2007':
    case U'\u2009':
    case U'\u200A':
    case U'\u202F':
      return SpecialSpace::Plain;
    default:
      return SpecialSpace::None;
  }
}

// The first byte at or after `pos` that can begin a special space (0xC2, 0xE2 or 0xEF, the lead
// bytes of their encodings); the size when there is none.
std::size_t next_special_lead(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i lead =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF))));
    if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(lead)); found != 0)
      return pos + static_cast<std::size_t>(std::countr_zero(found));
  }
#endif
  for (; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == 0xC2 || byte == 0xE2 || byte == 0xEF) return pos;
  }
  return text.size();
}

// Where the first special space starts; the size when there is none. Only the bytes that can
// begin one are decoded: such a byte is never a continuation byte, so read character by character
// the text has a character starting there too.
std::size_t first_special_space(std::string_view text) {
  for (std::size_t pos = next_special_lead(text, 0); pos < text.size();
       pos = next_special_lead(text, pos + 1)) {
    std::size_t next = pos;
    if (special_space(text::decode_utf8(text, next)) != SpecialSpace::None) return pos;
  }
  return text.size();
}

// Drops or replaces the special spaces from `first` on, in place: each replacement is shorter
// than what it replaces, so the writes never pass the reads.
void map_special_spaces(std::string& s, std::size_t first) {
  std::size_t written = first;
  std::size_t pos = first;
  while (pos < s.size()) {
    const std::size_t start = pos;
    switch (special_space(text::decode_utf8(s, pos))) {
      case SpecialSpace::Dropped:
        break;
      case SpecialSpace::Plain:
        s[written++] = ' ';
        break;
      case SpecialSpace::None:
        for (std::size_t k = start; k < pos; ++k)
          s[written++] = s[k];
        break;
    }
  }
  s.resize(written);
}

// Superscripts, subscripts, fractions and the ellipsis of the stages' omission markers keep
// their form: "x²" is no "x2", and "[... 3 lines omitted ...]" is no marker. A text already in
// that form is not copied.
void normalize_owned(std::string& s) {
  if (!text::is_nfkc_keeping_meaningful_forms(s)) text::nfkc_keeping_meaningful_forms_in_place(s);
}

// clean_unicode's text; nothing when the text is left as it is.
std::optional<std::string> cleaned_unicode(std::string_view text) {
  // Nothing to drop or replace, and NFKC leaves ASCII as it is.
  if (text::is_ascii(text)) return std::nullopt;
  // Most texts hold nothing to drop or replace: NFKC then reads them in place, not from a copy.
  const std::size_t first = first_special_space(text);
  if (first == text.size()) {
    if (text::is_nfkc_keeping_meaningful_forms(text)) return std::nullopt;
    return text::nfkc_keeping_meaningful_forms(text);
  }
  std::string mapped(text);
  map_special_spaces(mapped, first);
  normalize_owned(mapped);
  return mapped;
}

// cleaned_unicode on a text the caller owns: the spaces are mapped in place, and NFKC makes a
// new text only when it changes this one.
void clean_unicode_in_place(std::string& s) {
  if (text::is_ascii(s)) return;
  const std::size_t first = first_special_space(s);
  if (first < s.size()) map_special_spaces(s, first);
  normalize_owned(s);
}

}  // namespace

std::string clean_unicode(std::string_view text) {
  std::optional<std::string> cleaned = cleaned_unicode(text);
  return cleaned ? std::move(*cleaned) : std::string(text);
}

void elide_base64_json(json::Value& value) {
  clean_strings(value, [](const std::string& s) { return elide_base64(s); });
}

void clean_json_strings(json::Value& value) {
  clean_strings(value, [](const std::string& s) { return clean_unicode(s); });
}

std::string shortest_number_text(double x) {
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: "-d.ddde-XX".
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view sci(buffer,
                             ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c >= '0' && c <= '9') digits.push_back(c);
  int exponent = 0;
  std::string_view exponent_text = sci.substr(e_at + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  std::string out;
  if (x < 0) out.push_back('-');
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out.push_back('.');
        out.append(digits, whole);
      }
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(exponent < 0 ? -static_cast<long>(exponent) : exponent);
  return out;
}

std::optional<std::string> round_number_text(std::string_view number, std::uint32_t n) {
  if (parses_whole_as<std::int64_t>(number) || parses_whole_as<std::uint64_t>(number))
    return std::nullopt;
  if (number.find_first_of(".eE") == npos) return std::nullopt;
  double x = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), x);
  // Out of range either way (1e400, 1e-400) is no finite double this number stands for.
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(x))
    return std::nullopt;
  if (x != 0 && n != 0) {
    const double log = std::floor(std::log10(std::fabs(x)));
    const auto exponent = static_cast<std::int32_t>(
        std::clamp(log, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max())));
    // 64 bits: n may be as large as u32 allows. A huge p makes the scale infinite and the result
    // NaN, so such a number keeps its text.
    const std::int64_t p = static_cast<std::int64_t>(n) - 1 - exponent;
    const double scale = std::pow(10.0, static_cast<double>(p));
    const double rounded = std::round(x * scale) / scale;
    if (!std::isfinite(rounded)) return std::nullopt;
    x = rounded;
  }
  return shortest_number_text(x);
}

void round_sig_figs(json::Value& value, std::uint32_t n) {
  for_each_scalar(value, [n](json::Value& scalar) {
    const json::Number* number = scalar.if_number();
    if (number == nullptr) return;
    if (std::optional<std::string> text = round_number_text(number->text, n))
      scalar = json::Value::number(std::move(*text));
  });
}

std::optional<std::string> minify_json_snippet(std::string_view snippet) {
  const std::string_view trimmed = text::trim(snippet);
  // No JSON value starts otherwise; spares the reader's error for most prose.
  if (trimmed.empty() || std::string_view("{[\"-0123456789tfn").find(trimmed.front()) == npos)
    return std::nullopt;
  Result<json::Value> parsed = json::parse(trimmed, json::RepeatedNames::Reject);
  if (!parsed.ok()) return std::nullopt;
  std::string compact = json::to_compact(*parsed);
  if (compact.size() >= snippet.size()) return std::nullopt;
  return compact;
}

namespace {

// minify_json_fences's text; nothing when no fence changes.
std::optional<std::string> minified_json_fences(std::string_view text) {
  if (text.find("```") == npos) return std::nullopt;
  ForwardFinder line_break([text](std::size_t p) { return text.find_first_of("\r\n", p); });
  ForwardFinder closing([text](std::size_t p) { return text.find("```", p); });
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("```", pos);
    if (open == npos) break;
    const std::size_t opening_end = fence_opening_end(text, open);
    if (opening_end == npos) {
      pos = open + 1;
      continue;
    }
    // "[^\r\n]*\r?\n": the info line must end in a line feed, maybe after one carriage return.
    std::size_t body = npos;
    const std::size_t eol = line_break.at_or_after(opening_end);
    if (eol != npos) {
      if (text[eol] == '\n')
        body = eol + 1;
      else if (eol + 1 < text.size() && text[eol + 1] == '\n')
        body = eol + 2;
    }
    const std::size_t close = body == npos ? npos : closing.at_or_after(body);
    if (close == npos) {
      // No match starts here; the pattern would try the next position.
      pos = open + 1;
      continue;
    }
    if (std::optional<std::string> compact = minify_json_snippet(text.substr(body, close - body))) {
      out.append(text, copied, open - copied);
      out += "```json\n";
      out += *compact;
      out += "\n```";
      copied = close + 3;
    }
    pos = close + 3;
  }
  if (copied == 0) return std::nullopt;
  out.append(text, copied);
  return out;
}

// Calls replace(begin, end, compact) for each embedded JSON value minify_embedded_json compacts,
// left to right: [begin, end) of the text becomes `compact`, which is always shorter. The text
// is read only from `end` on afterwards, so the replacement may be written over it.
template <class Replace>
void for_each_embedded_json(std::string_view text, Replace&& replace) {
  const std::size_t n = text.size();
  std::size_t budget = std::max(n, EMBEDDED_JSON_WINDOW);
  std::size_t i = 0;
  // Plain bytes stepped over one by one just before `i`: ASCII, neither a backtick nor an
  // opening bracket. After a few of them the next are looked for sixteen at a time; crafted
  // runs of brackets with a byte or two between them are stepped over byte by byte.
  std::size_t plain = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '`' && text.substr(i, 3) == "```") {
      // A fenced block is never touched: skip to the end of its closing run, or to the end.
      const std::size_t close = text.find("```", i + 3);
      i = close == npos ? n : close + 3;
      continue;
    }
    if ((c == '{' || c == '[') && budget > 0 && opens_candidate(text, i)) {
      const std::size_t limit = std::min(n, i + EMBEDDED_JSON_WINDOW);
      const std::size_t end = candidate_end(text, i, limit);
      if (end != npos) {
        const std::string_view candidate = text.substr(i, end - i + 1);
        if (std::optional<std::string> compact = minify_json_snippet(candidate)) {
          replace(i, end + 1, std::string_view(*compact));
          i = end + 1;
          continue;
        }
        budget -= std::min(budget, candidate.size());
      } else {
        budget -= std::min(budget, limit - i);
      }
      // Resume one character after the bracket, so JSON nested inside is tried on its own.
    }
    i += sequence_length(c);
#if defined(__SSE2__)
    plain =
        c != '`' && c != '{' && c != '[' && static_cast<unsigned char>(c) < 0x80 ? plain + 1 : 0;
    if (plain >= 4 && i + 16 <= n) {
      // Up to the first byte beyond ASCII every byte is a character of its own, and only a
      // backtick or an opening bracket is more than stepped over.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const auto is = [&](char b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(b)); };
      const __m128i brackets = _mm_or_si128(_mm_or_si128(is('`'), is('{')), is('['));
      const auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(brackets, v)));
      i += stops == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(stops));
      if (stops != 0) plain = 0;
    }
#endif
  }
}

// minify_embedded_json's text; nothing when no value changes.
std::optional<std::string> minified_embedded_json(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for_each_embedded_json(text, [&](std::size_t begin, std::size_t end, std::string_view compact) {
    // Compact values are shorter than their text: one buffer of the text's size.
    if (copied == 0) out.reserve(text.size());
    out.append(text, copied, begin - copied);
    out += compact;
    copied = end;
  });
  if (copied == 0) return std::nullopt;
  out.append(text, copied);
  return out;
}

// minified_embedded_json on a text the caller owns, in place: each compact value is shorter than
// the text it replaces, so the writes never pass the reads.
void minify_embedded_json_in_place(std::string& s) {
  std::size_t written = 0;
  std::size_t copied = 0;
  for_each_embedded_json(s, [&](std::size_t begin, std::size_t end, std::string_view compact) {
    std::memmove(s.data() + written, s.data() + copied, begin - copied);
    written += begin - copied;
    std::memcpy(s.data() + written, compact.data(), compact.size());
    written += compact.size();
    copied = end;
  });
  if (copied == 0) return;
  std::memmove(s.data() + written, s.data() + copied, s.size() - copied);
  s.resize(written + (s.size() - copied));
}

}  // namespace

std::string minify_json_fences(std::string_view text) {
  std::optional<std::string> minified = minified_json_fences(text);
  return minified ? std::move(*minified) : std::string(text);
}

std::string minify_embedded_json(std::string_view text) {
  std::optional<std::string> minified = minified_embedded_json(text);
  return minified ? std::move(*minified) : std::string(text);
}

}  // namespace hygiene

std::unique_ptr<Stage> HygieneStage::build(const DenseConfig& config) {
  if (!config.hygiene) return nullptr;
  return std::make_unique<HygieneStage>(config.numeric_sig_figs, config.strip_base64,
                                        config.normalize_unicode);
}

std::string HygieneStage::clean_text(std::string_view text) const {
  std::optional<std::string> cleaned = cleaned_text(text);
  return cleaned ? std::move(*cleaned) : std::string(text);
}

std::optional<std::string> HygieneStage::cleaned_text(std::string_view text) const {
  Result<json::Value> parsed = json::parse(text, json::RepeatedNames::Reject);
  if (parsed.ok()) {
    json::Value& value = *parsed;
    if (strip_base64) hygiene::elide_base64_json(value);
    if (normalize_unicode) hygiene::clean_json_strings(value);
    if (sig_figs) hygiene::round_sig_figs(value, *sig_figs);
    return json::to_compact(value);
  }
  // Prose: numbers are never rounded here. Each step makes a new text only where it changes
  // something; once one has, the base64, Unicode and embedded-JSON steps edit that copy in place,
  // so that a long text is held twice, three times only when fences are compacted after an
  // earlier change.
  std::string s;
  bool changed = false;
  const auto current = [&] { return changed ? std::string_view(s) : text; };
  const auto take = [&](std::optional<std::string> next) {
    if (!next) return;
    s = std::move(*next);
    changed = true;
  };
  if (strip_base64) {
    take(hygiene::elided_data_uris(current()));
    if (changed)
      hygiene::elide_base64_runs_in_place(s);
    else
      take(hygiene::elided_base64_runs(text));
  }
  if (normalize_unicode) {
    if (changed)
      hygiene::clean_unicode_in_place(s);
    else
      take(hygiene::cleaned_unicode(text));
  }
  // JSON inside code or a patch is part of the program or of the change: compacted, a test's
  // expected string no longer matches and a patch no longer applies.
  if (!hygiene::is_code_or_diff(text)) {
    take(hygiene::minified_json_fences(current()));
    if (changed)
      hygiene::minify_embedded_json_in_place(s);
    else
      take(hygiene::minified_embedded_json(text));
  }
  if (!changed) return std::nullopt;
  return s;
}

Status HygieneStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  rewrite_editable_texts(context, adapter,
                         [this](std::string_view text) { return cleaned_text(text); });
  return ok_status();
}

}  // namespace quobrel
