/*
 * Tests how the quality gate picks what to protect and how it measures loss. The anchor turn is
 * the latest user message holding a text that is no tool result; its words, lower-cased, are the
 * anchors. Every other text, joined by single spaces, is the context the gate measures.
 * anchor_coverage compares a before and an after text against the anchors, and
 * quality_gate_applies decides which stages are gated. A full pipeline run with the agent preset,
 * in four API shapes, checks that the gate reverts the tool-output stage when it drops the one
 * line about the question.
 */
#include "pipeline/quality_gate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "provider/adapter.h"
#include "request/request_text.h"

namespace quobrel {
namespace {

using testing::FixedPointerAdapter;
using testing::FnStage;
using testing::make_context;
using testing::TestAdapter;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

// The greatest message index among user-role texts wins. Messages 0 and 2 are user and the tool
// message at 3 is not, so the answer is 2. With no user message the result is empty even though a
// system text exists.
TEST(LastUserTurnIndex, GreatestIndexedUserPointer) {
  TestAdapter adapter;
  EXPECT_EQ(last_user_turn_index(make_context(R"({"messages":[
      {"role":"user","content":"a"},{"role":"assistant","content":"b"},
      {"role":"user","content":"c"},{"role":"tool","content":"d"}]})"),
                                 adapter),
            std::optional<std::uint64_t>(2));
  EXPECT_EQ(last_user_turn_index(
                make_context(R"({"system":"s","messages":[{"role":"assistant","content":"b"}]})"),
                adapter),
            std::nullopt);
}

// Reports every pointer as a user text, those without a message index included.
class AllUserAdapter : public FixedPointerAdapter {
 public:
  using FixedPointerAdapter::FixedPointerAdapter;
  Role role_at(const StageContext&, std::string_view) const override { return Role::User; }
};

TEST(LastUserTurnIndex, UserPointersWithoutIndexArePassedOver) {
  // Pointers without a message index are skipped, and the order they come in does not matter:
  // /messages/4 beats /messages/1 although listed first. With only unindexed pointers there is no
  // index.
  AllUserAdapter adapter({"/prompt", "/messages/4/content", "/messages/1/content", "/other"});
  EXPECT_EQ(last_user_turn_index(make_context("{}"), adapter), std::optional<std::uint64_t>(4));
  AllUserAdapter unindexed({"/prompt", "/other"});
  EXPECT_EQ(last_user_turn_index(make_context("{}"), unindexed), std::nullopt);
}

TEST(AnchorWords, WordsOfTheLatestUserTurn) {
  TestAdapter adapter;
  const StageContext context = make_context(R"({"system":"Be brief","messages":[
      {"role":"user","content":"old question"},{"role":"assistant","content":"answer"},
      {"role":"user","content":[{"type":"text","text":"Deploy the App"},
                                {"type":"text","text":"NOW, please!"}]}]})");
  // Only the latest user message anchors. Both its text blocks count, lower-cased and without
  // punctuation, while the older question and the system text are left out.
  EXPECT_EQ(anchor_words(context, adapter),
            (std::vector<std::string>{"deploy", "the", "app", "now", "please"}));
}

TEST(AnchorWords, WithoutUserTurnTheTopLevelTextsAnchor) {
  TestAdapter adapter;
  const StageContext context = make_context(
      R"({"system":[{"type":"text","text":"Summarise logs"}],
          "messages":[{"role":"assistant","content":"sure thing"}]})");
  // With no user message the top-level system text anchors, and the assistant text does not.
  EXPECT_EQ(anchor_words(context, adapter), (std::vector<std::string>{"summarise", "logs"}));
}

