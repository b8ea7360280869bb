#include "pipeline/quality_gate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline_test_support.h"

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
  EXPECT_EQ(anchor_words(context, adapter),
            (std::vector<std::string>{"deploy", "the", "app", "now", "please"}));
}

TEST(AnchorWords, WithoutUserTurnTheTopLevelTextsAnchor) {
  TestAdapter adapter;
  const StageContext context = make_context(
      R"({"system":[{"type":"text","text":"Summarise logs"}],
          "messages":[{"role":"assistant","content":"sure thing"}]})");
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
  const std::vector<std::string> words = anchor_words(make_context(body), adapter);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], at_limit);
  EXPECT_EQ(words[1], "short");

  const std::string only_long =
      R"({"messages":[{"role":"user","content":")" + over_limit + R"("}]})";
  EXPECT_TRUE(anchor_words(make_context(only_long), adapter).empty());
}

TEST(GateContextText, TextsOutsideTheAnchorTurnJoinedBySpaces) {
  TestAdapter adapter;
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
  EXPECT_EQ(
      gate_context_text(make_context(R"({"messages":[{"role":"user","content":"u"}]})"), adapter),
      "");
}

TEST(WordPairs, AdjacentPairs) {
  const WordPairSet pairs = word_pairs({"a", "b", "a", "b", "c"});
  EXPECT_EQ(pairs.size(), 3u);
  EXPECT_TRUE(pairs.contains({"a", "b"}));
  EXPECT_TRUE(pairs.contains({"b", "a"}));
  EXPECT_TRUE(pairs.contains({"b", "c"}));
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
  auto stage = [](std::string name, std::uint8_t bypass, std::uint8_t scope, bool needs) {
    return FnStage(std::move(name), bypass, scope, needs,
                   [](StageContext&, const ProviderAdapter&, Extras&) { return ok_status(); });
  };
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
