#include "stages/code/minify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include <string>
#include <vector>

#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "request/text_memo.h"
#include "stages/code/skeleton.h"

namespace quobrel::code {
namespace {

std::string minify_fence(const std::string& tag, const std::string& body) {
  std::optional<std::string> out = minify_code_text("```" + tag + "\n" + body + "```");
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

struct MinifyCase {
  const char* tag;
  std::string body;
  std::string expected;
};

void PrintTo(const MinifyCase& c, std::ostream* os) {
  *os << c.tag;
}

class MinifyLanguage : public ::testing::TestWithParam<MinifyCase> {};

// Indentation and blank lines go; every line a multi-line string, raw string, template literal
// or heredoc touches stays exactly as it was.
TEST_P(MinifyLanguage, KeepsMultiLineStringsExact) {
  const MinifyCase& c = GetParam();
  EXPECT_EQ(minify_fence(c.tag, c.body), "```" + std::string(c.tag) + "\n" + c.expected + "```");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, MinifyLanguage,
    ::testing::Values(
        MinifyCase{"c", "int f(void) {\n    const char *s = \"a\\\n    b\";\n\n    return 0;\n}\n",
                   "int f(void) {\n    const char *s = \"a\\\n    b\";\nreturn 0;\n}\n"},
        MinifyCase{"cpp", "void f() {\n  auto s = R\"(x\n  y)\";\n  g();\n}\n",
                   "void f() {\n  auto s = R\"(x\n  y)\";\ng();\n}\n"},
        MinifyCase{"cs", "class A {\n  void F() {\n    var s = @\"x\n    y\";\n  }\n}\n",
                   "class A {\nvoid F() {\n    var s = @\"x\n    y\";\n}\n}\n"},
        MinifyCase{"go", "func f() {\n\ts := `a\n\tb`\n\tg(s)\n}\n",
                   "func f() {\n\ts := `a\n\tb`\ng(s)\n}\n"},
        MinifyCase{"java",
                   "class A {\n  String f() {\n    return \"\"\"\n      x\n      \"\"\";\n  }\n}\n",
                   "class A {\nString f() {\n    return \"\"\"\n      x\n      \"\"\";\n}\n}\n"},
        MinifyCase{"js", "function f() {\n    const s = `a\n\n    b`;\n    return s;\n}\n",
                   "function f() {\n    const s = `a\n\n    b`;\nreturn s;\n}\n"},
        MinifyCase{"ts", "function f(): string {\n  const s = `a\n  b`;\n  return s;\n}\n",
                   "function f(): string {\n  const s = `a\n  b`;\nreturn s;\n}\n"},
        MinifyCase{"tsx", "function F() {\n  const s = `a\n  b`;\n  return <div>{s}</div>;\n}\n",
                   "function F() {\n  const s = `a\n  b`;\nreturn <div>{s}</div>;\n}\n"},
        MinifyCase{"rust", "fn f() {\n    let s = r#\"x\n    y\"#;\n    g(s);\n}\n",
                   "fn f() {\n    let s = r#\"x\n    y\"#;\ng(s);\n}\n"},
        MinifyCase{"ruby", "def f\n  x = <<~EOS\n    hello\n  EOS\n  x\nend\n",
                   "def f\n  x = <<~EOS\n    hello\n  EOS\nx\nend\n"},
        MinifyCase{"kotlin",
                   "fun f(): String {\n    val s = \"\"\"\n    x\n    \"\"\"\n    return s\n}\n",
                   "fun f(): String {\n    val s = \"\"\"\n    x\n    \"\"\"\nreturn s\n}\n"},
        MinifyCase{"swift",
                   "func f() -> String {\n    let s = \"\"\"\n    x\n    \"\"\"\n    return s\n}\n",
                   "func f() -> String {\n    let s = \"\"\"\n    x\n    \"\"\"\nreturn s\n}\n"},
        MinifyCase{
            "zig",
            "fn f() void {\n    const s =\n        \\\\a\n        \\\\b\n    ;\n    _ = s;\n}\n",
            "fn f() void {\nconst s =\n        \\\\a\n        \\\\b\n;\n_ = s;\n}\n"},
        // Without an opening tag the body is still PHP code, so its heredoc is seen.
        MinifyCase{"php",
                   "function f() {\n    $s = <<<EOT\n    a\n      b\n    EOT;\n    return $s;\n}\n",
                   "function f() {\n    $s = <<<EOT\n    a\n      b\n    EOT;\nreturn $s;\n}\n"},
        // An opening tag further on (here in a string) does not make the code before it markup.
        MinifyCase{
            "php",
            "function f() {\n    $s = <<<EOT\n      a\n    EOT;\n    echo \"<?= 1 ?>\";\n}\n",
            "function f() {\n    $s = <<<EOT\n      a\n    EOT;\n    echo \"<?= 1 ?>\";\n}\n"},
        MinifyCase{"php",
                   "<?php\nfunction f() {\n    $s = <<<EOT\n    a\n    EOT;\n    return $s;\n}\n",
                   "<?php\nfunction f() {\n    $s = <<<EOT\n    a\n    EOT;\nreturn $s;\n}\n"}));

TEST(MinifyCode, PythonIsLeftAsItIs) {
  const std::string body = "def f():\n    if x:\n\n        return 1\n";
  EXPECT_EQ(minify_fence("py", body), "```py\n" + body + "```");
  // Only the carriage return of the first line goes.
  EXPECT_EQ(*minify_code_text("```python\r\n" + body + "```"), "```python\n" + body + "```");
}

TEST(MinifyCode, FencesWithoutAProfileAreCopiedByteForByte) {
  for (const std::string text : {"```bash\r\n  ls\r\n```", "```text\n  a\n\n```", "```\r\n  x\n```",
                                 "x ```rust2\n  y\n```"}) {
    std::optional<std::string> out = minify_code_text(text);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, text);
  }
  EXPECT_FALSE(minify_code_text("no fences here"));
}

TEST(MinifyCode, CarriageReturnRules) {
  // The first line's carriage return goes; those inside the body stay with their lines, and a
  // line of only a carriage return is blank.
  EXPECT_EQ(*minify_code_text("```c\r\n  int x;\r\n\r\n  int y;\r\n```"),
            "```c\nint x;\r\nint y;\r\n```");
}

TEST(MinifyCode, LineEdgeCases) {
  // Spaces before the closing backticks form a blank last piece, which goes.
  EXPECT_EQ(minify_fence("rust", "fn f() {}\n   "), "```rust\nfn f() {}\n```");
  // A one-line string protects its whole line, indentation included.
  EXPECT_EQ(minify_fence("js", "  let a = 1;\n  let s = \"x\";\n"),
            "```js\nlet a = 1;\n  let s = \"x\";\n```");
  // A type keyword named "string" protects its line too (anonymous nodes count).
  EXPECT_EQ(minify_fence("ts", "  let s: string;\n  let n: number;\n"),
            "```ts\n  let s: string;\nlet n: number;\n```");
  // Empty body, body without final line feed, unicode white space, trailing spaces kept.
  EXPECT_EQ(minify_fence("c", ""), "```c\n```");
  EXPECT_EQ(minify_fence("c", "  int x;  \n\xE2\x80\x83int y;"), "```c\nint x;  \nint y;```");
  // Capital tag kept.
  EXPECT_EQ(minify_fence("RUST", "  fn f() {}\n"), "```RUST\nfn f() {}\n```");
  // Comments keep their text; lines inside a block comment lose their indentation.
  EXPECT_EQ(minify_fence("c", "/*\n   * a\n   */\n  // b\n"), "```c\n/*\n* a\n*/\n// b\n```");
}

TEST(MinifyCode, SyntaxErrorsStillMinify) {
  EXPECT_EQ(minify_fence("rust", "fn f( {\n    let s = \"a\n  b\";\n    ))\n"),
            "```rust\nfn f( {\n    let s = \"a\n  b\";\n))\n```");
}

// A body none of whose lines starts with white space or is blank is not parsed; the result is
// the one stripping with the ranges of a parse gives, for bodies of either sort, over chosen
// lines (ASCII and Unicode white space, carriage returns, no final line feed) and random ones.
TEST(MinifyCode, BodyWithNothingToStripAsWhenParsed) {
  const LanguageProfile profile = *language_profile("c");
  const auto parsed = [&](const std::string& body) {
    std::optional<std::vector<ProtectedRange>> ranges = protected_ranges(body, profile);
    return ranges ? strip_indentation(body, *ranges) : body;
  };
  std::vector<std::string> bodies = {
      "",
      "int x;",
      "int x;\nint y;\n",
      "char *s = \"a\nb\";\nint y;\n",
      "int x;\n\tint y;\n",
      "int x;\n\nint y;",
      "int x;\r\n\r\nint y;\r\n",
      "int x;\r\nint y;\r\n",
      "\n",
      "int x;\n ",
      "int x;\n\xC2\xA0int y;\n",
      "int x;\n\xE3\x80\x80int y;\n",
      "int x;\n\x0Bint y;\n\x0C",
      "\xC3\xA9t\xC3\xA9;\nint y;\n",
      "const char *s = \"a\\\n  b\";\n",
  };
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"int", " ", "\t",       "\n", "x",  ";",  "\"",
                                           "{",   "}", "\xC2\xA0", "\r", "/*", "*/", "'"};
  for (int i = 0; i < 400; ++i) {
    std::string body;
    const std::size_t n = random() % 24;
    for (std::size_t k = 0; k < n; ++k)
      body += pieces[random() % pieces.size()];
    bodies.push_back(body);
  }
  int untouched = 0;
  for (const std::string& body : bodies) {
    const std::string minified = minify_code_body(body, profile);
    EXPECT_EQ(minified, parsed(body)) << body;
    untouched += minified == body ? 1 : 0;
    ParseBudget budget;
    EXPECT_EQ(minify_code_body(body, profile, &budget), minified) << body;
  }
  // Both sorts occur.
  EXPECT_GT(untouched, 20);
  EXPECT_LT(untouched, static_cast<int>(bodies.size()) - 20);
}

TEST(StripIndentation, SweepMatchesTheDirectTest) {
  // Overlapping and unsorted ranges, an empty range inside a line and one at a line end.
  const std::string body = "  a\n  b\n  c\n  d\n  e\n  f\n";
  const std::vector<ProtectedRange> ranges = {{14, 15}, {4, 9}, {5, 6}, {18, 18}, {23, 23}};
  std::string expected;
  std::size_t s = 0;
  while (s < body.size()) {
    const std::size_t e = body.find('\n', s) + 1;
    bool hit = false;
    for (const ProtectedRange& r : ranges)
      hit = hit || (r.start < e && r.end > s);
    const std::string line = body.substr(s, e - s);
    expected += hit ? line : line.substr(2);
    s = e;
  }
  EXPECT_EQ(strip_indentation(body, ranges), expected);
  EXPECT_EQ(expected, "a\n  b\n  c\n  d\n  e\n  f\n");
}

TEST(MinifyCodeStage, RewritesOnlyTextsThatChange) {
  StageContext context;
  context.body = json::parse(R"({"messages":[
    {"role":"system","content":"```c\n  int s;\n```"},
    {"role":"user","content":"look:\n```c\n  int x;\n```"},
    {"role":"assistant","content":"```c\nint y;\n```"},
    {"role":"user","content":42}]})")
                     .value();
  testing::TestAdapter adapter;
  Extras extras;
  MinifyCodeStage stage;
  EXPECT_EQ(stage.name(), "minify-code");
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage.edit_scope(), EditScope::Content);
  EXPECT_FALSE(stage.needs_quality_gate());
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  EXPECT_EQ(json::to_compact(context.body),
            R"({"messages":[{"role":"system","content":"```c\n  int s;\n```"},)"
            R"({"role":"user","content":"look:\n```c\nint x;\n```"},)"
            R"({"role":"assistant","content":"```c\nint y;\n```"},{"role":"user","content":42}]})");
  EXPECT_TRUE(extras.empty());
  // A second run finds nothing left to do.
  const std::string once = json::to_compact(context.body);
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  EXPECT_EQ(json::to_compact(context.body), once);
}

