/*
 * Checks the capability snapshots built from embedded JSON and the lookups over them. A model name
 * becomes a key by dropping everything through its first slash and folding ASCII letters to lower
 * case. A key then finds an exact entry, or else an entry that continues after the key with a dash
 * and a digit. Small inputs check directly which JSON members the builders keep, and that
 * malformed snapshots abort with fixed messages.
 */
#include "capability/capability.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quobrel::capability {
namespace {

TEST(CapabilityTables, SnapshotsBuildWithTheirCounts) {
  const RatingTable& ratings = ARENA_RATINGS();
  // Counts of the carried snapshots (a reconstruction; see data/capability).
  EXPECT_EQ(ratings.size(), 338u);
  // lo starts at the largest value and hi at zero, so the first rating replaces both; the bounds
  // checked below pin the snapshot's range.
  std::uint64_t lo = UINT64_MAX, hi = 0;
  std::size_t strong = 0;
  for (const auto& [name, r] : ratings) {
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    // The comparison converts to 0 or 1, so this counts the ratings of 1401 and above.
    strong += r >= 1401;
    // No carried rating name holds a slash, so each entry can be reached by its own name through a
    // key with no vendor part.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
  }
  EXPECT_EQ(lo, 834u);
  EXPECT_EQ(hi, 1501u);
  EXPECT_EQ(strong, 93u);
  // at throws when the entry is missing, so this also checks that the entry is present.
  EXPECT_EQ(ratings.at("rwkv-4-raven-14b") > 0, true);
  EXPECT_TRUE(ratings.contains("zephyr-orpo-141b-a35b-v0.1"));

  const ReasoningTable& reasoning = REASONING_MODELS();
  EXPECT_EQ(reasoning.size(), 476u);
  EXPECT_EQ(std::count_if(reasoning.begin(), reasoning.end(), [](auto& e) { return e.second; }),
            275);
}

TEST(CapabilityTables, LookupKey) {
  EXPECT_EQ(lookup_key("OpenAI/GPT-4o"), "gpt-4o");
  // Only the text through the first slash is dropped, so a/b/c keeps b/c.
  EXPECT_EQ(lookup_key("a/b/c"), "b/c");
  EXPECT_EQ(lookup_key("ÄB"), "Äb");  // only ASCII letters fold
}

TEST(CapabilityTables, Ratings) {
  struct Case {
    const char* model;
    std::optional<std::uint64_t> rating;
  };
  const Case cases[] = {
      {"gemini-2.5-pro", 1457},
      {"GPT-4o", 1301},
      {"openai/gpt-4o", 1301},
      {"claude-opus-4", 1501},
      {"hunyuan-t1-20250711", 1400},
      {"grok-4.3", 1401},
      {"claude-opus-4-6-thinking", 1501},
      {"llama-13b", 834},
      {"my-local-model", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(model_rating(c.model), c.rating) << c.model;
}

TEST(CapabilityTables, PrefixNeedsDigitAfterDash) {
  // Only the 900 entry qualifies as a prefix match: the 1000 entry has a letter after the dash,
  // and the 5000 entry has nothing after it.
  RatingTable t{{"gpt-4o-mini-2024-07-18", 1000}, {"gpt-4o-2024", 900}, {"gpt-4o-", 5000}};
  EXPECT_EQ(model_rating_in(t, "gpt-4o"), 900u);
  RatingTable only_mini{{"gpt-4o-mini-2024-07-18", 1000}};
  // With no entry having a digit after the dash, the lookup finds nothing rather than falling back
  // to the longer name.
  EXPECT_EQ(model_rating_in(only_mini, "gpt-4o"), std::nullopt);
}

TEST(CapabilityTables, Reasoning) {
  struct Case {
    const char* model;
    bool reasoning;
  };
  const Case cases[] = {
      {"deepseek-reasoner", true},
      {"deepseek-chat", false},
      {"gpt-4o", false},
      {"gpt-5", true},
      {"o3", true},
      {"gemini-2.5-pro", true},
      {"gemini-2.0-flash", false},
      {"claude-opus-4-1", true},
      {"claude-sonnet-4", true},
      {"my-local-model", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_reasoning_model(c.model), c.reasoning) << c.model;
  // The key drops the vendor, so the snapshot's "anthropic/claude-3-haiku" (false) is consulted
  // only through a name with two slashes.
  EXPECT_FALSE(is_reasoning_model("x/anthropic/claude-3-haiku"));
  EXPECT_TRUE(is_reasoning_model("x/anthropic/claude-opus-4"));
}

TEST(CapabilityTables, ExactEntryWinsOverPrefix) {
  // The exact entry answers false even though a dash-digit entry says true.
  ReasoningTable t{{"m", false}, {"m-1", true}};
  EXPECT_FALSE(is_reasoning_model_in(t, "m"));
  // The key folds to m, which has no exact entry; of the two prefix entries one says false and one
  // says true, and the answer is true.
  ReasoningTable p{{"m-1", false}, {"m-2", true}};
  EXPECT_TRUE(is_reasoning_model_in(p, "M"));
}

TEST(CapabilityTables, VendorPrefixIsDroppedBeforeLookup) {
  // The entry spelled with the vendor is not consulted for a name with one "/".
  const ReasoningTable t{{"anthropic/claude-opus-4", true}, {"claude-opus-4", false}};
  EXPECT_FALSE(is_reasoning_model_in(t, "anthropic/claude-opus-4"));
  EXPECT_FALSE(is_reasoning_model_in(t, "Anthropic/Claude-Opus-4"));
  EXPECT_TRUE(is_reasoning_model_in(t, "router/anthropic/claude-opus-4"));
  // The one-slash name loses its vendor part and reaches the 1301 entry by prefix. Only the
  // two-slash name keys to the vendor-spelled 2000 entry.
  const RatingTable r{{"openai/gpt-4o", 2000}, {"gpt-4o-2024-05-13", 1301}};
  EXPECT_EQ(model_rating_in(r, "openai/gpt-4o"), 1301u);
  EXPECT_EQ(model_rating_in(r, "x/openai/gpt-4o"), 2000u);
  // The carried snapshot: "anthropic/claude-opus-4" is looked up as "claude-opus-4".
  EXPECT_EQ(is_reasoning_model("anthropic/claude-opus-4"), is_reasoning_model("claude-opus-4"));
  EXPECT_EQ(model_rating("anthropic/claude-opus-4"), 1501u);
}

TEST(CapabilityTables, BuilderKindRules) {
  // Only members whose value is a non-negative integer that fits 64 bits survive. Negatives,
  // fractions, exponent forms, strings, null and 2^64 are dropped. Names fold to lower case, so A
  // and a collide.
  RatingTable r = load_arena_ratings(
      R"({"leaderboard_publish_date":"x","models":{"A":1,"b":-2,"c":1400.5,"d":1.4e3,"e":"9",)"
      R"("f":null,"a":7,"g":18446744073709551615,"h":18446744073709551616}})");
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at("a"), 7u);  // the later member replaces the earlier
  EXPECT_EQ(r.at("g"), UINT64_MAX);
  // Only JSON booleans are kept: the integer 1 and the string true are dropped, and X is stored as
  // x.
  ReasoningTable q = load_reasoning_models(R"({"models":{"X":true,"y":1,"z":"true"}})");
  EXPECT_EQ(q.size(), 1u);
  EXPECT_TRUE(q.at("x"));
}

TEST(CapabilityTablesDeathTest, BrokenSnapshotsStopWithFixedText) {
  // A snapshot that fails to parse, or whose models member is not an object, stops the process
  // with a fixed message instead of yielding an empty table.
  EXPECT_DEATH(load_arena_ratings("{"), "embedded lmarena snapshot is valid json");
  EXPECT_DEATH(load_reasoning_models("nope"), "embedded reasoning snapshot is valid json");
  EXPECT_DEATH(load_reasoning_models(R"({"models":[]})"), "snapshot has a `models` object");
}

}  // namespace
}  // namespace quobrel::capability
