// The tool-output stage by text kind, over small real files through the stage alone: source code
// is only line-selected, JSON documents are only cleaned, kept lines of fenced blocks bring their
// fences, and one long JSON line or inline image does not make a long text a generated file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "media/base64.h"
#include "media/png_codec.h"
#include "provider/adapter.h"
#include "stages/shared/fenced_blocks.h"
#include "stages/shared/fenced_blocks.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/text_kind.h"
#include "stages/toolout/detect.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/kind_fixtures.h"
#include "stages/toolout/line_selection.h"
#include "stages/toolout/toolout.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

using namespace quobrel::testing;

constexpr std::string_view QUESTION = "Why does the build fail?";

// The tool output after the stage ran over a chat of a short question and the output.
std::string through_stage(std::string_view tool_output, const ToolOutStage& stage = {}) {
  json::Array messages;
  for (const auto& [role, content] :
       {std::pair<std::string, std::string>{"user", std::string(QUESTION)},
        std::pair<std::string, std::string>{"tool", std::string(tool_output)}}) {
    json::Object message;
    message.set("role", json::Value(role));
    message.set("content", json::Value(content));
    messages.emplace_back(std::move(message));
  }
  json::Object root;
  root.set("model", json::Value("gpt-4o"));
  root.set("messages", json::Value(std::move(messages)));
  StageContext context;
  context.body = json::Value(std::move(root));
  context.provider = Provider::OpenAi;
  ToolOutStage copy = stage;
  Extras extras;
  EXPECT_TRUE(copy.run(context, *adapter_for(Provider::OpenAi), extras).ok());
  const json::Value* value = json::pointer_get(context.body, "/messages/1/content");
  return value != nullptr && value->is_string() ? value->as_string() : "<none>";
}

// "[… N lines omitted …]" (or "1 line"): N, else 0.
std::size_t omitted_count(std::string_view line) {
  constexpr std::string_view open = "[\u2026 ";
  if (!line.starts_with(open)) return 0;
  std::size_t n = 0;
  std::size_t i = open.size();
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    n = n * 10 + static_cast<std::size_t>(line[i] - '0');
  const std::string_view rest = line.substr(i);
  if (rest == (n == 1 ? " line omitted \u2026]" : " lines omitted \u2026]")) return n;
  return 0;
}

// The pieces of a text between line feeds, an empty last one included.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\n', start);
    out.push_back(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
    if (feed == std::string_view::npos) return out;
    start = feed + 1;
  }
}

// The oracle for a condensed code text: after an optional showing header that counts the kept
// lines and all the input's lines, each line is the next line of the input, verbatim, or a
// marker that stands for exactly the run of input lines it skips; together they cover the input.
// Returns the number of markers.
std::size_t expect_selected_in_order(std::string_view input, std::string_view output,
                                     std::string_view label) {
  const std::vector<std::string_view> in = text_lines(input);
  // A condensed text has no final line feed, so an empty last line of it is a line.
  const std::vector<std::string_view> out = output == input ? text_lines(output) : pieces(output);
  std::size_t markers = 0;
  std::size_t kept = 0;
  std::size_t at = 0;  // the next input line
  const bool headed = !out.empty() && out.front().starts_with("[quobrel: showing ");
  for (std::size_t o = headed ? 1 : 0; o < out.size(); ++o) {
    if (const std::size_t skipped = omitted_count(out[o]); skipped > 0) {
      ++markers;
      at += skipped;
      continue;
    }
    if (at >= in.size()) {
      ADD_FAILURE() << label << ": output line " << o << " past the input: " << out[o];
      return markers;
    }
    EXPECT_EQ(out[o], in[at]) << label << ": output line " << o << " is not input line " << at;
    ++kept;
    ++at;
  }
  EXPECT_EQ(at, in.size()) << label << ": the output does not account for every input line";
  EXPECT_EQ(headed, markers > 0) << label;
  if (headed) {
    EXPECT_EQ(out.front(), "[quobrel: showing " + std::to_string(kept) + " of " +
                               std::to_string(in.size()) +
                               " lines \u2014 re-run the tool for the full output]")
        << label;
  }
  return markers;
}

// Where each line stands with respect to fenced blocks, walked by the rules of CommonMark: the
// opening fence line of the block a line is inside (empty outside blocks and for fence lines).
std::vector<std::string_view> enclosing_fences(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> result(lines.size());
  std::string_view open;
  std::string fence;  // the opening run of fence characters
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = lines[i];
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
      t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
      t.remove_suffix(1);
    const bool fence_start = t.starts_with("```") || t.starts_with("~~~");
    if (open.empty()) {
      if (fence_start) {
        open = lines[i];
        fence = std::string(t.substr(0, t.find_first_not_of(t.front())));
      }
      continue;
    }
    if (fence_start && t.find_first_not_of(fence.front()) == std::string_view::npos &&
        t.size() >= fence.size()) {
      open = {};
      continue;
    }
    result[i] = open;
  }
  return result;
}