// All parses of one run share one budget: once a crafted fence has spent it, the fences after it
// stay exactly as they were; fences before it are minified. (A tiny budget stands in for the
// real one, which a request of many such fences would spend the same way.)
TEST(MinifyCodeStage, OneParseBudgetPerRun) {
  const std::string ordinary = "```ruby\ndef f\n    1\nend\n```\n";
  std::string crafted_fences;
  for (int i = 0; i < 20; ++i) {
    crafted_fences += "```ruby\n  ";
    for (int j = 0; j < 10'000; ++j)
      crafted_fences += "}{";
    crafted_fences += "\n```\n";
  }
  json::Array messages;
  for (const std::string& text : {ordinary + crafted_fences, ordinary}) {
    json::Object m;
    m.set("role", json::Value("user"));
    m.set("content", json::Value(text));
    messages.push_back(json::Value(std::move(m)));
  }
  json::Object body;
  body.set("messages", json::Value(std::move(messages)));
  StageContext context;
  context.body = json::Value(std::move(body));
  testing::TestAdapter adapter;
  Extras extras;
  // No pace limit: the run budget is what stops the crafted fences here.
  MinifyCodeStage stage(ParseLimits{std::chrono::milliseconds(100), std::chrono::nanoseconds(0),
                                    std::chrono::hours(1), std::chrono::hours(1)});
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  const auto content = [&](int i) {
    return json::pointer_get(context.body, "/messages/" + std::to_string(i) + "/content")
        ->as_string();
  };
  EXPECT_EQ(content(0), "```ruby\ndef f\n1\nend\n```\n" + crafted_fences);
  EXPECT_EQ(content(1), ordinary);
  // A run of its own gets a budget of its own.
  StageContext alone;
  alone.body =
      json::parse(R"({"messages":[{"role":"user","content":"```ruby\ndef f\n    1\nend\n```\n"}]})")
          .value();
  ASSERT_TRUE(stage.run(alone, adapter, extras).ok());
  EXPECT_EQ(json::pointer_get(alone.body, "/messages/0/content")->as_string(),
            "```ruby\ndef f\n1\nend\n```\n");
}

// Every string of a JSON value, in document order.
void strings_of(const json::Value& v, std::vector<std::string>& out) {
  if (const std::string* s = v.if_string()) {
    out.push_back(*s);
  } else if (const json::Array* a = v.if_array()) {
    for (const json::Value& e : *a)
      strings_of(e, out);
  } else if (const json::Object* o = v.if_object()) {
    for (const auto& [key, value] : *o)
      strings_of(value, out);
  }
}

// Skeleton then minify-code over the texts, as one pipeline call (the skeleton stage hands its
// parses on) or outside any call (each stage parses for itself, as before the handoff).
std::string skeleton_then_minify(const std::vector<std::string>& texts, bool in_call) {
  json::Array messages;
  for (const std::string& text : texts) {
    json::Object m;
    m.set("role", json::Value("user"));
    m.set("content", json::Value(text));
    messages.push_back(json::Value(std::move(m)));
  }
  json::Object body;
  body.set("messages", json::Value(std::move(messages)));
  StageContext context;
  context.body = json::Value(std::move(body));
  testing::TestAdapter adapter;
  Extras extras;
  std::optional<TextMemo> memo;
  std::optional<TextMemoScope> scope;
  if (in_call) scope.emplace(memo.emplace());
  DenseConfig config;
  config.skeleton_keep_full_top_k = 1;
  EXPECT_TRUE(SkeletonStage::from_config(config).run(context, adapter, extras).ok());
  EXPECT_TRUE(MinifyCodeStage().run(context, adapter, extras).ok());
  return json::to_compact(context.body);
}

TEST(RangeHandoff, SkeletonThenMinifyAsWhenEachStageParses) {
  std::vector<std::vector<std::string>> requests;
  for (const char* name : {"code_google.json", "agent_chat.json", "rag_anthropic.json"}) {
    std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/" + name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    Result<json::Value> parsed = json::parse(buffer.str());
    ASSERT_TRUE(parsed.ok()) << name;
    std::vector<std::string> texts;
    strings_of(parsed.value(), texts);
    texts.push_back("Why does parse_config fail to load the user?");
    requests.push_back(std::move(texts));
  }
  // Random fences: pieces of code in several languages, indented at random, some with strings
  // across lines, some the same fence twice, with a question naming some of their functions.
  const std::vector<std::string> lines = {"int load_user(int id) {",
                                          "return id + 1;",
                                          "}",
                                          "const char* s = \"a\\n  b\";",
                                          "def parse_config(path):",
                                          "    return open(path)",
                                          "function f(x) {",
                                          "let t = `x",
                                          "  y`;",
                                          "fn main() {",
                                          "/* note",
                                          "  still note */",
                                          "} else {",
                                          "if (x) {",
                                          ""};
  const std::vector<std::string> tags = {"c", "cpp", "js", "rust", "python", "go", "java"};
  std::mt19937 rng(31);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> texts;
    const std::size_t fences = 1 + rng() % 4;
    std::string text;
    for (std::size_t f = 0; f < fences; ++f) {
      std::string fence = "```" + tags[rng() % tags.size()] + "\n";
      const std::size_t n = rng() % 30;
      for (std::size_t i = 0; i < n; ++i)
        fence += std::string(rng() % 6, ' ') + lines[rng() % lines.size()] + "\n";
      fence += "```\n";
      text += fence;
      if (rng() % 3 == 0) text += "again:\n" + fence;
    }
    texts.push_back(text);
    // Every third question is all stop words: every body is elided, whatever its name.
    texts.push_back(round % 3 == 0 ? "What does this do?"
                                   : "Where does load_user or parse_config go wrong?");
    requests.push_back(std::move(texts));
  }
  for (const std::vector<std::string>& texts : requests)
    EXPECT_EQ(skeleton_then_minify(texts, true), skeleton_then_minify(texts, false));
}

