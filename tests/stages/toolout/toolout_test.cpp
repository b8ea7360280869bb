/*
 * Unit tests of the tool-output stage, run straight on request bodies built in memory, mostly
 * OpenAI Chat ones with a single Anthropic body. They cover the stage's constants and
 * configuration, context terms, shape fingerprints and repeated shapes, diff condensing around its
 * line threshold, cleaning of colour codes and carriage returns, and write-back into empty or
 * non-string content. Body::chat builds the messages in order, so message i is read back at
 * "/messages/i/content". context_of wraps a body for the OpenAI provider, and run_and_get runs a
 * copy of the stage and reads one string back. A text whose shape repeats an earlier text is only
 * cleaned, never condensed.
 */
#include "stages/toolout/toolout.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "stages/shared/line_patterns.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/diff.h"
#include "stages/toolout/shapes.h"
#include "stages/toolout/toolout_fixtures.h"

namespace quobrel {
namespace {

using testing::git_diff;

std::string numbered_lines(std::size_t n, std::string_view word = "line") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += std::string(word) + " " + std::to_string(i) + "\n";
  return out;
}

// An OpenAI Chat body: an optional system text, then user and tool messages.
struct Body {
  json::Value value = json::Value(json::Object{});

  // Messages keep the order given, so their indexes match the JSON pointers the tests read.
  static Body chat(const std::vector<std::pair<std::string, std::string>>& messages) {
    Body body;
    json::Array array;
    for (const auto& [role, content] : messages) {
      json::Object message;
      message.set("role", json::Value(role));
      message.set("content", json::Value(content));
      array.emplace_back(std::move(message));
    }
    json::Object root;
    root.set("model", json::Value("gpt-4o"));
    root.set("messages", json::Value(std::move(array)));
    body.value = json::Value(std::move(root));
    return body;
  }
};

StageContext context_of(json::Value body) {
  StageContext context;
  context.body = std::move(body);
  context.provider = Provider::OpenAi;
  return context;
}

std::string run_and_get(StageContext& context, std::string_view pointer,
                        const ToolOutStage& stage = ToolOutStage()) {
  ToolOutStage copy = stage;
  Extras extras;
  EXPECT_TRUE(copy.run(context, *adapter_for(Provider::OpenAi), extras).ok());
  EXPECT_TRUE(extras.empty());
  const json::Value* value = json::pointer_get(context.body, pointer);
  return value != nullptr && value->is_string() ? value->as_string() : "<none>";
}

TEST(ToolOutStageTest, ConstantsAndConfiguration) {
  const ToolOutStage stage;
  EXPECT_EQ(stage.name(), "toolout");
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage.edit_scope(), EditScope::Messages);
  EXPECT_FALSE(stage.needs_quality_gate());

  DenseConfig config;
  // build yields no stage while config.toolout is false.
  EXPECT_EQ(ToolOutStage::build(config), nullptr);
  config.toolout = true;
  config.toolout_max_lines = 7;
  config.toolout_min_lines = 3;
  // The mode text is matched after trimming and regardless of case.
  config.toolout_mode = "  AGGRESSIVE ";
  config.toolout_template = false;
  const ToolOutStage read = ToolOutStage::from_config(config);
  EXPECT_EQ(read.max_lines, 7u);
  EXPECT_EQ(read.min_lines, 3u);
  EXPECT_EQ(read.mode, ToolOutMode::Aggressive);
  EXPECT_FALSE(read.template_);
  ASSERT_NE(ToolOutStage::build(config), nullptr);
  EXPECT_EQ(ToolOutStage::build(config)->name(), "toolout");
}

TEST(ToolOutStageTest, ContextTermsComeFromShortTexts) {
  std::vector<NormalizedSpan> spans(4);
  spans[0].text = "Why does the Parser fail?";
  spans[1].text = numbered_lines(19, "nineteen");
  spans[2].text = numbered_lines(20, "twenty");
  // spans[3] has no text.
  const ContextTerms terms = context_terms(spans, 20);
  EXPECT_TRUE(terms.contains("parser"));
  EXPECT_TRUE(terms.contains("why"));
  EXPECT_TRUE(terms.contains("nineteen"));
  EXPECT_TRUE(terms.contains("18"));
  EXPECT_FALSE(terms.contains("twenty"));
  EXPECT_FALSE(terms.contains("Parser"));
}