TEST(ToolOutByKind, CodeIsLineSelectedNeverFolded) {
  struct Case {
    const char* label;
    std::string_view text;
  };
  // Each of these folds lines of other places into one line at the first when read as plain
  // text: zran's fprintf lines, imghdr's docstrings, StatusText's cases, ALGO_MAP's entries.
  const Case cases[] = {
      {"C", ZRAN_C}, {"Python", IMGHDR_PY}, {"Go", STATUS_GO}, {"JavaScript", SBOM_JS}};
  for (const Case& c : cases) {
    ASSERT_EQ(text_kind(c.text), TextKind::Code) << c.label;
    ASSERT_GT(line_count(c.text), ToolOutStage{}.max_lines) << c.label;
    const std::string out = through_stage(c.text);
    EXPECT_EQ(out.find("[\u00d7"), std::string::npos) << c.label << ": a fold line\n" << out;
    EXPECT_GT(expect_selected_in_order(c.text, out, c.label), 0u) << c.label << ": no gap\n" << out;
  }
}

TEST(ToolOutByKind, RepeatedCodeLinesStayEachInItsPlace) {
  // zran's gotos to one label are kept one by one, each where it stands (the oracle above
  // checks the places), never merged into one line.
  const std::string out = through_stage(ZRAN_C);
  std::size_t gotos = 0;
  for (const std::string_view line : pieces(out))
    gotos += text::trim(line) == "goto deflate_index_extract_ret;" ? 1 : 0;
  EXPECT_GE(gotos, 2u) << out;
  expect_selected_in_order(ZRAN_C, out, "C");
}

TEST(ToolOutByKind, ShortCodeIsLeftAlone) {
  // 40 lines, the line budget: nothing to select, and nothing folds.
  const std::vector<std::string_view> lines = text_lines(ZRAN_C);
  std::string head;
  for (std::size_t i = 0; i < 40; ++i)
    head += std::string(lines[i]) + "\n";
  ASSERT_EQ(text_kind(head), TextKind::Code);
  EXPECT_EQ(through_stage(head), head);
}

TEST(ToolOutByKind, JsonDocumentsAreOnlyCleaned) {
  struct Case {
    const char* label;
    std::string text;
    std::string expected;
  };
  std::string crlf;
  for (const std::string_view line : text_lines(RUSTC_DIAGNOSTICS_JSON))
    crlf += std::string(line) + "\r\n";
  const Case cases[] = {
      {"pretty-printed list", std::string(NODE_TYPES_JSON), std::string(NODE_TYPES_JSON)},
      {"document with error members", std::string(RUSTC_DIAGNOSTICS_JSON),
       std::string(RUSTC_DIAGNOSTICS_JSON)},
      {"with CR LF line ends", crlf, std::string(RUSTC_DIAGNOSTICS_JSON)},
  };
  for (ToolOutMode mode : {ToolOutMode::Auto, ToolOutMode::Aggressive}) {
    ToolOutStage stage;
    stage.mode = mode;
    for (const Case& c : cases) {
      ASSERT_EQ(text_kind(c.expected), TextKind::Json) << c.label;
      ASSERT_GE(line_count(c.text), stage.min_lines) << c.label;
      const std::string out = through_stage(c.text, stage);
      EXPECT_EQ(out, c.expected) << c.label;
      EXPECT_EQ(out.find(" omitted \u2026]"), std::string::npos) << c.label;
    }
  }
}

