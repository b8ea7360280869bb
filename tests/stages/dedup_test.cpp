/*
 * Tests for dedup_text, group_blocks and DedupStage, which fold repeated lines into one line
 * marked "[×N]". How a text is folded depends on its kind: in structured text and logs only
 * consecutive copies fold; in prose a repeat anywhere joins the group of its first line; code,
 * diffs and JSON are left alone. Tag blocks key their lines by block identity, and some lines are
 * protected from merging, such as fenced code, TOON table rows and omission markers. Near matching
 * groups lines whose SimHash signatures are within a bit distance. The second half builds a plain
 * reference (tag_name, reference_keys, reference_dedup) and checks that dedup_text agrees with it
 * on random, line-ending, long and real texts.
 */
#include "stages/dedup.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "json/pointer.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "provider/adapter_fixtures.h"
#include "request/request_text.h"
#include "request/text_memo.h"
#include "select/simhash.h"
#include "stages/real_texts.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/structured.h"
#include "stages/shared/text_kind.h"

namespace quobrel {
namespace {

using testing::compact;
using testing::context_of;
using testing::normalized;

// An absent expected value means dedup_text returns nullopt, that is, it leaves the text as it is.
struct DedupCase {
  const char* what;
  std::string text;
  bool near;
  std::optional<std::string> expected;  // absent: unchanged
};

// The distance is the near threshold in SimHash bits, and it matters only for cases with near on.
void expect_cases(const std::vector<DedupCase>& cases, std::uint32_t distance = 3) {
  for (const DedupCase& c : cases)
    EXPECT_EQ(dedup_text(c.text, c.near, distance), c.expected) << c.what;
}

TEST(DedupText, StructuredAndProse) {
  // Sanity of the mode each case relies on.
  ASSERT_TRUE(looks_structured("a,b,c\na,b,c\na,b,c"));
  ASSERT_FALSE(looks_structured("alpha one\nbeta two\nalpha one\ngamma\nalpha one"));
  expect_cases({
      {"one line", "alpha alpha", false, std::nullopt},
      {"one line with final break", "alpha\n", false, std::nullopt},
      {"csv run of three", "a,b,c\na,b,c\na,b,c", false, "a,b,c [\u00d73]"},
      {"csv repeats not consecutive", "a,b,c\nx,y,z\na,b,c\nx,y,z\na,b,c", false, std::nullopt},
      {"csv last line never starts a run", "a,b,c\nx,y,z\nx,y,z\nq,r,s", false,
       "a,b,c\nx,y,z [\u00d72]\nq,r,s"},
      {"prose repeats anywhere", "alpha one\nbeta two\nalpha one\ngamma\nalpha one", false,
       "alpha one [\u00d73]\nbeta two\ngamma"},
      {"blank lines stay and are not counted", "a x\n\nb y\n\na x\n  \n", false,
       "a x [\u00d72]\n\nb y\n\n  "},
      {"case and punctuation differ, near off", "The build failed.\nthe build FAILED\nok then",
       false, std::nullopt},
      {"case and punctuation differ, near on", "The build failed.\nthe build FAILED\nok then", true,
       "The build failed. [\u00d72]\nok then"},
      {"exact copies of a near line join its group", "Disk full\ndisk full!\ndisk full!\nend", true,
       "Disk full [\u00d73]\nend"},
      {"CRLF with nothing to collapse", "a x\r\nb y\r\n", false, std::nullopt},
      {"CRLF collapsed loses its breaks", "a x\r\nb y\r\na x\r\n", false, "a x [\u00d72]\nb y"},
  });
}

// A text with no repeated line has nothing to collapse in any mode, so its kind is not taken (the
// per-call memo learns it only from texts that have a repeat); near matching still reads it.
TEST(DedupText, KindTakenOnlyWhereALineRepeats) {
  // Omission markers are never merged, so theirs are no repeats.
  const std::string distinct =
      "The build started at noon.\n[\u2026 3 lines omitted \u2026]\n\n"
      "The tests ran in parallel.\n[\u2026 3 lines omitted \u2026]\n" +
      std::string(300, 'x');
  const std::string repeated =
      "The build started at noon.\nIt failed once.\nThe build started at noon.\n" +
      std::string(300, 'y');
  // The memo is installed for this scope, and known_text_kind reads what dedup_text stored in it.
  TextMemo memo;
  const TextMemoScope scope(memo);
  EXPECT_EQ(dedup_text(distinct, false, 3), std::nullopt);
  EXPECT_FALSE(known_text_kind(distinct).has_value());
  // With near on, the text is read for signatures, so its kind is taken even though no line
  // repeats.
  EXPECT_EQ(dedup_text(distinct, true, 3), std::nullopt);
  EXPECT_TRUE(known_text_kind(distinct).has_value());
  EXPECT_EQ(dedup_text(repeated, false, 3),
            "The build started at noon. [\u00d72]\nIt failed once.\n" + std::string(300, 'y'));
  EXPECT_TRUE(known_text_kind(repeated).has_value());
}

TEST(DedupText, TagBlocks) {
  expect_cases({
      {"identical blocks collapse",
       "<note>\nsame body\n</note>\nmiddle text\n<note>\nsame body\n</note>", false,
       "<note> [\u00d72]\nsame body [\u00d72]\n</note> [\u00d72]\nmiddle text"},
      {"different bodies keep their tags",
       "<note>\nbody one\nshared line\n</note>\n<note>\nbody two\nshared line\n</note>", false,
       "<note>\nbody one\nshared line [\u00d72]\n</note>\n<note>\nbody two\n</note>"},
      {"mismatched closing tags never merge", "<a>\n</b>\n</b>\nplain words", false, std::nullopt},
      {"open tags left at the end never merge", "<a>\n<a>\nplain words", false, std::nullopt},
      {"self-closing is an ordinary line", "<br/>\nwords here\n<br />", false, std::nullopt},
      {"self-closing equal lines merge", "<br/>\nwords here\n<br/>", false,
       "<br/> [\u00d72]\nwords here"},
      {"name must start with a letter", "<1a>\nwords here\n<1a>", false,
       "<1a> [\u00d72]\nwords here"},
      // Tag lines are looked up exactly, but the groups they create take part in the near
      // lookup of other lines.
      {"tag lines skip the near lookup", "note\n<note>\n</note>", true, std::nullopt},
      {"tag groups are near targets", "<note>\nNOTE\n</note>", true, "<note> [\u00d72]\n</note>"},
  });
}

TEST(GroupBlocks, KeysFollowBlockIdentity) {
  const std::vector<std::string_view> lines{
      "<a>",  " <b x=\"1\"> ", "body",  "</b>",  "</a>",  // 0-4
      "<a>",  " <b x=\"1\"> ", "body",  "</b>",  "</a>",  // 5-9: identical to 0-4
      "<a>",  " <b x=\"1\"> ", "other", "</b>",  "</a>",  // 10-14: inner body differs
      "</z>", "<_ok>",         "<é>",   "</é >", "<1no>", "<a<b>", "</a junk>", "<c/>",
  };
  const auto keys = group_blocks(lines);
  ASSERT_EQ(keys.size(), lines.size());
  // Every tag line that pairs up is marked matched, including both ends of the inner blocks.
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 13u, 14u, 17u, 18u})
    ASSERT_TRUE(keys[i] && keys[i]->matched) << i;
  EXPECT_FALSE(keys[2]);  // body lines carry no key
  // The opening and closing lines of one block share a key, and identical blocks elsewhere share
  // it too.
  EXPECT_EQ(keys[0], keys[4]);
  EXPECT_EQ(keys[1], keys[3]);
  EXPECT_EQ(keys[0], keys[5]);
  EXPECT_EQ(keys[1], keys[6]);
  EXPECT_NE(keys[0], keys[1]);
  // The outer blocks at 0 and 10 differ because an inner body differs, even though their own tag
  // lines are equal.
  EXPECT_NE(keys[0], keys[10]);
  EXPECT_NE(keys[1], keys[11]);
  EXPECT_EQ(keys[17], keys[18]);
  // Unmatched tags: keys of their own.
  ASSERT_TRUE(keys[15] && keys[16]);
  EXPECT_FALSE(keys[15]->matched);
  EXPECT_FALSE(keys[16]->matched);
  EXPECT_NE(keys[15], keys[16]);
  // No tags at all.
  for (std::size_t i : {19u, 20u, 21u, 22u})
    EXPECT_FALSE(keys[i]) << lines[i];
}

