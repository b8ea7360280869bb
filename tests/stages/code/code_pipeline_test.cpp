// The skeleton and minify-code stages inside whole pipeline runs, with the library's adapters.
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/driver.h"

namespace quobrel {
namespace {

DenseConfig code_stages_only() {
  DenseConfig config;
  config.hygiene = false;
  config.serialize = false;
  config.dedup = false;
  config.skeletonize = true;
  config.minify_code = true;
  return config;
}

std::string rust_module() {
  std::string code = "use std::collections::HashMap;\n\n";
  for (const char* name : {"open_ledger", "post_entry", "close_period", "audit_trail"}) {
    code += "pub fn " + std::string(name) + "(book: &mut Book) -> Result<(), Error> {\n";
    code += "    let mut seen: HashMap<u64, u64> = HashMap::new();\n";
    code += "    for row in book.rows.iter() {\n";
    code += "        seen.insert(row.id, row.amount);\n";
    code += "    }\n";
    code += "    Ok(())\n}\n\n";
  }
  return code;
}

TEST(CodeStagesInThePipeline, AnthropicRequest) {
  json::Object body;
  body.set("model", json::Value("claude-3-5-sonnet"));
  body.set("max_tokens", json::Value::number(512));
  json::Array messages;
  json::Object user1;
  user1.set("role", json::Value("user"));
  user1.set("content", json::Value("My module:\n```rust\n" + rust_module() + "```"));
  messages.push_back(json::Value(std::move(user1)));
  json::Object assistant;
  assistant.set("role", json::Value("assistant"));
  assistant.set("content", json::Value("Understood."));
  messages.push_back(json::Value(std::move(assistant)));
  json::Object user2;
  user2.set("role", json::Value("user"));
  user2.set("content", json::Value("Why does post_entry double count?"));
  messages.push_back(json::Value(std::move(user2)));
  body.set("messages", json::Value(std::move(messages)));

  Result<PipelineOutput> run = run_pipeline(json::to_compact(json::Value(std::move(body))),
                                            Provider::Anthropic, code_stages_only());
  ASSERT_TRUE(run.ok()) << run.error().detail();
  ASSERT_EQ(run->stages.size(), 2u);
  EXPECT_EQ(run->stages[0].name, "skeleton");
  EXPECT_TRUE(run->stages[0].applied);
  EXPECT_LT(run->stages[0].tokens_after, run->stages[0].tokens_before);
  EXPECT_EQ(run->stages[1].name, "minify-code");
  EXPECT_TRUE(run->stages[1].applied);

  const json::Value out = json::parse(run->request_json).value();
  const std::string& text = json::pointer_get(out, "/messages/0/content")->as_string();
  const std::string e = "{ /* \u2026 */ }";
  EXPECT_NE(text.find("pub fn open_ledger(book: &mut Book) -> Result<(), Error> " + e),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("pub fn post_entry(book: &mut Book) -> Result<(), Error> {\nlet mut seen"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n    "), std::string::npos) << text;
}

}  // namespace
}  // namespace quobrel
