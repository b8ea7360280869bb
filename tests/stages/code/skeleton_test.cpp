/*
 * Checks the skeleton stage, which finds fenced code in request texts and, guided by terms taken
 * from the question, keeps the best-matching function bodies whole and replaces the others with a
 * placeholder or drops them. Small helpers build chat bodies from role and content pairs, fenced
 * Rust functions of a chosen line count, and the text expected after eliding. The tests go from
 * the parts to whole runs: first query text and terms, then candidates, ranking and decisions,
 * then runs through run_stage or a provider's adapter, whose result is read back with a JSON
 * pointer. Later tests cover the note added to the system text, the one parse budget shared by a
 * run, and a single tree walk compared with separate reference walks.
 */
#include "stages/code/skeleton.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/equal.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "stages/code/code_shapes.h"
#include "text/unicode.h"

namespace quobrel::code {
namespace {

// The placeholder that an elided brace body becomes: an ellipsis in a block comment inside braces.
// Expected Rust and PHP outputs are built from it, so the signature stays and only the body
// changes, as in "fn a() " + E.
const std::string E = "{ /* \u2026 */ }";

json::Value message(std::string_view role, std::string_view content) {
  json::Object o;
  o.set("role", json::Value(role));
  o.set("content", json::Value(content));
  return json::Value(std::move(o));
}

// Only a chat-shaped body with a top-level messages array is set; the provider keeps its default,
// which the TestAdapter-based tests rely on.
StageContext chat(std::vector<json::Value> messages) {
  StageContext context;
  json::Object body;
  body.set("messages", json::Value(json::Array(std::move(messages))));
  context.body = json::Value(std::move(body));
  return context;
}

// Reads messages[i].content through a JSON pointer and takes it as a string, so the tests can
// compare one message's text after the stage ran.
std::string content(const StageContext& context, std::size_t i) {
  return json::pointer_get(context.body, "/messages/" + std::to_string(i) + "/content")
      ->as_string();
}

// Runs the stage once with the test adapter; it must report success and add nothing to extras, so
// every test using it also checks that no extras appear.
void run_stage(StageContext& context, const SkeletonParams& params = {}) {
  testing::TestAdapter adapter;
  Extras extras;
  SkeletonStage stage(params);
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  EXPECT_TRUE(extras.empty());
}

// The count includes the opening and closing lines, so the default 3 gives one step() line, 7
// gives five and 8 gives six; any count below 3 gives only the two outer lines.
std::string rust_fn(std::string_view name, int lines = 3) {
  std::string out = "fn " + std::string(name) + "() {\n";
  for (int i = 2; i < lines; ++i)
    out += "    step();\n";
  return out + "}\n";
}

// The body is expected to end with a newline, since the closing backticks are appended right after
// it.
std::string fenced(std::string_view tag, std::string_view body) {
  return "```" + std::string(tag) + "\n" + std::string(body) + "```";
}

// Only parts that are not stop words and are longer than one character move into terms: "the" is a
// stop word and "x" is one letter. Length counts characters, not bytes: "é" is two bytes but one
// letter and is left out, while the three-letter "été" is kept.
TEST(AddQueryTerms, MovesLongNonStopParts) {
  const StopWordSet& english = stopwords_for_language("en");
  IdentifierSet terms;
  IdentifierSet parts = {"the", "x", "\u00e9t\u00e9", "parser", "\u00e9"};
  add_query_terms(english, terms, parts);
  EXPECT_EQ(std::set<std::string>(terms.begin(), terms.end()),
            (std::set<std::string>{"\u00e9t\u00e9", "parser"}));
}

// Texts shorter than 600 characters join the query in message order, whatever their role; a long
// text joins only as the latest user message. So short_599 (599) joins, long_other (605, an
// earlier user message) and long_600 (600, assistant) do not, long_user (606) does, and the final
// short assistant text joins with its fence replaced by one space, which leaves three spaces in
// "see   here". Each joined text is followed by a space.
TEST(SkeletonQuery, LatestUserMessageAndShortTexts) {
  const std::string long_text(650, 'q');
  const std::string long_user = "alpha " + std::string(600, 'z');
  const std::string long_other = "beta " + std::string(600, 'z');
  const std::string short_599 = "gamma" + std::string(594, 'y');
  const std::string long_600 = "delta" + std::string(595, 'y');
  StageContext context = chat({message("system", short_599), message("user", long_other),
                               message("assistant", long_600), message("user", long_user),
                               message("assistant", "see ```rs\nfn hidden() {}\n``` here")});
  testing::TestAdapter adapter;
  const std::vector<std::string> pointers = adapter.text_pointers(context);
  const std::string query =
      skeleton_query_text(context, pointers, anchor_turn(context, adapter, pointers));
  EXPECT_EQ(query, short_599 + " " + long_user + " " + "see   here ");
}

// The 600 limit counts characters, not bytes: 599 two-byte letters are in, 600 are out.
TEST(SkeletonQuery, ShortTextsAreCountedInCharacters) {
  // "omega " is 6 characters, so 593 two-byte letters are added: 599 characters but about 1190
  // bytes, far over 600 if bytes were counted.
  std::string in = "omega ";
  while (text::count_code_points(in) < 599)
    in += "\u00e9";
  std::string out = "sigma ";
  while (text::count_code_points(out) < 600)
    out += "\u00e9";
  StageContext context = chat({message("assistant", in), message("assistant", out)});
  testing::TestAdapter adapter;
  const std::vector<std::string> pointers = adapter.text_pointers(context);
  EXPECT_EQ(skeleton_query_text(context, pointers, anchor_turn(context, adapter, pointers)),
            in + " ");
}

// Words are lowercased; a word with underscores gives itself and its parts (load_user, load,
// user), and the camel-case word is kept whole as "parseconfig". Stop words ("does", "in") give
// nothing, and neither does a text of only whitespace, a no-break space included.
TEST(SkeletonQuery, TermsFromWordsAndTheirParts) {
  const IdentifierSet terms = skeleton_query_terms("Why does load_user fail in ParseConfig?");
  const std::set<std::string> got(terms.begin(), terms.end());
  for (const char* t : {"load_user", "load", "user", "fail", "parseconfig"})
    EXPECT_TRUE(got.contains(t)) << t;
  EXPECT_FALSE(got.contains("does"));
  EXPECT_FALSE(got.contains("in"));
  EXPECT_TRUE(skeleton_query_terms(" \n\u00a0").empty());
  EXPECT_TRUE(skeleton_query_terms("the a of I").empty());
  // Under the English list "get" is a stop word: get_user gives get_user and user only.
  const IdentifierSet g = skeleton_query_terms("get_user");
  EXPECT_EQ(std::set<std::string>(g.begin(), g.end()), (std::set<std::string>{"get_user", "user"}));
}

// The three configuration fields pass straight into params(); the stage also states its fixed
// traits: named "skeleton", under the token gate, editing content only, and without a quality
// gate.
TEST(SkeletonStage, ParametersFromTheConfiguration) {
  DenseConfig config;
  config.skeleton_keep_full_top_k = 2;
  config.skeleton_drop_min_body_lines = 3;
  config.skeleton_drop_unmatched = true;
  const SkeletonStage stage = SkeletonStage::from_config(config);
  EXPECT_EQ(stage.params().keep_full_top_k, 2u);
  EXPECT_EQ(stage.params().drop_min_body_lines, 3u);
  EXPECT_TRUE(stage.params().drop_unmatched);
  EXPECT_EQ(stage.name(), "skeleton");
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage.edit_scope(), EditScope::Content);
  EXPECT_FALSE(stage.needs_quality_gate());
}

// Only parse_header shares a term with the question ("why", "does" and "panic" appear in no
// function), so it alone stays whole; the other two keep their signature and get E as body.
TEST(SkeletonStage, KeepsTheNamedFunctionAndElidesTheRest) {
  const std::string code = rust_fn("open_socket") + rust_fn("parse_header") + rust_fn("close_all");
  StageContext context =
      chat({message("user", "Here is my code:\n" + fenced("rust", code)),
            message("assistant", "ok"), message("user", "Why does parse_header panic?")});
  run_stage(context);
  EXPECT_EQ(content(context, 0),
            "Here is my code:\n" +
                fenced("rust", "fn open_socket() " + E + "\n" + rust_fn("parse_header") +
                                   "fn close_all() " + E + "\n"));
}

// By default five candidates stay whole: function i calls words 0..i, so f5 scores 6 and f0 scores
// 1. f0 is the sixth best and the only one elided, though it still matches "alpha".
TEST(SkeletonStage, FiveBestStayWhole) {
  // Function i shares i + 1 terms with the question.
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  std::string code;
  for (std::size_t i = 0; i < words.size(); ++i) {
    code += "fn f" + std::to_string(i) + "() {\n";
    for (std::size_t j = 0; j <= i; ++j)
      code += "    " + words[j] + "();\n";
    code += "}\n";
  }
  StageContext context =
      chat({message("user", fenced("rs", code) + "\nalpha bravo charlie delta echo foxtrot")});
  // The text is long enough only with the fence, so it joins the query as the latest user message.
  run_stage(context);
  const std::string out = content(context, 0);
  EXPECT_NE(out.find("fn f0() " + E), std::string::npos) << out;
  for (int i = 1; i < 6; ++i)
    EXPECT_EQ(out.find("fn f" + std::to_string(i) + "() " + E), std::string::npos) << out;
}

TEST(SkeletonRanking, TiesGoToRelatedThenEarlier) {
  // Read positionally, the fourth field is the score and the last one tells whether the candidate
  // matched. Candidate 5 (score 3) leads; of the four with score 2, the one with the sixth field
  // true comes next, then the rest ordered by first field and then third: {0,0,0}, {0,0,1},
  // {1,0,0}. Candidate 4, unmatched with score 0, is not ranked at all.
  std::vector<SkeletonCandidate> c = {{0, 0, 0, 2, 3, false, true},  {0, 1, 0, 2, 3, true, true},
                                      {1, 0, 0, 2, 3, false, true},  {0, 0, 1, 2, 3, false, true},
                                      {0, 0, 2, 0, 3, false, false}, {2, 0, 0, 3, 3, false, true}};
  EXPECT_EQ(rank_candidates(c), (std::vector<std::size_t>{5, 1, 0, 3, 2}));
}

TEST(SkeletonDecisions, DropRules) {
  std::vector<SkeletonCandidate> c;
  // Seven matched functions (scores 7..1), then unmatched ones of 8 and 7 lines.
  for (std::uint64_t i = 0; i < 7; ++i)
    c.push_back({0, 0, i, 7 - i, 20, false, true});
  c.push_back({0, 0, 7, 0, 8, false, false});
  c.push_back({0, 0, 8, 0, 7, false, false});
  using D = BodyDecision;
  // With {5, 8, true} the five best of the seven matched stay whole and the other two are elided;
  // the unmatched function of 8 lines is dropped while the one of 7 is elided, so 8 is the
  // smallest length dropped. With false as the third value nothing is dropped; with 0 first, no
  // function stays whole.
  EXPECT_EQ(skeleton_decisions(c, {5, 8, true}),
            (std::vector<D>{D::Keep, D::Keep, D::Keep, D::Keep, D::Keep, D::Elide, D::Elide,
                            D::Drop, D::Elide}));
  EXPECT_EQ(skeleton_decisions(c, {5, 8, false}),
            (std::vector<D>{D::Keep, D::Keep, D::Keep, D::Keep, D::Keep, D::Elide, D::Elide,
                            D::Elide, D::Elide}));
  EXPECT_EQ(skeleton_decisions(c, {0, 8, true}),
            (std::vector<D>{D::Elide, D::Elide, D::Elide, D::Elide, D::Elide, D::Elide, D::Elide,
                            D::Drop, D::Elide}));
}

// long_other has 8 lines and matches nothing, so it is dropped, leaving an empty line between its
// neighbours; short_other has 7 and is only elided.
TEST(SkeletonStage, DropsLongUnmatchedFunctions) {
  const std::string code =
      rust_fn("target_fn") + rust_fn("long_other", 8) + rust_fn("short_other", 7);
  StageContext context =
      chat({message("user", fenced("rs", code)), message("user", "fix target_fn")});
  run_stage(context, {5, 8, true});
  EXPECT_EQ(content(context, 0),
            fenced("rs", rust_fn("target_fn") + "\nfn short_other() " + E + "\n"));
}

TEST(SkeletonStage, FenceOrdinalsCountFencesWithoutAProfile) {
  const std::string py = "def load_items():\n    return 1\n\ndef other():\n    return 2\n";
  StageContext context =
      chat({message("assistant", fenced("text", "load_items\n") + " " + fenced("py", py)),
            message("user", "explain load_items")});
  testing::TestAdapter adapter;
  const std::vector<FenceRecord> records = fence_records(context, editable_slots(context, adapter));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fence_ordinal, 1u);
  EXPECT_EQ(records[0].span_index, 0u);
  run_stage(context);
  // A Python body elides to "..." at the body's indentation instead of E, which keeps the skeleton
  // valid Python.
  EXPECT_EQ(content(context, 0),
            fenced("text", "load_items\n") + " " +
                fenced("py", "def load_items():\n    return 1\n\ndef other():\n    ...\n"));
}