TEST(GroupBlocks, BlocksDifferingOnlyInNestingDepthDiffer) {
  // The same lines, paired differently, are different blocks only if their lines differ.
  const std::vector<std::string_view> lines{"<a>", "<a>", "</a>", "</a>", "<a>", "</a>"};
  const auto keys = group_blocks(lines);
  EXPECT_EQ(keys[1], keys[4]);  // "<a>\n</a>" twice
  EXPECT_NE(keys[0], keys[4]);
}

// There are 100,000 nested pairs. Keying each block by its whole text would be quadratic in the
// depth, so this input checks that the keys are computed in linear time.
TEST(GroupBlocks, DeepNestingStaysLinear) {
  constexpr std::size_t kDepth = 100'000;
  std::vector<std::string_view> lines;
  lines.reserve(2 * kDepth);
  for (std::size_t i = 0; i < kDepth; ++i)
    lines.push_back("<a>");
  for (std::size_t i = 0; i < kDepth; ++i)
    lines.push_back("</a>");
  const auto keys = group_blocks(lines);
  // Every pair has its own block, each distinct from the others.
  EXPECT_EQ(keys.front(), keys.back());
  EXPECT_NE(keys[0], keys[1]);
  // The innermost pair sits at kDepth-1 and kDepth.
  EXPECT_EQ(keys[kDepth - 1], keys[kDepth]);
  std::string text;
  for (std::string_view l : lines)
    text.append(l).push_back('\n');
  // Each tag line has a key of its own block, so equal "<a>" lines never merge, and nothing
  // collapses even with near on.
  EXPECT_EQ(dedup_text(text, true, 3), std::nullopt);
}