// A question of stop words only elides every body; the fences the skeleton stage leaves as they
// were (here one without a function) are not parsed again by minify-code. Its parse here would
// be cancelled at once by a budget of a nanosecond, so the ranges come from the handoff.
TEST(RangeHandoff, ElidingEveryBodyHandsOnToo) {
  std::string body;
  for (int i = 0; i < 3000; ++i)
    body += "  int v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  body += "const char* s = \"a\\n  b\";\n";
  const LanguageProfile profile = *language_profile("c");
  for (const char* question : {"What does this do?", "Why is v7 set?"}) {
    json::Array messages;
    for (const std::string text : {"```c\n" + body + "```", std::string(question)}) {
      json::Object m;
      m.set("role", json::Value("user"));
      m.set("content", json::Value(text));
      messages.push_back(json::Value(std::move(m)));
    }
    json::Object request;
    request.set("messages", json::Value(std::move(messages)));
    StageContext context;
    context.body = json::Value(std::move(request));
    testing::TestAdapter adapter;
    Extras extras;
    TextMemo memo;
    const TextMemoScope scope(memo);
    ASSERT_TRUE(SkeletonStage().run(context, adapter, extras).ok());
    ParseBudget instant(ParseLimits{std::chrono::nanoseconds(1), std::chrono::nanoseconds(0)});
    const std::optional<std::vector<ProtectedRange>> ranges =
        protected_ranges(body, profile, &instant);
    ASSERT_TRUE(ranges.has_value()) << question;
    end_range_handoff();
    // The ranges a parse of its own gives (outside any call nothing is handed off).
    EXPECT_EQ(*ranges, protected_ranges(body, profile)) << question;
    EXPECT_FALSE(ranges->empty());
  }
  // Without the handoff that budget gives no ranges: the parse is cancelled.
  ParseBudget instant(ParseLimits{std::chrono::nanoseconds(1), std::chrono::nanoseconds(0)});
  EXPECT_FALSE(protected_ranges(body, profile, &instant).has_value());
}

