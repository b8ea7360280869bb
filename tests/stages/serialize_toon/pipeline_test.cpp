// The serialize-toon stage inside a whole pipeline run, with the library's adapters and token
// counters: the note's tokens count against the saving, so a small table is reverted.
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "json/equal.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "stages/serialize_toon/realistic_tables.h"
#include "stages/serialize_toon/stage.h"

namespace quobrel {
namespace {

DenseConfig serialize_only() {
  DenseConfig config;
  config.hygiene = false;
  config.dedup = false;
  config.serialize = true;
  return config;
}

std::string chat_body(const std::string& text) {
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":)";
  json::write_string(text, body);
  return body + "}]}";
}

json::Value parsed(const std::string& text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(v).value() : json::Value();
}

TEST(SerializeToonPipeline, LargeTableIsKeptWithItsNote) {
  const std::string table = testing::realistic_table(testing::TableKind::Inventory, 60);
  Result<PipelineOutput> run = run_pipeline(chat_body(table), Provider::OpenAi, serialize_only());
  ASSERT_TRUE(run.ok()) << run.error().detail();
  ASSERT_EQ(run->stages.size(), 1u);
  const StageReport& report = run->stages[0];
  EXPECT_EQ(report.name, "serialize-toon");
  EXPECT_TRUE(report.applied);
  EXPECT_LT(report.tokens_after, report.tokens_before);
  const json::Value out = parsed(run->request_json);
  EXPECT_EQ(json::pointer_get(out, "/messages/0/role")->as_string(), "system");
  EXPECT_EQ(json::pointer_get(out, "/messages/0/content")->as_string(), TOON_NOTE);
  EXPECT_TRUE(json::pointer_get(out, "/messages/1/content")->as_string().starts_with("[60]{sku,"));
}

TEST(SerializeToonPipeline, SmallTableDoesNotPayForTheNote) {
  const std::string body = chat_body(R"([{"a":1,"b":2},{"a":3,"b":4}])");
  Result<PipelineOutput> run = run_pipeline(body, Provider::OpenAi, serialize_only());
  ASSERT_TRUE(run.ok()) << run.error().detail();
  ASSERT_EQ(run->stages.size(), 1u);
  EXPECT_FALSE(run->stages[0].applied);
  EXPECT_EQ(run->stages[0].note, "no token reduction");
  EXPECT_TRUE(json::deep_equal(parsed(run->request_json), parsed(body)));
}

}  // namespace
}  // namespace quobrel