TEST(SkeletonStage, RelatedFencesShareImports) {
  const std::string a = "use crate::storage::blob;\n" + rust_fn("read_blob");
  const std::string b = "use crate::storage::blob;\n" + rust_fn("write_ledger");
  const std::string c = rust_fn("render_ledger");
  StageContext context =
      chat({message("assistant", fenced("rs", a)), message("assistant", fenced("rs", b)),
            message("assistant", fenced("rs", c)), message("user", "storage ledger crash")});
  testing::TestAdapter adapter;
  const std::vector<std::string> spans = editable_slots(context, adapter);
  const std::vector<FenceRecord> records = fence_records(context, spans);
  ASSERT_EQ(records.size(), 3u);
  const IdentifierSet terms = skeleton_query_terms("storage ledger crash");
  // The first two fences share the import of crate::storage::blob and "storage" is a query term,
  // so both are related; the third has no import and is not.
  EXPECT_EQ(related_fences(records, terms), (std::vector<bool>{true, true, false}));
  const std::vector<SkeletonCandidate> cands =
      skeleton_candidates(records, related_fences(records, terms), terms);
  ASSERT_EQ(cands.size(), 3u);
  // A related fence adds nothing to an unmatched function, so read_blob keeps score 0; a matched
  // function gets one point per shared term plus one when its fence is related (write_ledger: 1 +
  // 1 = 2, render_ledger: 1).
  EXPECT_FALSE(cands[0].matched);  // read_blob: no query term in the function itself
  EXPECT_EQ(cands[0].score, 0u);
  EXPECT_TRUE(cands[1].matched);  // write_ledger: "ledger", plus one for the related fence
  EXPECT_EQ(cands[1].score, 2u);
  EXPECT_TRUE(cands[2].matched);
  EXPECT_EQ(cands[2].score, 1u);
  // A single fence is never related.
  EXPECT_EQ(related_fences(std::span(records).first(1), terms), std::vector<bool>{false});
}