TEST(DedupText, FencedCodeIsNeverMerged) {
  // Both texts read as structured, so only fence protection can keep the fenced rows apart.
  ASSERT_EQ(text_kind("a|b\na|b\na|b\nx},{y"), TextKind::Structured);
  ASSERT_EQ(text_kind("```\na|b\na|b\na|b\n```\nx},{y"), TextKind::Structured);
  expect_cases({
      {"control: bare rows collapse", "a|b\na|b\na|b\nx},{y", false, "a|b [\u00d73]\nx},{y"},
      {"structured: rows in a fence stay", "```\na|b\na|b\na|b\n```\nx},{y", false, std::nullopt},
      {"prose: two equal code blocks stay",
       "Intro words\n```js\nfoo();\n}\n```\nMore words\n```js\nfoo();\n}\n```", false,
       std::nullopt},
      {"indented fence and unclosed fence", "See this\n  ```\nx = 1\nx = 1\nSee this", false,
       std::nullopt},
      {"lines after a closed fence still collapse", "```\nx = 1\n```\nafter words\nafter words",
       false, "```\nx = 1\n```\nafter words [\u00d72]"},
  });
}

TEST(DedupText, ToonTablesAreNeverMerged) {
  // A header such as "[2]{s}:" or "[2]:" protects the next N indented rows. For example, "[2]{s}:"
  // followed by four "  ok" lines keeps the first two and folds the last two into "  ok [×2]". An
  // unindented line ends the table early.
  expect_cases({
      {"rows of a table", "items[4]{status}:\n  ok\n  ok\n  ok\n  ok", false, std::nullopt},
      {"rows past the count are ordinary", "[2]{s}:\n  ok\n  ok\n  ok\n  ok", false,
       "[2]{s}:\n  ok\n  ok\n  ok [\u00d72]"},
      {"the table ends at an unindented line", "[5]{s}:\n  ok\nok\nok", false,
       "[5]{s}:\n  ok\nok [\u00d72]"},
      {"a bracket without digits is no header", "list[]{s}:\n  ok\n  ok", false,
       "list[]{s}:\n  ok [\u00d72]"},
      // serialize-toon's list form for rows of empty objects.
      {"items of a list", "[6]:\n  -\n  -\n  -\n  -\n  -\n  -", false, std::nullopt},
      {"a list between prose lines", "Rows:\n[4]:\n  -\n  -\n  -\n  -\nmore words", false,
       std::nullopt},
      {"items past a list's count are ordinary", "[2]:\n  -\n  -\n  -\n  -", false,
       "[2]:\n  -\n  -\n  - [\u00d72]"},
      {"an empty bracket before the colon is no header", "list[]:\n  -\n  -", false,
       "list[]:\n  - [\u00d72]"},
  });
}

TEST(DedupText, OmissionMarkersAreNeverMerged) {
  // Markers are protected lines, so equal markers stay even where consecutive structured lines
  // would fold.
  ASSERT_TRUE(is_marker_line("[\u2026 3 chunk(s) omitted \u2026]"));
  expect_cases({
      {"two equal markers",
       "[\u2026 3 chunk(s) omitted \u2026]\ntext a\n[\u2026 3 chunk(s) omitted \u2026]\ntext b",
       false, std::nullopt},
      {"markers in a structured run",
       "[\u2026 2 lines omitted \u2026]\n[\u2026 2 lines omitted \u2026]\nx},{y", false,
       std::nullopt},
  });
}

TEST(DedupText, WordlessLinesMergeOnlyWithExactCopies) {
  // A line with no words has no signature, so near matching cannot place it, and it joins only
  // exact copies of itself. "words" and "Words" still merge by near matching.
  expect_cases({
      {"different wordless lines", "}\n---\n***\nsome words", true, std::nullopt},
      {"exact wordless copies", "---\nabc def\n---", true, "--- [\u00d72]\nabc def"},
      {"a worded line never joins a wordless group", "---\nwords\nWords", true,
       "---\nwords [\u00d72]"},
  });
}

// Lines "alpha alpha wY wZ" have the bits of "alpha" where wY or wZ has them, so their distance
// from "alpha" can be chosen; B is 4 bits from "alpha", C 3 bits from it and 1 from B.
struct NearTriple {
  std::string b;
  std::string c;
};

