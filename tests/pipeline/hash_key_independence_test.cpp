// Outputs must not depend on the process hash key: keyed tables decide membership and counts
// only. Each case runs under several keys and compares everything the call returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "pipeline/driver.h"
#include "pipeline/quality_gate.h"
#include "provider/text_units.h"
#include "stages/ngram/words.h"
#include "stages/tools/tools.h"
#include "text/seeded_hash.h"

namespace quobrel {
namespace {

// These keys run after the drawn one, so results[1] to results[3] come from these entries in order
// and results[0] comes from the process's own key.
const SipKey kKeys[] = {{0, 0},
                        {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL},
                        {0x9e3779b97f4a7c15ULL, 0xd1b54a32d192ed03ULL}};

// Runs `f` under each test key (and the drawn one), restoring the drawn key afterwards.
template <typename F>
auto under_each_key(F f) {
  // The key is saved before any replacement so the last step can put it back for later tests.
  const SipKey saved = process_hash_key();
  // The element type is whatever the callable returns, and expect_all_equal needs that type to
  // support ==.
  std::vector<decltype(f())> results;
  // The run under the drawn key comes first and is the baseline every other run is compared
  // against.
  results.push_back(f());
  for (const SipKey& key : kKeys) {
    replace_process_hash_key_for_testing(key);
    results.push_back(f());
  }
  replace_process_hash_key_for_testing(saved);
  return results;
}

template <typename T>
void expect_all_equal(const std::vector<T>& results) {
  // Each later result is compared only to the first, and the streamed index names the run, so "key
  // 1" means kKeys[0].
  for (std::size_t i = 1; i < results.size(); ++i)
    EXPECT_TRUE(results[i] == results[0]) << "key " << i;
}

// Many distinct words, so that bucket order surely differs between keys.
std::string prose(int seed, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    // 7919 leaves 62 modulo 97, so at most 97 distinct words appear; with seed 2 and i = 1, (7919
    // + 2) % 97 = 64 gives "w64".
    s += "w" + std::to_string((i * 7919 + seed) % 97) + " ";
    // Fires at i = 0, 11, 22 and so on, so every text starts with the fixed phrase.
    if (i % 11 == 0) s += "quarterly revenue report for the northern region ";
  }
  return s;
}

std::string json_string(const std::string& s) {
  // Nothing is escaped; this works only because prose and the test strings contain no quotes or
  // backslashes.
  return "\"" + s + "\"";
}

struct RunSummary {
  std::string request_json;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::vector<StageReport> stages;
  // The defaulted comparison checks all four fields, stage reports included, so any key-dependent
  // stage detail fails the test.
  bool operator==(const RunSummary&) const = default;
};

RunSummary summarize(const std::string& body, const DenseConfig& config) {
  Result<PipelineOutput> out = run_pipeline(body, Provider::OpenAi, config);
  // A failed run records a failure and yields an empty summary; empty summaries still compare
  // equal to each other.
  EXPECT_TRUE(out.ok()) << out.error().detail();
  if (!out.ok()) return {};
  return {out->request_json, out->input_tokens_before, out->input_tokens_after, out->stages};
}

bool applied(const RunSummary& run, std::string_view stage) {
  // The first report with that name decides, and a stage with no report counts as not applied.
  for (const StageReport& report : run.stages)
    if (report.name == stage) return report.applied;
  return false;
}

DenseConfig broad_config() {
  DenseConfig config;
  config.ngram = config.tool_select = config.tool_trim_desc = config.tool_minify_schema = true;
  config.dedup_near = config.retrieve = config.toolout = true;
  config.quality_gate = true;
  return config;
}

TEST(HashKeyIndependence, FirstTurnWithTools) {
  std::string tools;
  for (int i = 0; i < 12; ++i) {
    if (i > 0) tools += ",";
    // Tools 0, 3, 6 and 9 get an unrelated description and a "song" property, while the rest get
    // prose sharing vocabulary with the messages.
    tools += R"({"type":"function","function":{"name":"tool_)" + std::to_string(i) +
             R"(","description":)" +
             json_string(i % 3 == 0 ? std::string("Plays music loudly.") : prose(i, 20)) +
             R"(,"parameters":{"type":"object","properties":{")" +
             (i % 3 == 0 ? std::string("song") : "w" + std::to_string(i * 5)) +
             R"(":{"type":"string","description":"same text"},"other":{"type":"string",)" +
             R"("description":"same text"}}}}})";
  }
  const std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":)" +
                           json_string(prose(1, 200)) + R"(},{"role":"user","content":)" +
                           json_string(prose(2, 120)) + R"(}],"tools":[)" + tools + "]}";
  // The config is rebuilt on each call, so no run can see state left by an earlier one.
  const auto results = under_each_key([&] { return summarize(body, broad_config()); });
  EXPECT_TRUE(applied(results[0], "tool_trim"));
  std::size_t kept = 0;
  // Counts every occurrence of the quoted prefix in the rewritten request; starting the next
  // search one past a match avoids counting it twice.
  for (std::size_t at = 0; (at = results[0].request_json.find("\"tool_", at)) != std::string::npos;
       ++at)
    ++kept;
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 12u);  // the unrelated tools were dropped
  expect_all_equal(results);
}

TEST(HashKeyIndependence, LongConversation) {
  std::string messages = R"({"role":"system","content":)" + json_string(prose(3, 300)) + "}";
  for (int i = 0; i < 8; ++i)
    messages += std::string(R"(,{"role":")") + (i % 2 ? "assistant" : "user") + R"(","content":)" +
                json_string(prose(i, 150)) + "}";
  const std::string body = R"({"model":"gpt-4o","messages":[)" + messages + "]}";
  const auto results = under_each_key([&] { return summarize(body, broad_config()); });
  EXPECT_TRUE(applied(results[0], "ngram"));
  expect_all_equal(results);
}

TEST(HashKeyIndependence, Routines) {
  const std::string before = prose(4, 300);
  const std::string after = prose(5, 200);
  const std::vector<std::string> anchors = {"w3 w5 w8 northern", "w13 revenue"};
  expect_all_equal(under_each_key([&] { return anchor_coverage(before, after, anchors); }));

  expect_all_equal(under_each_key([&] {
    const StopWordSet& stop = stopwords_for_language("en");
    std::vector<ToolDocument> documents;
    for (int i = 0; i < 6; ++i)
      documents.push_back({distinct_terms("tool_" + std::to_string(i), stop),
                           distinct_terms(prose(i, 40), stop), distinct_terms("w1_w2_w3", stop)});
    return bm25f_scores(documents, distinct_terms(prose(9, 60), stop));
  }));

  expect_all_equal(under_each_key([&] {
    const std::string_view texts[] = {before, after};
    // Both texts feed one sequence, and its symbols are compared across keys.
    ngram::detail::WordSequence sequence(texts);
    return sequence.symbols();
  }));

  // "alpha" appears twice so that repeated item keys are exercised under each key.
  const std::string list = "Items:\n- alpha: one\n- beta: two\n- alpha: three\n- gamma: four\n";
  expect_all_equal(under_each_key([&] {
    std::vector<std::vector<std::string_view>> lists;
    for (const provider::TextUnit& unit : provider::build_text_units(list))
      if (unit.list) lists.push_back(unit.list->items);
    return lists;
  }));
}

}  // namespace
}  // namespace quobrel