TEST(SkeletonStage, StopWordQueryFallsBackToEliding) {
  // Both names and the whole question are stop words, so the query has no terms and the stage
  // elides every body instead of ranking.
  StageContext context = chat({message("assistant", fenced("rs", rust_fn("the") + rust_fn("of"))),
                               message("user", "the of a")});
  run_stage(context);
  EXPECT_EQ(content(context, 0), fenced("rs", "fn the() " + E + "\nfn of() " + E + "\n"));
}

TEST(SkeletonStage, NoFunctionAnywhereFallsBack) {
  // With no function to change, the fence is still rewritten: its opening line comes back with
  // "\n" instead of "\r\n".
  StageContext context =
      chat({message("assistant", "```rs\r\nconst X: u8 = 1;\n```"), message("user", "what is X")});
  run_stage(context);
  EXPECT_EQ(content(context, 0), "```rs\nconst X: u8 = 1;\n```");
}

// With no function in any fence, or no fence with a profile, the stage gives what eliding every
// body gives (fences with a profile rebuilt, their opening lines included), without a note.
TEST(SkeletonStage, NoFunctionOrNoProfiledFenceAsElidingAll) {
  // The texts cover a CRLF opening line, a tag with extra words, an upper-case tag, unbalanced
  // Python, a text with no fence, an untagged fence and an unclosed fence.
  const std::vector<std::string> texts = {
      "```rs\r\nconst X: u8 = 1;\n```",
      "see ```rust  extra words\nstatic Y: i32 = 2;\n``` and ```sh\nls\n```",
      "```C\nint counter;\n```\n```js\nlet total = 1;\n```",
      "```python\n" + std::string(40, ')') + "\n```",
      "no fence at all",
      "```\nint f() { return 1; }\n```\n```bash  x\r\necho\n```",
      "```cpp unterminated\nint f() { return 1; }\n",
  };
  // With a query of stop words only as well: no terms at all.
  for (const std::string question : {"why is counter total wrong", "why is it"}) {
    for (const std::string& text : texts) {
      StageContext context = chat({message("assistant", text), message("user", question)});
      StageContext expected = chat({message("assistant", text), message("user", question)});
      testing::TestAdapter adapter;
      // The expected body comes from elide_all_bodies on an identical copy, which returns false
      // for each of these texts; deep_equal then checks the whole body, so a note added to any
      // message would also fail.
      ASSERT_FALSE(elide_all_bodies(expected, adapter));
      run_stage(context);
      EXPECT_EQ(content(context, 0), content(expected, 0)) << text;
      EXPECT_TRUE(json::deep_equal(context.body, expected.body)) << text;
    }
  }
  // The rebuilt opening line shows the rewrite happened.
  StageContext crlf = chat({message("assistant", texts[0]), message("user", "why is X wrong")});
  run_stage(crlf);
  EXPECT_EQ(content(crlf, 0), "```rs\nconst X: u8 = 1;\n```");
}

