// The tool and output-control stages inside a whole pipeline run, with the library's own
// adapters and token counters.
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/driver.h"
#include "stages/output.h"

namespace quobrel {
namespace {

// Only the two stages under test.
DenseConfig tools_and_output() {
  // Hygiene, serialize and dedup are switched off so only the tool and output-control stages run.
  // Output control is given a limit of 256.
  DenseConfig config;
  config.hygiene = false;
  config.serialize = false;
  config.dedup = false;
  config.tool_select = true;
  config.tool_minify_schema = true;
  config.output_control = true;
  config.output_max_tokens = 256;
  return config;
}

json::Value parsed(const std::string& text) {
  // On a parse failure the test is marked failed and a default Value is returned in place of the
  // document.
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(v).value() : json::Value();
}

TEST(PipelineWithToolStages, OpenAiFirstTurn) {
  const std::string body = R"({"model":"gpt-4o","messages":[
      {"role":"user","content":"What is the weather in Paris tomorrow?"}],
      "tools":[
        {"type":"function","function":{"name":"get_weather","description":"Weather forecast for a city.",
          "parameters":{"$schema":"http://json-schema.org/draft-07/schema#","title":"Args","type":"object",
            "properties":{"city":{"type":["string"],"title":"City","description":"The city."}}}}},
        {"type":"function","function":{"name":"send_email","description":"Sends an email message.",
          "parameters":{"type":"object","properties":{"to":{"type":"string"}}}}},
        {"type":"function","function":{"name":"play_music","description":"Plays a song.",
          "parameters":{"type":"object","properties":{"song":{"type":"string"}}}}}]})";
  // Of the three tools, only the weather one is expected to survive selection for a weather
  // question. Its schema is minified: $schema and the titles go, and ["string"] becomes "string".
  Result<PipelineOutput> run = run_pipeline(body, Provider::OpenAi, tools_and_output());
  ASSERT_TRUE(run.ok()) << run.error().detail();
  const PipelineOutput& out = *run;
  ASSERT_EQ(out.stages.size(), 2u);
  EXPECT_EQ(out.stages[0].name, "tools");
  EXPECT_TRUE(out.stages[0].applied);
  EXPECT_LT(out.stages[0].tokens_after, out.stages[0].tokens_before);
  EXPECT_EQ(out.stages[1].name, "output-control");
  // Output control bypasses the token gate, so it counts as applied although its token count
  // grows.
  EXPECT_TRUE(out.stages[1].applied);  // kept although it adds tokens
  EXPECT_GT(out.stages[1].tokens_after, out.stages[1].tokens_before);
  EXPECT_TRUE(out.output_shaped);

  const json::Value result = parsed(out.request_json);
  const json::Array& tools = result.get("tools")->as_array();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(json::pointer_get(tools[0], "/function/name")->as_string(), "get_weather");
  EXPECT_EQ(
      json::to_compact(*json::pointer_get(tools[0], "/function/parameters")),
      R"({"type":"object","properties":{"city":{"type":"string","description":"The city."}}})");
  // A short question is no confident English: the reply-language line follows the instruction.
  EXPECT_EQ(json::pointer_get(result, "/messages/0/content")->as_string(),
            std::string(CONCISE_INSTRUCTION) + "\n" + std::string(LANGUAGE_INSTRUCTION));
  // number_text compares the number as written, so 256 must appear exactly.
  EXPECT_EQ(json::pointer_get(result, "/max_completion_tokens")->number_text(), "256");
}

TEST(PipelineWithToolStages, AnthropicLaterTurnTrimsOnly) {
  DenseConfig config = tools_and_output();
  config.tool_trim_desc = true;
  config.tool_max_desc_chars = 40;
  config.output_control = false;
  // No limit is configured, so the body's own max_tokens of 1024 must come through, and it is
  // checked below.
  config.output_max_tokens.reset();
  config.output_anti_overthink = true;
  std::string description;
  // Twenty short sentences run far past the 40-character limit set above.
  for (int i = 0; i < 20; ++i)
    description += "Step " + std::to_string(i) + " of the lookup. ";
  const std::string body = std::string(R"({"model":"claude-opus-4-1","max_tokens":1024,
      "system":"You are helpful.","messages":[
      {"role":"user","content":"Find the invoice."},
      {"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"lookup","input":{}}]},
      {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"none"}]}],
      "tools":[{"name":"lookup","description":")") +
                           description + R"("},{"name":"play_music","description":"Plays."}]})";
  // Passing no provider leaves it to be worked out from the body, and the test expects Anthropic.
  Result<PipelineOutput> run = run_pipeline(body, std::nullopt, config);
  ASSERT_TRUE(run.ok()) << run.error().detail();
  const PipelineOutput& out = *run;
  EXPECT_EQ(out.provider, Provider::Anthropic);
  ASSERT_EQ(out.stages.size(), 2u);
  EXPECT_EQ(out.stages[0].name, "tool_trim");
  EXPECT_TRUE(out.stages[0].applied);
  const json::Value result = parsed(out.request_json);
  // Not a first turn: both tools stay, the long description is shortened.
  ASSERT_EQ(result.get("tools")->as_array().size(), 2u);
  EXPECT_LT(json::pointer_get(result, "/tools/0/description")->as_string().size(),
            description.size());
  // Tools busy on a later turn: no anti-overthinking instruction, the output limit stays.
  EXPECT_EQ(out.stages[1].name, "output-control");
  EXPECT_EQ(json::pointer_get(result, "/system")->as_string(), "You are helpful.");
  EXPECT_EQ(json::pointer_get(result, "/max_tokens")->number_text(), "1024");
}

TEST(PipelineWithToolStages, NothingToDoIsReportedAsNoReduction) {
  DenseConfig config = tools_and_output();
  config.output_control = false;
  config.output_compact_code = true;
  // With only one tool declared, the tools stage finds nothing to cut and reports no token
  // reduction rather than applying.
  const std::string body =
      R"({"contents":[{"role":"user","parts":[{"text":"Hello"}]}],"tools":[{"functionDeclarations":[{"name":"only"}]}]})";
  Result<PipelineOutput> run = run_pipeline(body, Provider::Google, config);
  ASSERT_TRUE(run.ok()) << run.error().detail();
  ASSERT_EQ(run->stages.size(), 2u);
  EXPECT_EQ(run->stages[0].name, "tools");
  EXPECT_FALSE(run->stages[0].applied);
  EXPECT_EQ(run->stages[0].note, "no token reduction");
  // Tools are busy (one declared, no tool choice): no compact-code instruction, but the limit.
  const json::Value result = parsed(run->request_json);
  // One declared tool and no tool choice make the tools busy, so no systemInstruction is created.
  // The 256 limit is still written under generationConfig.
  EXPECT_EQ(result.get("systemInstruction"), nullptr);
  EXPECT_EQ(json::pointer_get(result, "/generationConfig/maxOutputTokens")->number_text(), "256");
}

}  // namespace
}  // namespace quobrel