TEST(AnchorWords, TextsOver599CodePointsAreLeftOutWhole) {
  TestAdapter adapter;
  // Two-byte letters: the limit counts code points, not bytes.
  const std::string at_limit = repeat("é", 598) + "x";    // 599 code points, one word
  const std::string over_limit = repeat("é", 599) + "y";  // 600 code points
  const std::string body = R"({"messages":[{"role":"user","content":[)"
                           R"({"type":"text","text":")" +
                           at_limit + R"("},{"type":"text","text":")" + over_limit +
                           R"("},{"type":"text","text":"short"}]}]})";
  // at_limit is 599 code points (1197 bytes) and stays one word, since é and x are both letters.
  // over_limit, at 600, is dropped whole while the texts beside it still count.
  const std::vector<std::string> words = anchor_words(make_context(body), adapter);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], at_limit);
  EXPECT_EQ(words[1], "short");

  const std::string only_long =
      R"({"messages":[{"role":"user","content":")" + over_limit + R"("}]})";
  // When the only text is over the limit there are no anchors at all.
  EXPECT_TRUE(anchor_words(make_context(only_long), adapter).empty());
}

TEST(GateContextText, TextsOutsideTheAnchorTurnJoinedBySpaces) {
  TestAdapter adapter;
  // "u2" is the anchor turn and is left out; the other texts keep their order.
  EXPECT_EQ(gate_context_text(make_context(R"({"system":"sys","messages":[
      {"role":"user","content":"u0"},{"role":"assistant","content":"a1"},
      {"role":"user","content":"u2"},{"role":"tool","content":"t3"}]})"),
                              adapter),
            "sys u0 a1 t3");
  // Without a user turn the indexed texts form the context.
  EXPECT_EQ(gate_context_text(make_context(R"({"system":"sys","messages":[
      {"role":"assistant","content":"a0"},{"role":"assistant","content":"a1"}]})"),
                              adapter),
            "a0 a1");
  // When the anchor turn is the only text, the context is empty.
  EXPECT_EQ(
      gate_context_text(make_context(R"({"messages":[{"role":"user","content":"u"}]})"), adapter),
      "");
}

// JSON-encodes a text, quotes and escapes included, for splicing into a request body.
std::string quoted(std::string_view text) {
  return json::to_compact(json::Value(text));
}

// An agent turn in one API shape: a system text, the question, a tool call, and the tool's
// output after the question (in a user message where the shape puts it there).
struct AgentShape {
  const char* name;
  Provider provider;
  // A captureless lambda converts to this function pointer, which agent_shapes relies on.
  std::string (*body)(std::string_view system, std::string_view question, std::string_view tool);
};

// The two OpenAI shapes put the tool output in a tool message or a function_call_output item.
// Anthropic and Google put it in a later user message as a tool_result or functionResponse, which
// anchor_turn must pass over.
std::vector<AgentShape> agent_shapes() {
  return {
      {"openai-chat", Provider::OpenAi,
       [](std::string_view system, std::string_view question, std::string_view tool) {
         return R"({"model":"gpt-4o","messages":[{"role":"system","content":)" + quoted(system) +
                R"(},{"role":"user","content":)" + quoted(question) +
                R"(},{"role":"assistant","content":null,"tool_calls":[{"id":"c1",)"
                R"("type":"function","function":{"name":"read_log","arguments":"{}"}}]},)"
                R"({"role":"tool","tool_call_id":"c1","content":)" +
                quoted(tool) + "}]}";
       }},
      {"openai-responses", Provider::OpenAi,
       [](std::string_view system, std::string_view question, std::string_view tool) {
         return R"({"model":"gpt-4o","instructions":)" + quoted(system) +
                R"(,"input":[{"role":"user","content":)" + quoted(question) +
                R"(},{"type":"function_call","call_id":"c1","name":"read_log","arguments":"{}"},)"
                R"({"type":"function_call_output","call_id":"c1","output":)" +
                quoted(tool) + "}]}";
       }},
      {"anthropic", Provider::Anthropic,
       [](std::string_view system, std::string_view question, std::string_view tool) {
         return R"({"model":"claude-sonnet-4-5","max_tokens":1024,"system":)" + quoted(system) +
                R"(,"messages":[{"role":"user","content":)" + quoted(question) +
                R"(},{"role":"assistant","content":[{"type":"tool_use","id":"t1",)"
                R"("name":"read_log","input":{}}]},{"role":"user","content":[{"type":)"
                R"("tool_result","tool_use_id":"t1","content":)" +
                quoted(tool) + "}]}]}";
       }},
      {"google", Provider::Google,
       [](std::string_view system, std::string_view question, std::string_view tool) {
         return R"({"systemInstruction":{"parts":[{"text":)" + quoted(system) +
                R"(}]},"contents":[{"role":"user","parts":[{"text":)" + quoted(question) +
                R"(}]},{"role":"model","parts":[{"functionCall":{"name":"read_log","args":{}}}]},)"
                R"({"role":"user","parts":[{"functionResponse":{"name":"read_log",)"
                R"("response":{"output":)" +
                quoted(tool) + "}}}]}]}";
       }},
  };
}