// alpha_fn and beta_fn split into parts that the question names, so both stay whole; comparing the
// compact JSON shows that not even the opening line is rebuilt when nothing changes.
TEST(SkeletonStage, EverythingKeptWritesNothingBack) {
  const std::string text = fenced("rs", rust_fn("alpha_fn") + rust_fn("beta_fn"));
  StageContext context = chat({message("assistant", text), message("user", "alpha beta")});
  const std::string before = json::to_compact(context.body);
  run_stage(context);
  EXPECT_EQ(json::to_compact(context.body), before);
}

// Eight functions, far over the short-text limit, none of whose identifiers is a query word
// unless the question names it.
std::string long_module() {
  std::string code;
  for (const char* name : {"open_socket", "read_frame", "parse_header", "route_request",
                           "write_reply", "close_socket", "retry_later", "log_event"})
    code += rust_fn(name, 7);
  return code;
}

// Builds the expected result of long_module when only the named function stays whole: every other
// name is written as its signature followed by E.
std::string long_module_with_only(std::string_view kept) {
  std::string code;
  for (const char* name : {"open_socket", "read_frame", "parse_header", "route_request",
                           "write_reply", "close_socket", "retry_later", "log_event"})
    code += name == kept ? rust_fn(name, 7) : "fn " + std::string(name) + "() " + E + "\n";
  return code;
}