// Tries the 7,140 lines "alpha alpha wY wZ" with y < z < 120. It collects those 3 and 4 bits from
// "alpha", then returns the first 4-bit line with a 3-bit line one bit from it. Nullopt if no such
// pair exists.
std::optional<NearTriple> find_triple() {
  const SimHashSignature a = simhash64(lower_words("alpha"));
  std::vector<std::pair<std::string, SimHashSignature>> at3;
  std::vector<std::pair<std::string, SimHashSignature>> at4;
  for (int y = 0; y < 120; ++y) {
    for (int z = y + 1; z < 120; ++z) {
      std::string line = "alpha alpha w" + std::to_string(y) + " w" + std::to_string(z);
      const SimHashSignature s = simhash64(lower_words(line));
      const unsigned d = simhash_distance(a, s);
      if (d == 3) at3.emplace_back(std::move(line), s);
      if (d == 4) at4.emplace_back(std::move(line), s);
    }
  }
  for (const auto& [b, sb] : at4)
    for (const auto& [c, sc] : at3)
      if (simhash_distance(sb, sc) == 1) return NearTriple{b, c};
  return std::nullopt;
}

// Line B is 4 bits from "alpha", past the threshold of 3, so it opens its own group. Line C is
// within 3 bits of both, and it joins "alpha", the earlier group, giving "alpha [×2]" then B.
TEST(DedupText, NearLookupTakesTheEarliestGroupNotTheClosest) {
  const auto triple = find_triple();
  ASSERT_TRUE(triple);
  const std::string text = "alpha\n" + triple->b + "\n" + triple->c;
  EXPECT_EQ(dedup_text(text, true, 3), "alpha [\u00d72]\n" + triple->b);
  // The same past the scan limit of the signature index: 40 unrelated lines come first.
  std::string filler;
  // Each filler line has its own numbers and suffix. The assertion below checks that no two
  // fillers fold together.
  for (int i = 0; i < 40; ++i)
    filler += "filler line number " + std::to_string(i * 7919) + " zeta" + std::to_string(i) + "\n";
  ASSERT_EQ(dedup_text(filler, true, 3), std::nullopt) << "fillers must be far apart";
  EXPECT_EQ(dedup_text(filler + text, true, 3), filler + "alpha [\u00d72]\n" + triple->b);
}

// 100,000 copies fold to one line with the full count. 100,000 distinct lines with the same shape
// must come back unchanged with exact matching.
TEST(DedupText, HostileInputs) {
  std::string same;
  std::string distinct;
  for (int i = 0; i < 100'000; ++i) {
    same += "the same line again\n";
    distinct += "line " + std::to_string(i) + " says " + std::to_string(i * 31 % 1000) + "\n";
  }
  EXPECT_EQ(dedup_text(same, false, 3), "the same line again [\u00d7100000]");
  EXPECT_EQ(dedup_text(distinct, false, 3), std::nullopt);
  // With near on, lines of one shape may fold; whatever folds, no line is invented.
  const std::optional<std::string> near = dedup_text(distinct, true, 3);
  if (near) EXPECT_LT(near->size(), distinct.size());
}

// build gives nullptr when dedup is off; otherwise the near flag and distance are copied from the
// config.
TEST(DedupStage, ConstantsAndBuild) {
  DenseConfig config;
  config.dedup = false;
  EXPECT_EQ(DedupStage::build(config), nullptr);
  config.dedup = true;
  config.dedup_near = true;
  config.dedup_near_max_distance = 5;
  const std::unique_ptr<Stage> built = DedupStage::build(config);
  ASSERT_NE(built, nullptr);
  const auto* stage = dynamic_cast<const DedupStage*>(built.get());
  ASSERT_NE(stage, nullptr);
  EXPECT_TRUE(stage->near);
  EXPECT_EQ(stage->near_max_distance, 5u);
  EXPECT_EQ(stage->name(), "dedup");
  EXPECT_EQ(stage->bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage->edit_scope(), EditScope::Content);
  EXPECT_FALSE(stage->needs_quality_gate());
}

// The system message repeats but stays unchanged, and the single-line user text has nothing to
// fold. The assistant's text part is rewritten while its image part is kept. The stage adds no
// extras.
TEST(DedupStage, RewritesEditableTextsOnly) {
  const char* body = R"({"model":"m","messages":[
      {"role":"system","content":"rule one\nrule one"},
      {"role":"user","content":"repeat me\nother\nrepeat me"},
      {"role":"assistant","content":[{"type":"text","text":"a b\na b"},{"type":"image_url"}]},
      {"role":"user","content":"single line"}]})";
  StageContext context = context_of(body, Provider::OpenAi);
  Extras extras;
  ASSERT_TRUE(DedupStage().run(context, *adapter_for(Provider::OpenAi), extras).ok());
  EXPECT_TRUE(extras.empty());
  EXPECT_EQ(compact(context), normalized(R"({"model":"m","messages":[
      {"role":"system","content":"rule one\nrule one"},
      {"role":"user","content":"repeat me [×2]\nother"},
      {"role":"assistant","content":[{"type":"text","text":"a b [×2]"},{"type":"image_url"}]},
      {"role":"user","content":"single line"}]})"));
}

}  // namespace
}  // namespace quobrel