TEST(ToolOutByKind, KeptLinesOfFencedBlocksBringTheirFences) {
  const std::string out = through_stage(GUIDE_MD);
  ASSERT_NE(out, GUIDE_MD);
  ASSERT_NE(out.find(" omitted \u2026]"), std::string::npos) << out;
  const std::vector<std::string_view> in = text_lines(GUIDE_MD);
  const std::vector<std::string_view> got = text_lines(out);
  const std::vector<std::string_view> in_fence = enclosing_fences(in);
  const std::vector<std::string_view> got_fence = enclosing_fences(got);
  // A line found once in the guide stands, in the output, inside the same block (or outside any).
  std::size_t inside = 0;
  for (std::size_t o = 0; o < got.size(); ++o) {
    if (omitted_count(got[o]) > 0 || got[o].starts_with("[quobrel: showing ")) continue;
    std::size_t found = in.size();
    std::size_t seen = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == got[o]) {
        found = i;
        ++seen;
      }
    }
    ASSERT_LT(found, in.size()) << "not a line of the guide: " << got[o];
    if (seen != 1) continue;
    EXPECT_EQ(got_fence[o], in_fence[found]) << "line " << o << ": " << got[o] << "\n" << out;
    inside += in_fence[found].empty() ? 0 : 1;
  }
  EXPECT_GT(inside, 3u) << out;
  // Every block is closed again: the output ends outside any block, as the guide does.
  std::size_t fence_lines = 0;
  for (std::size_t o = 0; o < got.size(); ++o) {
    const std::string_view t = text::trim(got[o]);
    fence_lines += t.starts_with("```") || t.starts_with("~~~") ? 1 : 0;
  }
  EXPECT_EQ(fence_lines % 2, 0u) << out;
  for (const std::string_view opener : {"```yaml", "```python"})
    EXPECT_NE(out.find(std::string("\n") + std::string(opener) + "\n"), std::string::npos)
        << opener << "\n"
        << out;
}

TEST(ToolOutByKind, ErrorsOnlyLogKeepsTheFencesOfItsKeptLines) {
  // The unittest run of the agent sample, pasted in a fenced block between two lines of prose.
  std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/agent_chat.json");
  std::stringstream sample;
  sample << in.rdbuf();
  auto body = json::parse(sample.str());
  ASSERT_TRUE(body.ok());
  const json::Value* log = json::pointer_get(*body, "/messages/5/content");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(log->as_string().starts_with("$ python3 -m unittest"));
  const std::string text = "The run of the tests:\n```text\n" + log->as_string() +
                           "```\nTwo of them fail since the last commit.\n";
  ToolOutStage stage;
  stage.mode = ToolOutMode::Aggressive;
  const std::string out = through_stage(text, stage);
  ASSERT_TRUE(out.starts_with("[log: ")) << out;
  const std::vector<std::string_view> lines = pieces(out);
  const auto open = std::find(lines.begin(), lines.end(), "```text");
  const auto close = std::find(lines.begin(), lines.end(), "```");
  ASSERT_NE(open, lines.end()) << out;
  ASSERT_NE(close, lines.end()) << out;
  // Every failure line stands between the two.
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (it->ends_with("... FAIL")) {
      EXPECT_TRUE(it > open && it < close) << *it << "\n" << out;
    }
  }
}