// Gives the text as a quoted JSON string literal with its escapes, so it can be spliced into the
// raw JSON bodies below.
std::string compact(const std::string& text) {
  return json::to_compact(json::Value(text));
}

// The question and the fence travel in one user text; in the agent shapes a long tool output
// follows it, in a user message where the API shape puts one there.
TEST(SkeletonStage, TheAnchorTurnIsTheQueryInEveryShape) {
  const std::string question = "Why does parse_header panic?\n";
  const std::string text = question + fenced("rust", long_module());
  ASSERT_GE(text::count_code_points(text), 600u);
  std::string tool_output;
  // Long enough not to count as a short text, whose words would join the query.
  for (int i = 0; i < 80; ++i)
    tool_output += "step " + std::to_string(i) + " done\n";
  const std::string q = compact(text);
  const std::string t = compact(tool_output);
  struct Case {
    const char* name;
    Provider provider;
    std::string body;
    const char* pointer;
  };
  const Case cases[] = {
      {"google, one part", Provider::Google,
       R"({"systemInstruction":{"parts":[{"text":"Be brief."}]},"contents":[{"role":"user",)"
       R"("parts":[{"text":)" +
           q + "}]}]}",
       "/contents/0/parts/0/text"},
      {"google, function response after the question", Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"text":)" + q +
           R"(}]},{"role":"model","parts":[{"functionCall":{"name":"run","args":{}}}]},)"
           R"({"role":"user","parts":[{"functionResponse":{"name":"run","response":{"output":)" +
           t + "}}}]}]}",
       "/contents/0/parts/0/text"},
      {"responses, string content", Provider::OpenAi,
       R"({"instructions":"Be brief.","input":[{"role":"user","content":)" + q + "}]}",
       "/input/0/content"},
      {"responses, text part, tool output after", Provider::OpenAi,
       R"({"input":[{"role":"user","content":[{"type":"input_text","text":)" + q +
           R"(}]},{"type":"function_call","call_id":"c1","name":"run","arguments":"{}"},)"
           R"({"type":"function_call_output","call_id":"c1","output":)" +
           t + "}]}",
       "/input/0/content/0/text"},
      {"anthropic, tool result after the question", Provider::Anthropic,
       R"({"messages":[{"role":"user","content":)" + q +
           R"(},{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"run",)"
           R"("input":{}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
           R"("content":)" +
           t + "}]}]}",
       "/messages/0/content"},
      {"chat, tool output after", Provider::OpenAi,
       R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":)" + q +
           R"(},{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
           R"("function":{"name":"run","arguments":"{}"}}]},{"role":"tool","tool_call_id":"c1",)"
           R"("content":)" +
           t + "}]}",
       "/messages/1/content"},
  };
  // Each case runs through the real adapter for its provider; only the first user text, holding
  // the question, may become the anchor, even where a later user-role message carries the tool
  // output, and only parse_header must stay whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageContext context;
    context.provider = c.provider;
    context.body = json::parse(c.body).value();
    Extras extras;
    ASSERT_TRUE(SkeletonStage().run(context, *adapter_for(c.provider), extras).ok());
    EXPECT_EQ(json::pointer_get(context.body, c.pointer)->as_string(),
              question + fenced("rust", long_module_with_only("parse_header")));
  }
}