TEST(ToolOutStageTest, ShapeFingerprints) {
  auto fp = [](std::string_view text) {
    auto f = shape_fingerprint(text);
    EXPECT_TRUE(f.ok());
    return f.ok() ? *f : 0;
  };
  // Numbers of any form share one template (12 and 3.5, 0x1F and 0xFFFF). A final line feed does
  // not change the lines.
  EXPECT_EQ(fp("took 12 ms\nid 0x1F\n"), fp("took 3.5 ms\nid 0xFFFF"));
  // Runs of spaces and tabs count alike.
  EXPECT_EQ(fp("a  b\n"), fp("a\tb"));
  // Removing a number changes the template, so the fingerprint differs.
  EXPECT_NE(fp("took 12 ms"), fp("took ms"));
  EXPECT_NE(fp("a\nb"), fp("ab"));  // the 0xFF byte parts the lines
  EXPECT_NE(fp(""), fp("\n"));      // no lines against one empty line
  // Fingerprints are of the text as it came, colour codes included.
  EXPECT_NE(fp("\x1b[31mFAIL\x1b[0m x"), fp("FAIL x"));
  // Codes that differ only in their number fingerprint alike, like any other numbers.
  EXPECT_EQ(fp("\x1b[31mFAIL\x1b[0m 1"), fp("\x1b[32mFAIL\x1b[0m 2"));
}

// A fingerprint is that of the templates line_template makes of the text's lines: lines that
// are their own template, lines of tokens and White_Space runs, ASCII or not, in texts of every
// length.
TEST(ToolOutStageTest, ShapeFingerprintIsThatOfTheLineTemplates) {
  const std::vector<std::string> pieces = {"word",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\r",
                                           "7",
                                           "0x1F",
                                           "\"q\"",
                                           "deadbeefcafe",
                                           "{}",
                                           "{",
                                           "-",
                                           "2024-05-17T09:00:01Z",
                                           "\u00e9",
                                           "\u00a0",
                                           "\u0663",
                                           "path/a.rs:12:",
                                           "x_y",
                                           "fade"};
  // A fixed seed makes all 300 random texts the same on every run.
  std::mt19937 rng(9);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Up to 39 lines of up to 11 pieces each; one line in four ends in CR LF.
    for (std::size_t n = rng() % 40; n > 0; --n) {
      for (std::size_t k = rng() % 12; k > 0; --k)
        text += pieces[rng() % pieces.size()];
      text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    // Half the time the last character is dropped. That leaves either an unterminated last line or
    // a trailing "\r".
    if (rng() % 2 == 0 && !text.empty()) text.pop_back();
    std::string templates;
    for (const std::string_view line : text_lines(text)) {
      auto t = line_template(line);
      ASSERT_TRUE(t.ok());
      // Each template is followed by a 0xFF byte, so that "a\nb" and "ab" give different inputs.
      templates += t->template_ + "\xff";
    }
    auto fingerprint = shape_fingerprint(text);
    ASSERT_TRUE(fingerprint.ok());
    ASSERT_EQ(*fingerprint, siphash(templates, SHAPE_FINGERPRINT_KEY, 1, 3)) << text;
  }
}

TEST(ToolOutStageTest, RepeatedShapes) {
  const std::string first = numbered_lines(30);
  const std::string second = numbered_lines(30);  // same template per line
  std::string other = numbered_lines(30, "row");
  // The third field marks whether a text is editable. A repeat is listed when its shape has
  // appeared earlier, even in the system text.
  const std::vector<ShapeText> texts = {
      {"/system", first, false},
      {"/messages/1/content", second, true},
      {"/messages/2/content", other, true},
      {"/messages/3/content", other, true},
      {"/messages/4/content", first, true},
  };
  const PointerSet repeated = repeated_shapes(texts);
  // Three repeats: message 1 repeats the system text, message 3 repeats message 2, and message 4
  // repeats the first text.
  EXPECT_EQ(repeated.size(), 3u);
  EXPECT_TRUE(repeated.contains("/messages/1/content"));  // after the system text
  EXPECT_FALSE(repeated.contains("/messages/2/content"));
  EXPECT_TRUE(repeated.contains("/messages/3/content"));
  EXPECT_TRUE(repeated.contains("/messages/4/content"));
  // A non-editable text is never listed, even when it repeats.
  const std::vector<ShapeText> frozen = {{"/messages/0/content", first, true},
                                         {"/system", first, false}};
  EXPECT_TRUE(repeated_shapes(frozen).empty());
}

TEST(ToolOutStageTest, CondensesALongDiffOnly) {
  const std::string diff = git_diff(30, 3);
  const std::string short_diff = git_diff(1, 1, 6, 2);  // fewer than 20 lines
  ASSERT_LT(line_count(short_diff), 20u);
  StageContext context =
      context_of(Body::chat({{"user", "check"}, {"tool", diff}, {"tool", short_diff}}).value);
  const std::string out = run_and_get(context, "/messages/1/content");
  EXPECT_TRUE(out.starts_with("[quobrel: showing ")) << out.substr(0, 200);
  EXPECT_LT(out.size(), diff.size());
  // The diff of under 20 lines comes back as it was.
  EXPECT_EQ(json::pointer_get(context.body, "/messages/2/content")->as_string(), short_diff);
}

