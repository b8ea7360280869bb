// Fuzz target over the code stages' text routines.
//
// First byte: the fence tag (one of the profiles' grammars, or none). The rest, when it is valid
// UTF-8 (as every request text is), is used twice: as a whole text searched for fences, and as
// one fence body under that tag. Checked: the fence search equals the fence pattern on short
// texts; minify-code removes only white space; extraction gives ordered, disjoint functions whose
// bodies lie inside them; keeping every function gives the code back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stages/code/fence.h"
#include "stages/code/functions.h"
#include "stages/code/minify.h"
#include "text/unicode.h"

namespace {

using namespace quobrel;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string without_white_space(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_utf8(s, pos);
    if (!text::is_white_space(c)) out.append(s.substr(start, pos - start));
  }
  return out;
}

void check_search(std::string_view text) {
  std::vector<code::FenceMatch> found;
  code::for_each_code_fence(text, [&](const code::FenceMatch& m, std::size_t ordinal) {
    check(ordinal == found.size());
    found.push_back(m);
  });
  // The pattern engine can be slow on long lines of backticks: compare on short texts only.
  if (text.size() > 2048) return;
  auto all = code::CODE_FENCE_RE().find_all(text);
  check(all.ok());
  check(all.value().size() == found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const text::Match& m = all.value()[i];
    check(m.begin() == found[i].begin && m.end() == found[i].end);
    check(m.group_str(text, 1) == found[i].tag && m.group_str(text, 2) == found[i].info &&
          m.group_str(text, 3) == found[i].body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kTags[] = {"c",  "cpp", "cs",   "go", "java",  "js",  "ts",  "tsx",
                                      "py", "rs",  "ruby", "kt", "swift", "zig", "php", "text"};
  if (size == 0) return 0;
  const std::string tag = kTags[data[0] % std::size(kTags)];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!text::is_valid_utf8(rest)) return 0;

  check_search(rest);

  // The body must not hold the closing backticks, or the fence would end there.
  if (rest.find("```") != std::string_view::npos) return 0;
  const std::string fenced = "```" + tag + "\n" + std::string(rest) + "```";
  const std::optional<std::string> minified = code::minify_code_text(fenced);
  check(minified.has_value());
  check(without_white_space(*minified) == without_white_space(fenced));

  const std::optional<code::LanguageProfile> profile = code::language_profile(tag);
  if (!profile) {
    check(*minified == fenced);
    return 0;
  }
  const std::vector<code::FunctionRecord> functions = code::collect_functions(rest, *profile);
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const code::FunctionRecord& f = functions[i];
    check(f.start <= f.body_start && f.body_start <= f.body_end && f.body_end <= f.end);
    check(f.end <= rest.size());
    if (i > 0) check(functions[i - 1].end <= f.start);
  }
  const std::vector<code::BodyDecision> keep(functions.size(), code::BodyDecision::Keep);
  check(code::skeletonize_code(rest, *profile, keep) == rest);
  const std::optional<std::string> elided = code::elide_all_bodies_text(fenced);
  check(elided.has_value());
  return 0;
}