// The note goes to the system text once per run, and only when a body was replaced or dropped.
TEST(SkeletonStage, NoteWhenABodyWasReplacedOrDropped) {
  const std::string module =
      rust_fn("open_socket") + rust_fn("parse_header") + rust_fn("close_all");
  struct Case {
    const char* name;
    std::string text;
    SkeletonParams params;
    std::size_t notes;
  };
  // The notes field is how many times SKELETON_NOTE must appear: once when any body was replaced
  // or dropped (even across two fences), never when every function was kept, when there is no
  // function or fence, or when the bodies are already placeholders.
  const Case cases[] = {
      {"ranking, two fences",
       fenced("rs", module) + "\n" + fenced("rs", module) + "\nWhy does parse_header panic?",
       {},
       1},
      {"ranking drops only",
       fenced("rs", rust_fn("target_fn") + rust_fn("long_other", 8)) + "\nfix target_fn",
       {5, 8, true},
       1},
      {"fallback, stop words only", fenced("rs", module) + "\nthe of a", {}, 1},
      {"fallback, no query at all", fenced("rs", module), {}, 1},
      {"every function named",
       fenced("rs", rust_fn("alpha_fn") + rust_fn("beta_fn")) + "\nalpha beta",
       {},
       0},
      {"no function", "```rs\nconst X: u8 = 1;\n```\nwhat is X", {}, 0},
      {"bodies already placeholders", fenced("rs", "fn a() " + E + "\n") + "\nthe of a", {}, 0},
      {"no fence", "plain question about parse_header", {}, 0},
  };
  // Every case is run in every request shape from the test support, each giving a provider, a body
  // built around the text and a pointer to where the text lands.
  for (const testing::CodeShape& shape : testing::code_shapes()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shape.name) + ": " + c.name);
      StageContext context;
      context.provider = shape.provider;
      context.body = json::parse(shape.body(c.text)).value();
      Extras extras;
      ASSERT_TRUE(SkeletonStage(c.params).run(context, *adapter_for(shape.provider), extras).ok());
      EXPECT_EQ(testing::occurrences_in_strings(context.body, SKELETON_NOTE), c.notes);
      // The shape's own system text must still appear exactly once, so adding the note must not
      // duplicate or remove it.
      EXPECT_EQ(testing::occurrences_in_strings(context.body, testing::CODE_SYSTEM_TEXT), 1u);
      const std::string& out = json::pointer_get(context.body, shape.text_pointer)->as_string();
      // The text changes exactly when a note is expected, so a note is never added without a
      // rewrite and never missed after one.
      EXPECT_EQ(out != c.text, c.notes == 1) << out;
    }
  }
}

// PHP names are `name` nodes: without counting them, the function the question names would be
// elided with the rest, and a `use` line would give no imports.
TEST(SkeletonStage, PhpFunctionsMatchTheQuestion) {
  const std::string php =
      "use App\\Models\\Invoice;\nfunction totalInvoice($i) {\n    return $i->sum();\n}\n"
      "function sendMail($to) {\n    return mail($to);\n}\n";
  StageContext context =
      chat({message("assistant", fenced("php", php)), message("user", "totalInvoice is wrong")});
  testing::TestAdapter adapter;
  const std::vector<FenceRecord> records = fence_records(context, editable_slots(context, adapter));
  ASSERT_EQ(records.size(), 1u);
  // The use line gives the lowercased segments of its path as imports, among them "invoice" and
  // "models".
  EXPECT_TRUE(records[0].imports.contains("invoice"));
  EXPECT_TRUE(records[0].imports.contains("models"));
  run_stage(context);
  EXPECT_EQ(
      content(context, 0),
      fenced("php",
             "use App\\Models\\Invoice;\nfunction totalInvoice($i) {\n    return $i->sum();\n}\n"
             "function sendMail($to) " +
                 E + "\n"));
}