namespace quobrel {
namespace {

// A plain reading of the stage, for random texts: block keys are the blocks' whole texts, the near
// lookup scans every group, and the mended rules (protected lines, wordless lines, the text's
// kind) are applied as stated. dedup_text must agree with it.
std::optional<std::string> tag_name(std::string_view line, bool& closing) {
  // Surrounding spaces and tabs are trimmed first, so "  <a>  " and "\t<a>" count as tags. The
  // shortest tag is "<x>", three characters.
  std::string_view t = line;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
    t.remove_suffix(1);
  if (t.size() < 3 || t.front() != '<' || t.back() != '>') return std::nullopt;
  closing = t[1] == '/';
  // Inner is the text between "<" or "</" and the final ">".
  std::string_view inner = closing ? t.substr(2, t.size() - 3) : t.substr(1, t.size() - 2);
  std::size_t end = 0;
  auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' ||
           c == '_';
  };
  while (end < inner.size() && name_char(inner[end]))
    ++end;
  // A name must start with a letter or '_'. This is why "<1a>" is an ordinary line that merges
  // with its copy.
  if (end == 0 || !(std::isalpha(static_cast<unsigned char>(inner[0])) || inner[0] == '_'))
    return std::nullopt;
  std::string_view rest = inner.substr(end);
  // A closing tag allows only blanks after its name, so "</a junk>" is not a tag. An opening tag
  // allows attributes after a blank, but no '<' or '>' inside them and no final '/'. So "<c/>"
  // (rest "/") and "<br />" (rest " /") are not tags.
  if (closing) {
    if (rest.find_first_not_of(" \t") != std::string_view::npos) return std::nullopt;
  } else if (!rest.empty()) {
    if (rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
    if (rest.find_first_of("<>") != std::string_view::npos) return std::nullopt;
    const std::size_t last = rest.find_last_not_of(" \t");
    if (last != std::string_view::npos && rest[last] == '/') return std::nullopt;
  }
  return std::string(inner.substr(0, end));
}

// A stack of open names pairs each closing tag with the innermost open one.
std::vector<std::optional<std::string>> reference_keys(const std::vector<std::string_view>& lines) {
  std::vector<std::optional<std::string>> keys(lines.size());
  std::vector<std::pair<std::string, std::size_t>> stack;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool closing = false;
    const auto name = tag_name(lines[i], closing);
    if (!name) continue;
    // Each tag line first gets a key unique to its index. The key starts with '\0', while a block
    // text starts with a blank or '<', so the two cannot coincide. An opening tag that is never
    // closed, or a closing tag that does not match, keeps this key.
    keys[i] = std::string(1, '\0') + "unmatched:" + std::to_string(i);
    if (!closing) {
      stack.emplace_back(*name, i);
    } else if (!stack.empty() && stack.back().first == *name) {
      const std::size_t j = stack.back().second;
      stack.pop_back();
      // The key is the block's full text, from its opening to its closing line. Copying it is
      // quadratic in nesting depth, which is acceptable only in this reference.
      std::string block;
      for (std::size_t k = j; k <= i; ++k)
        block += std::string(lines[k]) + (k < i ? "\n" : "");
      keys[j] = block;
      keys[i] = block;
    }
  }
  return keys;
}

// For example, marked("a x", 2) gives "a x [×2]".
std::string marked(std::string_view line, std::size_t count) {
  return std::string(line) + " [\u00d7" + std::to_string(count) + "]";
}

// `by_kind` off: the reading before texts had kinds, structured (looks_structured) or prose.
std::optional<std::string> reference_dedup(std::string_view text, bool near, std::uint32_t distance,
                                           bool by_kind = true) {
  const std::vector<std::string_view> lines = text_lines(text);
  // With fewer than two lines nothing can repeat.
  if (lines.size() < 2) return std::nullopt;
  const auto keys = reference_keys(lines);
  // Lines marked by protected_lines are copied through and never grouped.
  const std::vector<bool> fixed = protected_lines(lines);
  auto blank = [](std::string_view l) { return l.find_first_not_of(" \t") == std::string::npos; };
  std::vector<std::string> out;
  bool collapsed = false;
  const TextKind kind = by_kind                  ? text_kind(text)
                        : looks_structured(text) ? TextKind::Structured
                                                 : TextKind::Prose;
  if (kind == TextKind::Json || kind == TextKind::Diff || kind == TextKind::Code)
    return std::nullopt;
  if (kind == TextKind::Log || kind == TextKind::Structured) {
    for (std::size_t i = 0; i < lines.size();) {
      // A protected line, a blank line or the last line starts no run; it is copied as it is.
      if (fixed[i] || blank(lines[i]) || i + 1 == lines.size()) {
        out.emplace_back(lines[i++]);
        continue;
      }
      std::size_t r = 1;
      // A run goes on only while both text and block key are equal, so tag lines fold only with
      // copies from the same block.
      while (i + r < lines.size() && !fixed[i + r] && lines[i + r] == lines[i] &&
             keys[i + r] == keys[i])
        ++r;
      out.push_back(r == 1 ? std::string(lines[i]) : marked(lines[i], r));
      collapsed |= r > 1;
      i += r;
    }
  } else {
    // In prose, each group is printed where its first line stands, with the group's total count.
    struct Group {
      std::optional<SimHashSignature> signature;  // absent: its first line has no words
      std::size_t count;
    };
    std::vector<Group> groups;
    std::vector<std::pair<std::pair<std::string, std::optional<std::string>>, std::size_t>> map;
    std::vector<std::optional<std::size_t>> of(lines.size());
    // The map is a plain list searched front to back for the exact text and key.
    auto lookup = [&](const std::string& t, const std::optional<std::string>& k) {
      for (const auto& [key, g] : map)
        if (key.first == t && key.second == k) return std::optional<std::size_t>(g);
      return std::optional<std::size_t>();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (fixed[i] || blank(lines[i])) continue;
      const std::string t(lines[i]);
      if (const auto g = lookup(t, keys[i])) {
        of[i] = *g;
        ++groups[*g].count;
        collapsed = true;
        continue;
      }
      const auto words = lower_words(t);
      std::optional<SimHashSignature> s;
      if (!words.empty()) s = simhash64(words);
      // Near lookup applies only to lines with words and no tag key. It scans groups in creation
      // order and takes the first one within distance, not the closest. Groups of wordless lines
      // have no signature and never match.
      if (near && s && !keys[i]) {
        bool joined = false;
        for (std::size_t g = 0; g < groups.size(); ++g) {
          if (groups[g].signature && simhash_distance(*groups[g].signature, *s) <= distance) {
            of[i] = g;
            ++groups[g].count;
            // The near line is recorded with no key, so its later exact copies go straight to the
            // same group.
            map.push_back({{t, std::nullopt}, g});
            collapsed = joined = true;
            break;
          }
        }
        if (joined) continue;
      }
      groups.push_back({s, 1});
      of[i] = groups.size() - 1;
      map.push_back({{t, keys[i]}, groups.size() - 1});
    }
    std::vector<bool> printed(groups.size(), false);
    // Lines with no group (protected or blank) are kept in place. Later members of a group are
    // dropped.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!of[i]) {
        out.emplace_back(lines[i]);
      } else if (!printed[*of[i]]) {
        printed[*of[i]] = true;
        const std::size_t c = groups[*of[i]].count;
        out.push_back(c == 1 ? std::string(lines[i]) : marked(lines[i], c));
      }
    }
  }
  // No fold gives nullopt. Otherwise lines are joined with bare line feeds and no final one.
  if (!collapsed) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i)
    joined += out[i] + (i + 1 < out.size() ? "\n" : "");
  return joined;
}