TEST(FencedBlocks, OpeningAndClosingLines) {
  struct Case {
    const char* label;
    std::vector<std::string_view> lines;
    std::vector<FencedLines> blocks;
  };
  const Case cases[] = {
      {"backticks with info", {"a", "```yaml", "k: v", "```", "b"}, {{1, 3}}},
      {"tildes", {"~~~", "x", "~~~"}, {{0, 2}}},
      {"a shorter run does not close", {"````md", "```", "````"}, {{0, 2}}},
      {"another fence character does not close", {"```", "~~~", "```"}, {{0, 2}}},
      {"a closing fence takes no info", {"```", "```python", "x", "```"}, {{0, 3}}},
      {"inline code is no fence", {"```a``` b", "x"}, {}},
      {"indented, trailing spaces", {"  ```py", "  x", "  ```  "}, {{0, 2}}},
      {"left open", {"x", "```", "y"}, {{1, std::nullopt}}},
      {"two blocks", {"```", "a", "```", "```", "b", "```"}, {{0, 2}, {3, 5}}},
      {"two characters are not a fence", {"``", "x", "``"}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fenced_line_blocks(c.lines), c.blocks) << c.label;

  const std::vector<std::string_view> lines = {"a", "```yaml", "k: v", "```", "b", "```", "c"};
  struct Keep {
    std::vector<bool> mask;
    std::vector<bool> expected;
  };
  const Keep keeps[] = {
      // A kept line inside a block brings both its fences.
      {{0, 0, 1, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0}},
      // A kept fence line brings its partner; a block left open has only its opening fence.
      {{0, 0, 0, 1, 0, 0, 0}, {0, 1, 0, 1, 0, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1, 1}},
      // Lines outside blocks bring nothing.
      {{1, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 1, 0, 0}},
  };
  for (const Keep& k : keeps) {
    std::vector<bool> mask = k.mask;
    keep_fence_lines(lines, mask);
    EXPECT_EQ(mask, k.expected);
  }
}

// A small PNG (a ramp under noise) as a Markdown image with a data URI: about 1,700 base64
// characters, more than the 1,500 of the base64 rule.
std::string inline_image() {
  media::Bitmap image;
  image.width = 20;
  image.height = 20;
  image.channels = 3;
  std::vector<std::uint8_t> samples;
  std::uint32_t state = 2463534242u;
  for (std::uint32_t i = 0; i < image.width * image.height * image.channels; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    samples.push_back(static_cast<std::uint8_t>(i / 6 + (state & 255)));
  }
  image.samples = std::move(samples);
  const auto png = media::encode_png(image);
  EXPECT_TRUE(png.has_value());
  return "![Request flow](data:image/png;base64," + base64::encode(*png) + ")";
}

// A file of the pinned npm packages.
std::string node_module(std::string_view path) {
  std::ifstream in(std::string(QUOBREL_NODE_MODULES) + "/" + std::string(path));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first `entries` entries of tree-sitter-c's node types as one compact JSON line.
std::string json_line(std::size_t entries) {
  auto all = json::parse(node_module("tree-sitter-c/src/node-types.json"));
  EXPECT_TRUE(all.ok());
  if (!all.ok()) return {};
  json::Array first(all->as_array().begin(),
                    all->as_array().begin() + static_cast<std::ptrdiff_t>(entries));
  return json::to_compact(json::Value(std::move(first)));
}

// The prose with `line` put in after its first `at` lines.
std::string prose_with(std::string_view line, std::size_t at) {
  std::string out;
  std::size_t n = 0;
  for (const std::string_view piece : text_lines(APACHE_PROSE)) {
    if (n++ == at) out += std::string(line) + "\n";
    out += std::string(piece) + "\n";
  }
  return out;
}

// A mail with the PNG of `side` by `side` pixels attached as one base64 line.
std::string mail_with_attachment() {
  std::string mail =
      "From: build bot <ci@example.org>\nTo: team@example.org\nSubject: nightly chart\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
      "Content-Type: text/plain\n\nTonight's chart is attached.\n";
  for (int i = 0; i < 10; ++i)
    mail += "\n";
  mail += "--b1\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n";
  const std::string image = inline_image();
  mail += image.substr(image.find(',') + 1, image.size() - image.find(',') - 2);
  mail += "\n--b1--\n";
  return mail;
}

TEST(ToolOutByKind, OneLongLineDoesNotMakeAGeneratedFile) {
  struct Case {
    const char* label;
    std::string text;
  };
  const std::string json = json_line(5);
  const std::string image = inline_image();
  ASSERT_GE(json.size(), 2000u);
  ASSERT_GE(image.size(), 1550u);
  const Case cases[] = {
      {"prose with one long JSON line", prose_with(json, 40)},
      {"prose with one inline image", prose_with(image, 40)},
  };
  for (const Case& c : cases) {
    // Prose, or structured for its JSON line: a plain text either way.
    const TextKind kind = text_kind(c.text);
    ASSERT_TRUE(kind == TextKind::Prose || kind == TextKind::Structured) << c.label;
    auto generated = is_generated(c.text);
    ASSERT_TRUE(generated.ok()) << c.label;
    EXPECT_FALSE(*generated) << c.label;
    // Prose that does not fold is left as it is.
    EXPECT_EQ(through_stage(c.text), c.text) << c.label;
  }
}

TEST(ToolOutByKind, GeneratedFilesAreStillElided) {
  struct Case {
    const char* label;
    std::string text;
    std::uint64_t min_lines;
  };
  // Chunks of npm-check-updates' bundle: most of their characters stand in minified lines. (The
  // bundle's CLI, 29 lines, reads as a log by its level words; it is tested as generated below.)
  const Case cases[] = {
      {"minified bundle chunk", node_module("npm-check-updates/build/index-vtankfkr.js"), 3},
      {"mail with a base64 attachment", mail_with_attachment(), 20},
  };
  for (const Case& c : cases) {
    ASSERT_GE(line_count(c.text), c.min_lines) << c.label;
    ToolOutStage stage;
    stage.min_lines = c.min_lines;
    const std::string out = through_stage(c.text, stage);
    EXPECT_EQ(out, generated_replacement(line_count(c.text), text::count_code_points(c.text)))
        << c.label;
  }
  auto cli = is_generated(node_module("npm-check-updates/build/cli.js"));
  ASSERT_TRUE(cli.ok());
  EXPECT_TRUE(*cli);
}

TEST(ToolOutByKind, GrepOverCodeStaysGrep) {
  // Hits ending in ";" read as code lines; they are still search results.
  std::string grep;
  std::size_t n = 0;
  for (const std::string_view line : text_lines(ZRAN_C)) {
    ++n;
    if (line.find(';') != std::string_view::npos)
      grep += "examples/zran.c:" + std::to_string(349 + n) + ":" + std::string(line) + "\n";
  }
  auto kind = detect_kind(grep, text_kind(grep));
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(*kind, OutputKind::Grep);
}

}  // namespace
}  // namespace quobrel