// All parses of one run, the fallback's included, share one budget: once crafted fences have
// spent it, the fences after them stay exactly as they were. (A tiny budget stands in for the
// real one.)
TEST(SkeletonStage, OneParseBudgetPerRun) {
  const std::string code = "def load_user():\n    return 1\n\ndef other():\n    return 2\n";
  std::string crafted_fences;
  // Twenty Python fences, each an indented line of 20,000 alternating braces, placed after the
  // real fence in the same message.
  for (int i = 0; i < 20; ++i) {
    std::string body = "  ";
    for (int j = 0; j < 10'000; ++j)
      body += "}{";
    crafted_fences += fenced("python", body + "\n") + "\n";
  }
  // No pace limit: the run budget is what stops the crafted fences here.
  const ParseLimits tiny{std::chrono::milliseconds(100), std::chrono::nanoseconds(0),
                         std::chrono::hours(1), std::chrono::hours(1)};
  // With and without query terms (the fallback elides every body).
  for (const std::string question : {"Why does load_user fail?", "why?"}) {
    StageContext alone = chat({message("user", fenced("python", code)), message("user", question)});
    run_stage(alone);
    const std::string processed = content(alone, 0);
    // Processing alone must change the fence, or the unchanged fences checked below would prove
    // nothing.
    ASSERT_NE(processed, fenced("python", code));

    StageContext context =
        chat({message("user", fenced("python", code) + "\n" + crafted_fences),
              message("user", fenced("python", code)), message("user", question)});
    testing::TestAdapter adapter;
    Extras extras;
    SkeletonStage stage(SkeletonParams{}, tiny);
    ASSERT_TRUE(stage.run(context, adapter, extras).ok());
    // The first fence comes out as when it stood alone, the crafted fences stay byte for byte as
    // they were, and the second message's fence is left unchanged as well, since the budget is
    // spent before it is reached.
    EXPECT_EQ(content(context, 0), processed + "\n" + crafted_fences) << question;
    EXPECT_EQ(content(context, 1), fenced("python", code)) << question;
  }
}

// The query terms as they were made before words were walked as views and split once each: one
// string per word, every occurrence split.
IdentifierSet query_terms_word_by_word(std::string_view query_text) {
  // Reference version: for each lowercased word, its identifier parts plus the word itself are
  // filtered through add_query_terms, so every occurrence of a repeated word is split again;
  // skeleton_query_terms must give the same set.
  IdentifierSet terms;
  if (text::trim(query_text).empty()) return terms;
  const StopWordSet& stop = stopwords_for_text(query_text);
  for (std::string& word : lower_words(query_text)) {
    IdentifierSet parts;
    identifier_parts(word, parts);
    parts.insert(std::move(word));
    add_query_terms(stop, terms, parts);
  }
  return terms;
}

TEST(SkeletonQuery, TermsAsWhenEveryWordWasSplit) {
  std::vector<std::string> inputs;
  for (const char* name :
       {"agent_chat.json", "code_google.json", "ops_responses.json", "rag_anthropic.json"}) {
    // Each example request file is read as raw text, JSON syntax and all, and must be found and
    // not empty.
    std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/" + name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    ASSERT_FALSE(buffer.str().empty()) << name;
    inputs.push_back(buffer.str());
  }
  // Random texts of repeated words: mixed case, separators, digits, stop words, non-ASCII.
  const std::vector<std::string> pieces = {
      "load_user", "LoadUser", "the",         "The",     "GET", "get_user", "x",
      "Ünïcode",   "straße",   "İstanbul",    "ΣΊΣΥΦΟΣ", "a1",  "42",       "é",
      "de",        "und",      "parseConfig", "\u00a0",  "_",   "--",       "::",
      "tab\t",     "line\n",   "über_Maß",    "日本語"};
  // A fixed seed of 31 makes the 300 random texts the same on every run; each has up to 39 pieces,
  // each followed by one of five separators.
  std::mt19937 rng(31);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      text += pieces[rng() % pieces.size()];
      text += " .,_/"[rng() % 5];
    }
    inputs.push_back(std::move(text));
  }
  for (const std::string& input : inputs) {
    const IdentifierSet got = skeleton_query_terms(input);
    const IdentifierSet want = query_terms_word_by_word(input);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              std::set<std::string>(want.begin(), want.end()))
        << input.substr(0, 200);
  }
}

