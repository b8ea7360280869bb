/*
 * Finds fenced code blocks by scanning for triple backticks, giving the same matches as
 * kCodeFencePattern, and rebuilds texts around them. next_code_fence does the scan.
 * for_each_code_fence walks the matches without overlap by restarting each search at the previous
 * match's end. rewrite_code_fences copies the gaps between matches and lets a callback write each
 * match. rewrite_profiled_fences builds on it and rewrites only fences whose tag has a language
 * profile.
 */
#include "stages/code/fence.h"

namespace quobrel::code {
namespace {

// The character class [A-Za-z0-9_+-] of the pattern's tag group.
bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-';
}

constexpr std::string_view kTicks = "```";

}  // namespace

const text::Regex& CODE_FENCE_RE() {
  static const text::Regex re = text::Regex::must(kCodeFencePattern);
  return re;
}

std::optional<FenceMatch> next_code_fence(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  std::size_t p = from;
  while (p < n) {
    const std::size_t open = text.find(kTicks, p);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t i = open + kTicks.size();
    while (i < n && is_tag_char(text[i]))
      ++i;
    const std::size_t tag_end = i;
    bool has_info = false;
    // An info line must begin with a space or tab right after the tag; any other character there
    // leaves no valid line end, so no fence opens here.
    if (i < n && (text[i] == ' ' || text[i] == '\t')) {
      has_info = true;
      while (i < n && text[i] != '\r' && text[i] != '\n')
        ++i;
    }
    const std::size_t info_end = i;
    std::size_t body_start = std::string_view::npos;
    if (i < n && text[i] == '\n') {
      body_start = i + 1;
    } else if (i + 1 < n && text[i] == '\r' && text[i + 1] == '\n') {
      body_start = i + 2;
    }
    // Example: in "```py:x\n" the tag is "py", and ':' is neither blank nor a line end, so
    // body_start stays npos and the search resumes one byte past the opening.
    if (body_start == std::string_view::npos) {
      // An opening inside this info line ends at the same bad line end and fails too.
      p = has_info ? std::max(open + 1, info_end) : open + 1;
      continue;
    }
    // Like the lazy (.*?), the body ends at the first "```" after it starts; "```\n```" gives an
    // empty body.
    const std::size_t close = text.find(kTicks, body_start);
    // No later opening can find closing backticks either.
    if (close == std::string_view::npos) return std::nullopt;
    FenceMatch m;
    m.begin = open;
    m.end = close + kTicks.size();
    m.whole = text.substr(m.begin, m.end - m.begin);
    m.tag = text.substr(open + kTicks.size(), tag_end - open - kTicks.size());
    m.info = has_info ? text.substr(tag_end, info_end - tag_end) : std::string_view();
    m.body = text.substr(body_start, close - body_start);
    return m;
  }
  return std::nullopt;
}

void for_each_code_fence(std::string_view text,
                         const std::function<void(const FenceMatch&, std::size_t)>& fn) {
  std::size_t pos = 0;
  std::size_t ordinal = 0;
  while (std::optional<FenceMatch> m = next_code_fence(text, pos)) {
    fn(*m, ordinal++);
    // Resuming at the match's end keeps a fence's closing backticks from opening the next fence.
    pos = m->end;
  }
}

void append_rebuilt_fence(std::string& out, std::string_view tag, std::string_view info,
                          std::string_view body) {
  // The extra byte is the newline after the info line.
  out.reserve(out.size() + tag.size() + info.size() + body.size() + 2 * kTicks.size() + 1);
  out += kTicks;
  out += tag;
  out += info;
  out += '\n';
  out += body;
  out += kTicks;
}

std::optional<std::string> rewrite_code_fences(
    std::string_view text,
    const std::function<void(const FenceMatch&, std::size_t, std::string&)>& fn) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for_each_code_fence(text, [&](const FenceMatch& m, std::size_t ordinal) {
    // The output is created only at the first match, so a text without fences returns absent and
    // allocates nothing.
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    // `copied` starts at 0 and moves to each match's end, so every gap is copied exactly once and
    // in order.
    out->append(text.substr(copied, m.begin - copied));
    fn(m, ordinal, *out);
    copied = m.end;
  });
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<std::string> rewrite_profiled_fences(
    std::string_view text,
    const std::function<std::string(const FenceMatch&, std::size_t, const LanguageProfile&)>&
        rewrite) {
  return rewrite_code_fences(text, [&](const FenceMatch& m, std::size_t ordinal, std::string& out) {
    const std::optional<LanguageProfile> profile = language_profile(m.tag);
    // Fences without a profile are copied byte for byte, keeping a "\r\n" after the info line.
    if (!profile) {
      out.append(m.whole);
      return;
    }
    // The rebuilt fence always writes "\n", so a "\r\n" after the info line becomes "\n".
    append_rebuilt_fence(out, m.tag, m.info, rewrite(m, ordinal, *profile));
  });
}

}  // namespace quobrel::code