StageContext parsed(const AgentShape& shape, const std::string& body) {
  StageContext context;
  context.provider = shape.provider;
  context.body = json::parse(body).value();
  return context;
}

// In every shape the question anchors the gate, and the tool output after it is what the gate
// measures, short or long.
TEST(AnchorWords, TheQuestionAnchorsInEveryShape) {
  const std::string question = "Why is the frobnicator calibration drifting?";
  const std::vector<std::string> question_words = lower_words(question);
  // The second tool output is 821 bytes long; it must still land in the context whole.
  for (const std::string tool : {std::string("drift sensor reading 0.31"),
                                 "calibration log line\n" + repeat("sensor ok\n", 80)}) {
    for (const AgentShape& shape : agent_shapes()) {
      SCOPED_TRACE(std::string(shape.name) + ", tool output of " + std::to_string(tool.size()));
      const StageContext context = parsed(shape, shape.body("You watch sensors.", question, tool));
      const ProviderAdapter& adapter = *adapter_for(shape.provider);
      EXPECT_EQ(anchor_words(context, adapter), question_words);
      // Compared as words so that joining spaces and punctuation do not matter. The context is the
      // system text and the tool output, never the question.
      EXPECT_EQ(lower_words(gate_context_text(context, adapter)),
                lower_words("You watch sensors. " + tool));
    }
  }
}

TEST(AnchorTurn, LatestUserMessageWithATextThatIsNoToolResult) {
  struct Case {
    const char* name;
    Provider provider;
    const char* body;
    std::optional<std::uint64_t> message;
    std::vector<std::string> anchors;
    const char* context;
  };
  // In the first and third cases the tool result shares its message with a question, so the
  // question alone anchors and the result joins the context. In the second case, a later user
  // message holding only a tool result, even as text blocks, is passed over.
  const Case cases[] = {
      {"anthropic, question beside the tool result",
       Provider::Anthropic,
       R"({"system":"sys","messages":[{"role":"user","content":"first ask"},
           {"role":"assistant","content":[{"type":"tool_use","id":"t","name":"f","input":{}}]},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"out"},
                                     {"type":"text","text":"and why"}]}]})",
       2,
       {"and", "why"},
       "sys first ask out"},
      {"anthropic, tool result in text blocks",
       Provider::Anthropic,
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"ask"}]},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"t",
                                      "content":[{"type":"text","text":"out"}]}]}]})",
       0,
       {"ask"},
       "out"},
      {"google, question beside the function response",
       Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"text":"first ask"}]},
           {"role":"user","parts":[{"functionResponse":{"name":"f","response":{"r":"out"}}},
                                   {"text":"and why"}]}]})",
       1,
       {"and", "why"},
       "first ask out"},
      // Without a user text that is no tool result, the latest user message anchors whole.
      {"anthropic, tool results only",
       Provider::Anthropic,
       R"({"system":"sys","messages":[{"role":"assistant","content":"a"},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"o1"}]},
           {"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"o2"}]}]})",
       2,
       {"o2"},
       "sys a o1"},
      {"google, function responses only",
       Provider::Google,
       R"({"systemInstruction":{"parts":[{"text":"sys"}]},"contents":[
           {"role":"user","parts":[{"functionResponse":{"name":"f","response":{"r":"o1"}}}]}]})",
       0,
       {"o1"},
       "sys"},
      {"no user turn",
       Provider::Anthropic,
       R"({"system":"sys","messages":[{"role":"assistant","content":"a"}]})",
       std::nullopt,
       {"sys"},
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageContext context;
    context.provider = c.provider;
    context.body = json::parse(c.body).value();
    const ProviderAdapter& adapter = *adapter_for(c.provider);
    EXPECT_EQ(anchor_turn(context, adapter).message, c.message);
    EXPECT_EQ(anchor_words(context, adapter), c.anchors);
    EXPECT_EQ(gate_context_text(context, adapter), c.context);
  }
}