// One walk of a tree gives what the separate walks give: on code with functions, imports,
// strings and nested functions in every grammar, whole and with lines cut out or replaced by
// omission markers (which leaves the trees full of errors).
TEST(FenceFacts, AsTheSeparateWalksGiveThem) {
  // One source per grammar tag, each with imports, strings spanning lines and nested or member
  // functions, for the walks to find.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c",
       "#include <stdio.h>\n#include \"lib.h\"\nstatic const char* s = \"a\\n  b\";\nint "
       "add(int a, int b) {\n  puts(\"x\");\n  return a + b;\n}\nint main(void) {\n  return "
       "add(1, 2);\n}\n"},
      {"cpp",
       "#include <vector>\nusing std::vector;\nnamespace n {\nstruct A {\n  int f() { "
       "return g(\"s\"); }\n};\nint g() {\n  auto h = [](int x) { return x; };\n  return "
       "h(R\"(raw\n  text)\");\n}\n}  // namespace n\n"},
      {"cs",
       "using System;\nusing System.IO;\nclass A {\n  A() { x = \"a\"; }\n  int F() {\n    "
       "var s = @\"multi\n    line\";\n    return 1;\n  }\n}\n"},
      {"go",
       "package p\n\nimport (\n\t\"fmt\"\n\tos \"os\"\n)\n\nfunc f() int {\n\tfmt.Println(`a\n\t"
       "b`)\n\treturn 1\n}\nfunc (r R) M() {\n\tg := func() {}\n\tg()\n}\n"},
      {"java",
       "import java.util.List;\nimport static java.lang.Math.max;\nclass A {\n  A() { super(); "
       "}\n  int f() {\n    String s = \"\"\"\n      text\n      \"\"\";\n    return 1;\n  "
       "}\n}\n"},
      {"js",
       "import fs from 'fs';\nconst { join } = require('path');\nfunction f() {\n  return "
       "`a\n  ${b}`;\n}\nconst g = (x) => {\n  function inner() {}\n  return x;\n};\nclass C { "
       "m() { return 'c'; } }\n"},
      {"ts",
       "import { A } from './a';\nexport function f(a: number): string {\n  return \"x\" + "
       "a;\n}\ninterface I { m(): void; }\n"},
      {"tsx", "import React from 'react';\nfunction F() {\n  return <div title=\"t\"/>;\n}\n"},
      {"py",
       "import os\nfrom a import b\n\ndef f(x):\n    import re\n    s = \"\"\"doc\n    "
       "text\"\"\"\n    def g():\n        pass\n    return x\n\nclass A:\n    def m(self):\n "
       "       pass\n"},
      {"rust",
       "use std::io;\nuse crate::a::{b, c};\nfn outer() {\n    use std::fmt;\n    fn inner() "
       "{}\n    let s = \"a\n    b\";\n    inner();\n}\n"},
      {"ruby",
       "require 'json'\nrequire_relative 'a'\ndef f\n  s = <<~EOS\n    text\n  EOS\n  1\nend\n\n"
       "def self.g\n  \"two\"\nend\n"},
      {"kotlin",
       "import kotlin.math.max\nfun f(): Int {\n    val s = \"\"\"a\n    b\"\"\"\n    return "
       "1\n}\nfun g() = 2\n"},
      {"swift",
       "import Foundation\nfunc f() -> Int {\n    let s = \"a\"\n    return 1\n}\nstruct S {\n  "
       "  init() {\n        x = 1\n    }\n}\n"},
      {"zig",
       "const std = @import(\"std\");\nfn f() void {\n    const s = \\\\line\n        ;\n    "
       "g(\"x\");\n}\n"},
      {"php",
       "<?php\nuse A\\B;\nrequire 'x.php';\nfunction f($a) {\n    $s = <<<EOT\n    text\n    "
       "EOT;\n    return $a;\n}\nclass C {\n    public function m() {\n        return \"1\";\n  "
       "  }\n}\n"},
  };
  std::mt19937 random(31);
  std::size_t functions = 0;
  std::size_t imports = 0;
  std::size_t ranges = 0;
  for (const auto& [tag, whole] : cases) {
    const LanguageProfile profile = *language_profile(tag);
    std::vector<std::string> codes = {whole};
    std::vector<std::string> lines;
    for (std::size_t s = 0; s < whole.size();) {
      // Splits into lines that keep their '\n'; for a last line without one, find gives npos and
      // the min clamps it, e.g. "a\nb" gives "a\n" (s=0, e=2) and then "b" (s=2, e=3).
      const std::size_t e = std::min(whole.find('\n', s), whole.size() - 1) + 1;
      lines.push_back(whole.substr(s, e - s));
      s = e;
    }
    for (int variant = 0; variant < 12; ++variant) {
      std::string code;
      for (const std::string& line : lines) {
        // For each line: dropped on a roll of 0, replaced by an omission marker on 1, kept
        // otherwise, so about a third of the lines change in each of the 12 variants.
        const unsigned roll = random() % 6;
        if (roll == 0) continue;
        code += roll == 1 ? "[\u2026 3 lines omitted \u2026]\n" : line;
      }
      codes.push_back(code);
    }
    for (const std::string& code : codes) {
      const std::optional<SyntaxTree> tree = SyntaxTree::parse(code, profile.language());
      // A tree must exist even for the broken variants, as the comparisons below need one.
      ASSERT_TRUE(tree) << tag;
      for (const bool with_ranges : {false, true}) {
        const FenceFacts facts = fence_facts(*tree, code, profile, with_ranges);
        // functions_of_tree, import_identifiers and protected_ranges_of_tree are the separate
        // walks that the single fence_facts walk must match field by field and in order.
        const std::vector<FunctionRecord> expected = functions_of_tree(*tree, code, profile);
        ASSERT_EQ(facts.functions.size(), expected.size()) << tag << "\n" << code;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          const FunctionRecord& a = facts.functions[i];
          const FunctionRecord& b = expected[i];
          EXPECT_EQ(a.start, b.start) << tag << "\n" << code;
          EXPECT_EQ(a.end, b.end);
          EXPECT_EQ(a.body_start, b.body_start);
          EXPECT_EQ(a.body_end, b.body_end);
          EXPECT_EQ(a.line_count, b.line_count);
          EXPECT_EQ(a.identifiers, b.identifiers) << tag << "\n" << code;
        }
        EXPECT_EQ(facts.imports, import_identifiers(*tree, code)) << tag << "\n" << code;
        EXPECT_EQ(facts.ranges,
                  with_ranges ? protected_ranges_of_tree(*tree) : std::vector<ProtectedRange>())
            << tag << "\n"
            << code;
        // Totals are taken only in the pass with ranges, so each code is counted once rather than
        // twice.
        if (with_ranges) {
          functions += facts.functions.size();
          imports += facts.imports.size();
          ranges += facts.ranges.size();
        }
      }
    }
  }
  // The cases hold what the walks look for.
  EXPECT_GT(functions, 120u);
  // Checked only after all cases, so the minimum counts show that the sources did contain
  // functions, imports and ranges to compare.
  EXPECT_GT(imports, 150u);
  EXPECT_GT(ranges, 100u);
}

}  // namespace
}  // namespace quobrel::code