TEST(RangeHandoff, UsedOnlyWithinTheCallThatMadeIt) {
  const std::string body = "int f() {\n    return 1;\n}\n";
  const LanguageProfile profile = *language_profile("c");
  const std::vector<ProtectedRange> whole = {{0, body.size()}};
  {
    TextMemo memo;
    const TextMemoScope scope(memo);
    begin_range_handoff();
    hand_off_ranges(body, profile, whole);
    // Handed-off ranges are taken as they are, instead of parsing.
    EXPECT_EQ(protected_ranges(body, profile), whole);
    EXPECT_EQ(minify_code_body(body, profile), body);
    // Another body, or the same under another grammar, is parsed.
    EXPECT_EQ(minify_code_body(body + "\n", profile), "int f() {\nreturn 1;\n}\n");
    EXPECT_EQ(minify_code_body(body, *language_profile("cpp")), "int f() {\nreturn 1;\n}\n");
  }
  {
    // A later call does not see it, though nothing ended the handoff.
    TextMemo memo;
    const TextMemoScope scope(memo);
    EXPECT_EQ(minify_code_body(body, profile), "int f() {\nreturn 1;\n}\n");
  }
  {
    TextMemo memo;
    const TextMemoScope scope(memo);
    begin_range_handoff();
    hand_off_ranges(body, profile, whole);
    end_range_handoff();
    EXPECT_EQ(minify_code_body(body, profile), "int f() {\nreturn 1;\n}\n");
  }
  // Outside a call nothing is handed off.
  begin_range_handoff();
  hand_off_ranges(body, profile, whole);
  EXPECT_EQ(minify_code_body(body, profile), "int f() {\nreturn 1;\n}\n");
  end_range_handoff();
}

}  // namespace
}  // namespace quobrel::code