TEST(DedupText, AgreesWithAPlainReadingOnRandomTexts) {
  // The pool mixes case variants, tags with blanks or attributes, a self-closing tag, blanks, a
  // fence, a CSV row, wordless lines, a marker, a TOON header and row, and tab-indented tags.
  const std::vector<std::string> pool = {"alpha beta",
                                         "Alpha beta!",
                                         "gamma delta",
                                         "<a>",
                                         "</a>",
                                         "<b x=\"1\">",
                                         "</b>",
                                         "  <a>  ",
                                         "<c/>",
                                         "",
                                         "  ",
                                         "```",
                                         "x,y,z",
                                         "}",
                                         "---",
                                         "***",
                                         "[… 2 lines omitted …]",
                                         "[2]{s}:",
                                         "  ok",
                                         "ok",
                                         "the same words",
                                         "THE SAME WORDS",
                                         "note: value",
                                         "\t<a>"};
  // The fixed seed makes every failing trial reproducible from its number.
  std::mt19937 rng(99);
  std::array<std::size_t, 6> kinds{};
  for (int trial = 0; trial < 3000; ++trial) {
    // Most texts have up to 13 lines, every tenth up to 79, and every fiftieth up to 799.
    const std::size_t n = rng() % (trial % 50 == 0 ? 800 : trial % 10 == 0 ? 80 : 14);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      // Some fresh lines, so that long texts have enough distinct lines to be grouped through
      // hash tables rather than by comparing with every group.
      text +=
          rng() % 4 == 0 ? "fresh words " + std::to_string(rng() % 500) : pool[rng() % pool.size()];
      // One break in five is CRLF, and the last line ends with a break half the time.
      if (i + 1 < n || rng() % 2) text += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    ++kinds[static_cast<std::size_t>(text_kind(text))];
    for (const bool near : {false, true}) {
      for (const std::uint32_t distance : {0u, 3u, 64u}) {
        // With near off the distance is not read, so that mode is run once.
        if (!near && distance != 3) continue;
        ASSERT_EQ(dedup_text(text, near, distance), reference_dedup(text, near, distance))
            << "trial " << trial << " near " << near << " distance " << distance << "\n"
            << text;
      }
    }
  }
  // Each way of collapsing, and leaving code alone, is tried many times.
  for (const TextKind kind : {TextKind::Code, TextKind::Structured, TextKind::Prose})
    EXPECT_GT(kinds[static_cast<std::size_t>(kind)], 20u) << text_kind_name(kind);
}