// Four hundred warning lines that share "the" with the question, and one line about what it
// asks: the tool-output stage keeps warnings over it, and the gate undoes that in every shape.
std::string frobnicator_log() {
  // A fixed seed keeps the log the same on every run, so the gate's decision below does not vary.
  std::uint32_t seed = 7;
  auto word = [&seed] {
    static constexpr std::string_view CONSONANTS = "bcdfghklmnprstvz";
    static constexpr std::string_view VOWELS = "aeiou";
    std::string w;
    // The syllable count, two to four, is read from the seed before the loop advances it. Each
    // syllable then takes a consonant and a vowel from different bits of the next linear
    // congruential state.
    for (int syllables = 2 + static_cast<int>(seed % 3); syllables > 0; --syllables) {
      seed = seed * 1664525u + 1013904223u;
      w += CONSONANTS[(seed >> 8) % CONSONANTS.size()];
      w += VOWELS[(seed >> 20) % VOWELS.size()];
    }
    return w;
  };
  std::string log;
  // Index 200 holds the only line about the question; every other index gets a WARN line of
  // made-up words.
  for (int i = 0; i < 400; ++i) {
    if (i == 200) {
      log += "INFO frobnicator calibration drift 0.31% over last hour\n";
      continue;
    }
    log += "WARN " + word() + " the " + word() + " " + word() + " " + word() + "\n";
  }
  return log;
}

TEST(QualityGateInThePipeline, TheSameAgentRequestIsGatedAlikeInEveryShape) {
  const std::string line = "INFO frobnicator calibration drift 0.31% over last hour";
  const std::string log = frobnicator_log();
  DenseConfig agent = resolve_preset("agent").value();
  DenseConfig ungated = agent;
  ungated.quality_gate = false;
  for (const AgentShape& shape : agent_shapes()) {
    SCOPED_TRACE(shape.name);
    const std::string request =
        shape.body("You watch sensors.", "Why is the frobnicator calibration drifting?", log);
    for (const bool gated : {true, false}) {
      Result<PipelineOutput> run = run_pipeline(request, shape.provider, gated ? agent : ungated);
      ASSERT_TRUE(run.ok()) << run.error().detail();
      const StageReport* toolout = nullptr;
      for (const StageReport& report : run->stages)
        if (report.name == "toolout") toolout = &report;
      ASSERT_NE(toolout, nullptr);
      // Ungated, the tool-output stage stays applied and drops the INFO line. Gated, it is
      // reverted with the coverage note, and the line survives in the request.
      EXPECT_EQ(toolout->applied, !gated);
      EXPECT_EQ(toolout->note.value_or(""),
                gated ? "quality-gate reverted: coverage below threshold" : "");
      EXPECT_EQ(run->request_json.find(line) != std::string::npos, gated);
    }
  }
}