TEST(ToolOutStageTest, TwentyLinesCanBeCondensedNineteenCannot) {
  // A one-file diff whose single long hunk drops its far context in aggressive mode.
  auto diff_of = [](std::size_t lines) {
    std::string text = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n+changed line\n";
    for (std::size_t i = 4; i < lines; ++i)
      text += " unchanged context line number " + std::to_string(i) + "\n";
    return text;
  };
  ToolOutStage stage;
  stage.mode = ToolOutMode::Aggressive;
  for (const std::size_t lines : {std::size_t{19}, std::size_t{20}}) {
    const std::string diff = diff_of(lines);
    ASSERT_EQ(line_count(diff), lines);
    StageContext context = context_of(Body::chat({{"tool", diff}}).value);
    const std::string out = run_and_get(context, "/messages/0/content", stage);
    // The 19-line diff is left as it was, and the 20-line one is condensed.
    EXPECT_EQ(out == diff, lines == 19) << lines;
  }
}

// Colour codes "\x1b[32m" around every added line.
std::string coloured(const std::string& text) {
  std::string out;
  for (const std::string_view line : text_lines(text)) {
    // The "+++" header is not coloured. Every line is written back with a plain line feed.
    if (line.starts_with("+") && !line.starts_with("+++")) {
      out += "\x1b[32m" + std::string(line) + "\x1b[0m\n";
    } else {
      out += std::string(line) + "\n";
    }
  }
  return out;
}

TEST(ToolOutStageTest, RepeatedShapeIsOnlyCleaned) {
  const std::string diff = git_diff(25, 2);
  std::string again = diff;  // the same shape: only numbers differ
  for (char& c : again)
    if (c == '7') c = '8';
  // Four tool texts: the diff, the diff with its 7s made 8s, the diff coloured, and the diff with
  // one more line.
  StageContext context = context_of(
      Body::chat(
          {{"tool", diff}, {"tool", again}, {"tool", coloured(diff)}, {"tool", diff + "x\n"}})
          .value);
  const std::string first = run_and_get(context, "/messages/0/content");
  EXPECT_TRUE(first.starts_with("[quobrel: showing "));
  auto at = [&](std::string_view p) { return json::pointer_get(context.body, p)->as_string(); };
  // The second text repeats the first one's shape and has no codes, so cleaning leaves it
  // unchanged.
  EXPECT_EQ(at("/messages/1/content"), again);
  // Colour codes are part of the shape (it is taken before cleaning): condensed like the first.
  EXPECT_EQ(at("/messages/2/content"), first);
  // One line more is another shape.
  EXPECT_TRUE(at("/messages/3/content").starts_with("[quobrel: showing "));
}

TEST(ToolOutStageTest, SameShapeAsTheSystemPromptIsOnlyCleaned) {
  const std::string diff = git_diff(25, 2);
  StageContext context =
      context_of(Body::chat({{"system", diff}, {"tool", diff + ""}, {"user", "why"}}).value);
  const std::string out = run_and_get(context, "/messages/1/content");
  // An identical tool text after the system text is not condensed, and the system text is not
  // edited either.
  EXPECT_EQ(out, diff);
  EXPECT_EQ(json::pointer_get(context.body, "/messages/0/content")->as_string(), diff);
}

// Twelve one-line hunks; the tenth mentions the parser. Ten are kept: first, last and the best.
std::string twelve_hunks() {
  std::string diff = "diff --git a/x b/x\n--- a/x\n+++ b/x\n";
  for (int h = 0; h < 12; ++h) {
    diff += "@@ -" + std::to_string(h * 10 + 1) + " +" + std::to_string(h * 10 + 1) + " @@\n";
    diff += "+change " + std::to_string(h) + (h == 9 ? " in the parser" : "") + "\n";
  }
  return diff;
}