// A collapsed prose text is written into a buffer of exactly its size: it stays in the request,
// and room left over (or grown by doubling) would hold memory the later stages need.
TEST(DedupText, ProseResultIsSizedExactly) {
  // Every text reads as prose, folds in both modes, and must come back with capacity equal to
  // size.
  const auto repeat = [](const std::string& line, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
      out += line + "\n";
    return out;
  };
  const std::string words = "the parser keeps every word it reads in order\n";
  const std::vector<std::string> texts = {
      repeat("the same sentence again and again", 2) + words,
      repeat("a line that repeats nine times over", 9) + words + repeat("one more twice", 2),
      words + repeat("ten copies of this line", 10) + "\n\n" + words,
      repeat("a hundred copies of this sentence", 100) + "```\nfenced\nfenced\n```\n" + words,
      repeat("the same line with a carriage return\r", 1000) + words + "last line",
  };
  for (const std::string& text : texts) {
    ASSERT_EQ(text_kind(text), TextKind::Prose) << text;
    for (const bool near : {false, true}) {
      const std::optional<std::string> out = dedup_text(text, near, 3);
      ASSERT_TRUE(out.has_value()) << text;
      EXPECT_EQ(out->capacity(), out->size()) << *out;
    }
  }
}

// Line ends read from offsets into the text: carriage returns before a line feed, one at the very
// end without a feed, lone ones, empty lines and final feeds.
TEST(DedupText, LineEndsAgreeWithAPlainReading) {
  const std::vector<std::string> texts = {
      "same line\r\nsame line\r\nother\r",
      "same line\nsame line\r",
      "same line\r\nsame line\n",
      "same line\nsame line\r\n\r\n",
      "\r\n\r\nsame\r\nsame\r\n\n",
      "same\rsame\nsame\rsame\nsame",
      "a\na\na\n\n\n",
      "\n\n\na\na",
      "<a>\r\nx\r\n</a>\r\n<a>\r\nx\r\n</a>\r\nx",
  };
  for (const std::string& text : texts) {
    for (const bool near : {false, true}) {
      const std::optional<std::string> got = dedup_text(text, near, 3);
      EXPECT_EQ(got, reference_dedup(text, near, 3)) << text;
    }
  }
  // The first text must actually fold, so the comparisons above are not only between two nullopts.
  EXPECT_TRUE(dedup_text(texts[0], false, 3).has_value());
}

// Lines of one template share most of their signature bits, so they are grouped through more,
// narrower tables than varied lines; both must give what the plain reading gives.
TEST(DedupText, LongTextsAgreeWithAPlainReading) {
  std::string templated;
  std::string varied;
  std::mt19937 rng(7);
  std::vector<std::vector<int>> lines;
  for (int i = 0; i < 3000; ++i) {
    templated += "request " + std::to_string(i) + " served from shard " +
                 std::to_string(i * 31 % 997) + " after " + std::to_string(i * 7 % 1000) + " ms\n";
    // Thirty words from a small vocabulary; every fourth line an earlier one with a word changed,
    // which usually stays within a few bits.
    std::vector<int> words(30);
    // Every fourth varied line copies an earlier word list and changes one word.
    if (i % 4 == 3) {
      words = lines[rng() % lines.size()];
      words[rng() % words.size()] = static_cast<int>(rng() % 300);
    } else {
      for (int& w : words)
        w = static_cast<int>(rng() % 300);
    }
    for (std::size_t w = 0; w < words.size(); ++w)
      varied += "w" + std::to_string(words[w]) + (w + 1 < words.size() ? " " : "\n");
    lines.push_back(std::move(words));
  }
  for (const std::string* text : {&templated, &varied}) {
    for (const std::uint32_t distance : {1u, 2u, 3u}) {
      const std::optional<std::string> got = dedup_text(*text, true, distance);
      ASSERT_EQ(got, reference_dedup(*text, true, distance)) << "distance " << distance;
      // At distance 3 both texts must fold something, so agreement is not reached by doing
      // nothing.
      if (distance == 3) EXPECT_TRUE(got.has_value());
    }
  }
}