TEST(WordPairs, AdjacentPairs) {
  // a b a b c gives the pairs (a,b), (b,a), (a,b), (b,c). The repeat is kept once and order
  // matters, so the count is 3.
  const WordPairSet pairs = word_pairs({"a", "b", "a", "b", "c"});
  EXPECT_EQ(pairs.size(), 3u);
  EXPECT_TRUE(pairs.contains({"a", "b"}));
  EXPECT_TRUE(pairs.contains({"b", "a"}));
  EXPECT_TRUE(pairs.contains({"b", "c"}));
  // Fewer than two words give no pair.
  EXPECT_TRUE(word_pairs({"one"}).empty());
  EXPECT_TRUE(word_pairs({}).empty());
}

TEST(AnchorCoverage, Cases) {
  struct Case {
    const char* before;
    const char* after;
    std::vector<std::string> anchors;
    double expected;
  };
  // The cases fit this count: the anchors found in before, plus before's distinct adjacent pairs
  // holding an anchor, make the total, and the share of them also found in after is the coverage.
  // With a total of zero the coverage is 1.0. In the first case, deploy plus (please,deploy) and
  // (deploy,the) make 3; after keeps deploy and (deploy,the), so 2/3. In the seventh, lower-casing
  // leaves one word and one pair (deploy,deploy), and after keeps only the word: 1/2.
  const Case cases[] = {
      {"please deploy the app now", "deploy the app", {"deploy"}, 2.0 / 3.0},
      {"please deploy the app now", "the app", {"deploy"}, 0.0},
      {"--- ...", "", {"deploy"}, 1.0},
      {"nothing relevant here", "", {"deploy"}, 1.0},
      {"deploy", "", {"deploy"}, 0.0},
      {"deploy x", "deploy", {"deploy"}, 0.5},
      {"Deploy, DEPLOY deploy!", "deploy", {"deploy"}, 0.5},
      {"ship it deploy it", "it deploy it ship", {"ship", "deploy"}, 4.0 / 5.0},
      // Anchors go through word segmentation again, so a phrase anchors each of its words.
      {"red green blue", "green", {"Red Green"}, 1.0 / 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    EXPECT_DOUBLE_EQ(anchor_coverage(c.before, c.after, c.anchors), c.expected);
  }
}

TEST(QualityGateApplies, OnlyGatedStagesUnderTheirConditions) {
  const std::vector<std::string> anchors = {"deploy"};
  // Only the stage's name, its two numbers and its flag matter here; its function does nothing and
  // always succeeds.
  auto stage = [](std::string name, std::uint8_t bypass, std::uint8_t scope, bool needs) {
    return FnStage(std::move(name), bypass, scope, needs,
                   [](StageContext&, const ProviderAdapter&, Extras&) { return ok_status(); });
  };
  // The cases show the gate covering stages named toolout or retrieve, and any stage whose fourth
  // argument is true. It does so only while the second argument is 0, the third is 0 or 2, gating
  // is on and there are anchors.
  EXPECT_TRUE(quality_gate_applies(stage("toolout", 0, 0, false), true, anchors));
  EXPECT_TRUE(quality_gate_applies(stage("retrieve", 0, 2, false), true, anchors));
  EXPECT_TRUE(quality_gate_applies(stage("custom", 0, 2, true), true, anchors));
  EXPECT_FALSE(quality_gate_applies(stage("dedup", 0, 2, false), true, anchors));
  EXPECT_FALSE(quality_gate_applies(stage("toolout", 1, 0, false), true, anchors));
  EXPECT_FALSE(quality_gate_applies(stage("retrieve", 2, 2, true), true, anchors));
  EXPECT_FALSE(quality_gate_applies(stage("toolout", 0, 1, true), true, anchors));
  EXPECT_FALSE(quality_gate_applies(stage("toolout", 0, 0, false), false, anchors));
  EXPECT_FALSE(quality_gate_applies(stage("toolout", 0, 0, false), true, {}));
}

}  // namespace
}  // namespace quobrel