TEST(ToolOutStageTest, ContextWordsComeFromShortEditableTextsOnly) {
  const std::string diff = twelve_hunks();
  const std::string mentioned = "+change 9 in the parser";
  // Only the system text names the parser: its words lend nothing, hunk 9 goes by its index.
  StageContext system_only =
      context_of(Body::chat({{"system", "parser"}, {"user", "look"}, {"tool", diff}}).value);
  // Without the user naming the parser, hunk 9 is not among the kept hunks.
  EXPECT_EQ(run_and_get(system_only, "/messages/2/content").find(mentioned), std::string::npos);
  // The user's short question names it: hunk 9 is kept.
  StageContext asked =
      context_of(Body::chat({{"system", "x"}, {"user", "the parser?"}, {"tool", diff}}).value);
  EXPECT_NE(run_and_get(asked, "/messages/2/content").find(mentioned), std::string::npos);
  // Words are read from the cleaned text ("\x1b[1mparser" would otherwise be the word
  // "1mparser"), also from a short text that comes after the long one.
  StageContext coloured_later = context_of(
      Body::chat({{"user", "look"}, {"tool", diff}, {"user", "\x1b[1mparser\x1b[0m?"}}).value);
  EXPECT_NE(run_and_get(coloured_later, "/messages/1/content").find(mentioned), std::string::npos);
  // The short coloured question is itself written back cleaned.
  EXPECT_EQ(json::pointer_get(coloured_later.body, "/messages/2/content")->as_string(), "parser?");
}

TEST(ToolOutStageTest, SameShapeAsAFrozenTextIsOnlyCleaned) {
  const std::string diff = git_diff(25, 2);
  std::string again = diff;
  for (char& c : again)
    if (c == '3') c = '4';
  // The first user block carries cache_control, so it is frozen. The third message repeats its
  // shape, with 3s made 4s.
  auto body = json::parse(
      R"({"model":"claude","max_tokens":10,"messages":[{"role":"user","content":[{"type":"text",)"
      R"("text":)" +
      json::to_compact(json::Value(diff)) +
      R"(,"cache_control":{"type":"ephemeral"}}]},{"role":"assistant","content":"ok"},)"
      R"({"role":"user","content":)" +
      json::to_compact(json::Value(again)) + "}]}");
  ASSERT_TRUE(body.ok());
  StageContext context;
  context.body = std::move(*body);
  context.provider = Provider::Anthropic;
  ToolOutStage stage;
  Extras extras;
  ASSERT_TRUE(stage.run(context, *adapter_for(Provider::Anthropic), extras).ok());
  // Neither text changes: the frozen one is not editable, and the repeat of a frozen text is only
  // cleaned.
  EXPECT_EQ(json::pointer_get(context.body, "/messages/0/content/0/text")->as_string(), diff);
  EXPECT_EQ(json::pointer_get(context.body, "/messages/2/content")->as_string(), again);
}

TEST(ToolOutStageTest, CleaningAndWriteBack) {
  const std::string log = testing::build_log(30);
  StageContext context = context_of(Body::chat({{"user", "step one\r\r\nstep two\r\r\n"},
                                                {"tool", "\x1b[32mok\x1b[0m\r\n"},
                                                {"tool", log},
                                                {"tool", "building\r"}})
                                        .value);
  ToolOutStage stage;
  Extras extras;
  ASSERT_TRUE(stage.run(context, *adapter_for(Provider::OpenAi), extras).ok());
  auto at = [&](std::string_view p) { return json::pointer_get(context.body, p)->as_string(); };
  // Each "\r\r\n" end becomes "\n".
  EXPECT_EQ(at("/messages/0/content"), "step one\nstep two\n");
  // Colour codes and the CR LF end are removed together.
  EXPECT_EQ(at("/messages/1/content"), "ok\n");
  // The build log's stamped lines read as grep hits; they fold into a few lines.
  const auto condensed = condense_grep(stage, log, {});
  ASSERT_TRUE(condensed);
  EXPECT_EQ(at("/messages/2/content"), *condensed);
  // A text ending in a bare carriage return comes back empty, as "building\r" does here.
  EXPECT_EQ(at("/messages/3/content"), "");
}

TEST(ToolOutStageTest, NonStringsAndEmptyRequests) {
  StageContext empty = context_of(json::Value(json::Object{}));
  ToolOutStage stage;
  Extras extras;
  EXPECT_TRUE(stage.run(empty, *adapter_for(Provider::OpenAi), extras).ok());
  // An empty request stays "{}" and still succeeds.
  EXPECT_EQ(json::to_compact(empty.body), "{}");

  auto body = json::parse(R"({"messages":[{"role":"tool","content":null},
      {"role":"user","content":[{"type":"text","text":"a\r\nb"},{"type":"image_url"}]}]})");
  ASSERT_TRUE(body.ok());
  StageContext context = context_of(std::move(*body));
  EXPECT_TRUE(stage.run(context, *adapter_for(Provider::OpenAi), extras).ok());
  // Null content stays null, the text part is cleaned in place, and the image part is left as it
  // was.
  EXPECT_EQ(
      json::to_compact(context.body),
      R"({"messages":[{"role":"tool","content":null},{"role":"user","content":[{"type":"text","text":"a\nb"},{"type":"image_url"}]}]})");
}

}  // namespace
}  // namespace quobrel