// Real texts through the stage, in both modes. Code and diffs keep every line: a `}`, `else:` or
// removed import line is needed where it stands. A log keeps its story: only consecutive repeats
// fold. Prose still loses its repeats anywhere.
TEST(DedupText, RealTextsByKind) {
  namespace rt = testing::real_texts;
  struct Case {
    const char* what;
    std::string_view text;
    TextKind kind;
    std::optional<std::string> expected;  // absent: unchanged
  };
  const std::string pending = "[deploy] WARN  health check pending";
  std::string wait_log(rt::kWaitLog);
  const std::size_t runs = wait_log.find(pending);
  // The expected wait log has its three consecutive "health check pending" lines, each with its
  // line feed, replaced by one line marked [×3].
  wait_log.replace(runs, 3 * (pending.size() + 1), pending + " [\u00d73]\n");
  wait_log.pop_back();  // the collapsed text has no final line feed
  std::string changelog(rt::kChangelog);
  const std::string again = "  * New upstream version.\n";
  // Removes the second "  * New upstream version." line, the one found after the first.
  changelog.erase(changelog.find(again, changelog.find(again) + 1), again.size());
  // The marker goes just before the first copy's line feed.
  changelog.insert(changelog.find(again) + again.size() - 1, " [\u00d72]");
  changelog.pop_back();
  const Case cases[] = {
      {"Python docstrings", rt::kPythonDocstrings, TextKind::Code, std::nullopt},
      {"Python loop", rt::kPythonLoop, TextKind::Code, std::nullopt},
      {"Python test", rt::kPythonTest, TextKind::Code, std::nullopt},
      {"C functions", rt::kCLexer, TextKind::Code, std::nullopt},
      {"C read as structured", rt::kCRubyScanner, TextKind::Code, std::nullopt},
      {"C header", rt::kCBpfHeader, TextKind::Code, std::nullopt},
      {"Go", rt::kGoSocket, TextKind::Code, std::nullopt},
      {"JavaScript", rt::kJsBinding, TextKind::Code, std::nullopt},
      {"diff, one import dropped in three files", rt::kDiffSameImport, TextKind::Diff,
       std::nullopt},
      {"diff with brace lines", rt::kDiffBraces, TextKind::Diff, std::nullopt},
      {"log, an error between other events", rt::kDeployLog, TextKind::Log, std::nullopt},
      {"log, one line while waiting", rt::kWaitLog, TextKind::Log, wait_log},
      {"prose", rt::kChangelog, TextKind::Prose, changelog},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(text_kind(c.text), c.kind) << c.what;
    for (const bool near : {false, true})
      EXPECT_EQ(dedup_text(c.text, near, 3), c.expected) << c.what << " near " << near;
  }
  // What the stage used to do to them: the structured C file lost a line, the others many.
  ASSERT_TRUE(looks_structured(rt::kCRubyScanner));
  // With by_kind off, the reference reads these texts as structured or prose and changes them,
  // unlike the kind-aware stage above.
  EXPECT_NE(reference_dedup(rt::kCRubyScanner, false, 3, false), std::nullopt);
  for (const std::string_view text : {rt::kPythonDocstrings, rt::kPythonLoop, rt::kCLexer,
                                      rt::kGoSocket, rt::kDiffSameImport, rt::kDeployLog})
    EXPECT_NE(reference_dedup(text, false, 3, false), std::nullopt) << text.substr(0, 60);
}

// The stage over a request: the code of a tool result stays, the prose of a user turn loses its
// repeats.
TEST(DedupStage, LeavesCodeInRequests) {
  namespace rt = testing::real_texts;
  std::string code_json;
  std::string prose_json;
  // write_string gives the text as a JSON string literal, quotes included, ready to splice into
  // the body.
  json::write_string(rt::kPythonLoop, code_json);
  json::write_string("Do this:\nrun the tests\nthen\nrun the tests", prose_json);
  const std::string body =
      R"({"model":"m","messages":[{"role":"user","content":)" + prose_json +
      R"(},{"role":"assistant","content":"reading"},{"role":"user","content":)" + code_json + "}]}";
  StageContext context = context_of(body, Provider::OpenAi);
  Extras extras;
  ASSERT_TRUE(DedupStage().run(context, *adapter_for(Provider::OpenAi), extras).ok());
  std::string after_prose;
  json::write_string("Do this:\nrun the tests [\u00d72]\nthen", after_prose);
  EXPECT_EQ(compact(context),
            normalized(R"({"model":"m","messages":[{"role":"user","content":)" + after_prose +
                       R"(},{"role":"assistant","content":"reading"},{"role":"user","content":)" +
                       code_json + "}]}"));
}

}  // namespace
}  // namespace quobrel
