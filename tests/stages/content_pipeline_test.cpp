// The dedup and json-crush stages through the whole pipeline, on every API shape: both are kept
// when they save tokens, the sampling note goes to each shape's system prompt, and a request with
// nothing to do reports "no token reduction".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/dense_config.h"
#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "stages/dedup.h"
#include "stages/json_crush.h"

namespace quobrel {
namespace {

// Quotes a text as a JSON string literal through the compact writer, so line feeds and quotes
// survive in the hand-built bodies.
std::string literal(const std::string& text) {
  return json::to_compact(json::Value(text));
}

// One request layout: the provider it is routed as, a builder for its body, and JSON pointers to
// the first user text, the second user text and the system text.
struct Shape {
  const char* name;
  Provider provider;
  // A body with a system text and two user texts.
  std::string (*body)(const std::string& system, const std::string& a, const std::string& b);
  const char* first;
  const char* second;
  const char* system;  // where the system text, and the note after it, end up
};

// Built once as a function-local static. It holds OpenAI chat and responses, Anthropic and Google.
// Google's system pointer names part 1, which the built body lacks (it has only part 0), so it
// resolves only once the pipeline appends the note as a part of its own.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"chat", Provider::OpenAi,
       [](const std::string& s, const std::string& a, const std::string& b) {
         return R"({"model":"gpt-4o","messages":[{"role":"system","content":)" + literal(s) +
                R"(},{"role":"user","content":)" + literal(a) + R"(},{"role":"user","content":)" +
                literal(b) + "}]}";
       },
       "/messages/1/content", "/messages/2/content", "/messages/0/content"},
      {"responses", Provider::OpenAi,
       [](const std::string& s, const std::string& a, const std::string& b) {
         return R"({"model":"gpt-4o","instructions":)" + literal(s) +
                R"(,"input":[{"role":"user","content":)" + literal(a) +
                R"(},{"role":"user","content":)" + literal(b) + "}]}";
       },
       "/input/0/content", "/input/1/content", "/instructions"},
      {"anthropic", Provider::Anthropic,
       [](const std::string& s, const std::string& a, const std::string& b) {
         return R"({"model":"claude-3-5-sonnet","max_tokens":100,"system":)" + literal(s) +
                R"(,"messages":[{"role":"user","content":)" + literal(a) +
                R"(},{"role":"user","content":)" + literal(b) + "}]}";
       },
       "/messages/0/content", "/messages/1/content", "/system"},
      {"google", Provider::Google,
       [](const std::string& s, const std::string& a, const std::string& b) {
         return R"({"systemInstruction":{"parts":[{"text":)" + literal(s) +
                R"(}]},"contents":[{"role":"user","parts":[{"text":)" + literal(a) +
                R"(},{"text":)" + literal(b) + "}]}]}";
       },
       "/contents/0/parts/0/text", "/contents/0/parts/1/text", "/systemInstruction/parts/1/text"},
  };
  return all;
}

// Hygiene and serialize are off, so exactly two stages run and each test expects two stage
// reports.
DenseConfig only_content_stages() {
  DenseConfig config;
  config.hygiene = false;
  config.serialize = false;
  config.dedup = true;
  config.json_crush = true;
  return config;
}

// A pointer that does not resolve, or resolves to a non-string, gives "<missing>", so a failed
// lookup fails the comparison instead of dereferencing null.
std::string at(const json::Value& body, const char* pointer) {
  const json::Value* value = json::pointer_get(body, pointer);
  return value && value->is_string() ? value->as_string() : "<missing>";
}

TEST(ContentPipeline, DedupAndJsonCrushOnEveryShape) {
  // Forty lines: the same warning on every even line and a distinct step line on every odd one, so
  // the warning repeats only non-consecutively.
  std::string log;
  for (int i = 0; i < 40; ++i)
    log += (i % 2 == 0 ? "warning: deprecated call in module core, please migrate soon\n"
                       : "step " + std::to_string(i) + " done\n");
  // 120 objects that differ only in id and a seven-way owner, large enough for json-crush to
  // sample.
  std::string rows = "[";
  for (int i = 0; i < 120; ++i)
    rows += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
            R"(,"status":"ok","owner":"team )" + std::to_string(i % 7) + R"("})";
  rows += "]";
  // The expectations come from calling the stage functions directly, so the pipeline must produce
  // what dedup_text and downsample_array give on their own: the log folded, and the rows cut to 50
  // with no query words.
  const std::string expected_log = *dedup_text(log, false, 3);
  const json::Value expected_rows =
      json::Value(downsample_array(json::parse(rows).value(), 50, QueryWords{})->second);
  for (const Shape& shape : shapes()) {
    const std::string request = shape.body("Be brief.", log, rows);
    const auto out = run_pipeline(request, shape.provider, only_content_stages());
    ASSERT_TRUE(out.ok()) << shape.name;
    // json-crush runs before dedup.
    ASSERT_EQ(out->stages.size(), 2u) << shape.name;
    EXPECT_EQ(out->stages[0].name, "json-crush");
    EXPECT_EQ(out->stages[1].name, "dedup");
    for (const StageReport& report : out->stages) {
      EXPECT_TRUE(report.applied) << shape.name << " " << report.name;
      // A stage counts as applied only if it lowered the token count.
      EXPECT_LT(report.tokens_after, report.tokens_before) << shape.name << " " << report.name;
    }
    const json::Value body = json::parse(out->request_json).value();
    EXPECT_EQ(at(body, shape.first), expected_log) << shape.name;
    EXPECT_EQ(at(body, shape.second), json::to_compact(expected_rows)) << shape.name;
    // The note follows the system text (Google: as a part of its own).
    const std::string system = at(body, shape.system);
    // The note names the original row count, 120, after the system text "Be brief.".
    EXPECT_TRUE(system.ends_with("The sampled array's original row count was: 120."))
        << shape.name << ": " << system;
  }
}

TEST(ContentPipeline, NothingToDoIsReportedAsNoReduction) {
  for (const Shape& shape : shapes()) {
    // Two distinct lines and a three-element array leave both stages nothing to collapse or
    // sample.
    const std::string request = shape.body("Be brief.", "one line\nanother line", "[1,2,3]");
    const auto out = run_pipeline(request, shape.provider, only_content_stages());
    ASSERT_TRUE(out.ok()) << shape.name;
    ASSERT_EQ(out->stages.size(), 2u) << shape.name;
    for (const StageReport& report : out->stages) {
      EXPECT_FALSE(report.applied) << shape.name << " " << report.name;
      EXPECT_EQ(report.note, "no token reduction") << shape.name;
    }
    // With no stage applied, the request's token count is unchanged.
    EXPECT_EQ(out->input_tokens_after, out->input_tokens_before) << shape.name;
  }
}

}  // namespace
}  // namespace quobrel
