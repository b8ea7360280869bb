// The tool-output stage alone inside whole pipeline runs, over the four API shapes, with the
// library's own adapters, token counters and quality gate.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/driver.h"
#include "stages/shared/line_patterns.h"
#include "stages/toolout/diff.h"
#include "stages/toolout/toolout_fixtures.h"

namespace quobrel {
namespace {

DenseConfig only_toolout() {
  DenseConfig config;
  config.hygiene = false;
  config.serialize = false;
  config.dedup = false;
  config.toolout = true;
  return config;
}

std::string quoted(const std::string& text) {
  return json::to_compact(json::Value(text));
}

// One API shape: a request with a system text, a first question, one tool call whose output is
// `tool`, and a latest user question; and the pointers of the system text and the tool output.
struct Shape {
  const char* name;
  Provider provider;
  std::function<std::string(const std::string& system, const std::string& tool,
                            const std::string& question, bool frozen_tool)>
      body;
  const char* system_pointer;
  const char* tool_pointer;
};

std::vector<Shape> shapes() {
  return {
      {"openai-chat", Provider::OpenAi,
       [](const std::string& system, const std::string& tool, const std::string& question, bool) {
         return R"({"model":"gpt-4o","messages":[{"role":"system","content":)" + quoted(system) +
                R"(},{"role":"user","content":"Run git."},{"role":"assistant","content":null,)"
                R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"git",)"
                R"("arguments":"{}"}}]},{"role":"tool","tool_call_id":"c1","content":)" +
                quoted(tool) + R"(},{"role":"user","content":)" + quoted(question) + "}]}";
       },
       "/messages/0/content", "/messages/3/content"},
      {"openai-responses", Provider::OpenAi,
       [](const std::string& system, const std::string& tool, const std::string& question, bool) {
         return R"({"model":"gpt-4o","instructions":)" + quoted(system) +
                R"(,"input":[{"role":"user","content":"Run git."},{"type":"function_call",)"
                R"("call_id":"c1","name":"git","arguments":"{}"},{"type":"function_call_output",)"
                R"("call_id":"c1","output":)" +
                quoted(tool) + R"(},{"role":"user","content":)" + quoted(question) + "}]}";
       },
       "/instructions", "/input/2/output"},
      {"anthropic", Provider::Anthropic,
       [](const std::string& system, const std::string& tool, const std::string& question,
          bool frozen) {
         return R"({"model":"claude-sonnet-4-5","max_tokens":1024,"system":)" + quoted(system) +
                R"(,"messages":[{"role":"user","content":"Run git."},{"role":"assistant",)"
                R"("content":[{"type":"tool_use","id":"t1","name":"git","input":{}}]},)"
                R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
                R"("content":)" +
                quoted(tool) + (frozen ? R"(,"cache_control":{"type":"ephemeral"})" : "") +
                R"(}]},{"role":"assistant","content":"Looked."},{"role":"user","content":)" +
                quoted(question) + "}]}";
       },
       "/system", "/messages/2/content/0/content"},
      {"google", Provider::Google,
       [](const std::string& system, const std::string& tool, const std::string& question, bool) {
         return R"({"systemInstruction":{"parts":[{"text":)" + quoted(system) +
                R"(}]},"contents":[{"role":"user","parts":[{"text":"Run git."}]},{"role":"model",)"
                R"("parts":[{"functionCall":{"name":"git","args":{}}}]},{"role":"user","parts":[)"
                R"({"functionResponse":{"name":"git","response":{"output":)" +
                quoted(tool) +
                R"(}}}]},{"role":"model","parts":[{"text":"Looked."}]},{"role":"user","parts":[)"
                R"({"text":)" +
                quoted(question) + "}]}]}";
       },
       "/systemInstruction/parts/0/text", "/contents/2/parts/0/functionResponse/response/output"},
  };
}

struct Outcome {
  PipelineOutput output;
  json::Value body;
  std::string at(std::string_view pointer) const {
    const json::Value* v = json::pointer_get(body, pointer);
    return v != nullptr && v->is_string() ? v->as_string() : "<none>";
  }
  const StageReport& report() const { return output.stages.at(0); }
};

Outcome run(const Shape& shape, const std::string& request,
            const DenseConfig& config = only_toolout()) {
  Result<PipelineOutput> out = run_pipeline(request, shape.provider, config);
  EXPECT_TRUE(out.ok()) << shape.name << ": " << (out.ok() ? "" : out.error().detail());
  if (!out.ok()) return {};
  Result<json::Value> body = json::parse(out->request_json);
  EXPECT_TRUE(body.ok());
  EXPECT_EQ(out->stages.size(), 1u);
  return Outcome{std::move(out).value(), body.ok() ? std::move(body).value() : json::Value()};
}

// A diff whose changes are sparse, so Auto mode keeps no unchanged line.
std::string sparse_diff() {
  return testing::git_diff(30, 3, 12, 2);
}

std::string condensed(const std::string& diff) {
  ToolOutStage stage;
  return condense_diff(stage, diff, {}).value_or("<not condensed>");
}

TEST(ToolOutPipelineTest, GitDiffIsCondensedUnderTheHeader) {
  const std::string diff = sparse_diff();
  for (const Shape& shape : shapes()) {
    const Outcome r = run(shape, shape.body("You review code.", diff, "Review it please.", false));
    if (r.output.stages.empty()) continue;
    EXPECT_TRUE(r.report().applied) << shape.name << " " << r.report().note.value_or("");
    EXPECT_EQ(r.report().name, "toolout");
    EXPECT_LT(r.report().tokens_after, r.report().tokens_before / 2) << shape.name;
    const std::string out = r.at(shape.tool_pointer);
    EXPECT_TRUE(out.starts_with("[quobrel: showing ")) << shape.name;
    EXPECT_EQ(out, condensed(diff)) << shape.name;
    EXPECT_EQ(r.at(shape.system_pointer), "You review code.") << shape.name;
  }
}

TEST(ToolOutPipelineTest, ColouredCrlfDiffIsCleanedThenCondensed) {
  const std::string diff = sparse_diff();
  std::string coloured;
  for (const std::string_view line : text_lines(diff)) {
    if (line.starts_with("+") && !line.starts_with("+++")) {
      coloured += "\x1b[32m" + std::string(line) + "\x1b[0m\r\n";
    } else if (line.starts_with("-") && !line.starts_with("---")) {
      coloured += "\x1b[31m" + std::string(line) + "\x1b[0m\r\n";
    } else {
      coloured += std::string(line) + "\r\n";
    }
  }
  for (const Shape& shape : shapes()) {
    const Outcome r =
        run(shape, shape.body("You review code.", coloured, "Review it please.", false));
    if (r.output.stages.empty()) continue;
    EXPECT_TRUE(r.report().applied) << shape.name;
    EXPECT_EQ(r.at(shape.tool_pointer), condensed(diff)) << shape.name;
  }
}

TEST(ToolOutPipelineTest, LogIsOnlyCleaned) {
  std::string log;
  std::string clean;
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string line = "INFO compiling crate_" + std::to_string(i);
    log += "\x1b[1m\x1b[32m" + line + "\x1b[0m\r\n";
    clean += line + "\n";
  }
  for (const Shape& shape : shapes()) {
    const Outcome r = run(shape, shape.body("You fix builds.", log, "Did it build?", false));
    if (r.output.stages.empty()) continue;
    EXPECT_TRUE(r.report().applied) << shape.name;
    EXPECT_EQ(r.at(shape.tool_pointer), clean) << shape.name;
  }
}

TEST(ToolOutPipelineTest, SystemDiffIsUntouched) {
  const std::string diff = sparse_diff();
  for (const Shape& shape : shapes()) {
    const std::string request = shape.body(diff, "no changes", "Review it please.", false);
    const Outcome r = run(shape, request);
    if (r.output.stages.empty()) continue;
    EXPECT_EQ(r.at(shape.system_pointer), diff) << shape.name;
    EXPECT_FALSE(r.report().applied) << shape.name;
    EXPECT_EQ(r.report().note, "no token reduction") << shape.name;
  }
}

TEST(ToolOutPipelineTest, FrozenDiffIsUntouched) {
  const std::string diff = sparse_diff();
  const Shape anthropic = shapes()[2];
  const Outcome r =
      run(anthropic, anthropic.body("You review code.", diff, "Review it please.", true));
  ASSERT_FALSE(r.output.stages.empty());
  EXPECT_EQ(r.at(anthropic.tool_pointer), diff);
  EXPECT_FALSE(r.report().applied);
}

TEST(ToolOutPipelineTest, QualityGateRevertsWhenTheUsersWordsAreDropped) {
  std::string diff = sparse_diff();
  // The words the user asks about stand only in an unchanged line, which the condensed diff
  // drops.
  const std::string from = "     // keeps request 5 within its budget";
  const std::size_t at = diff.find(from);
  ASSERT_NE(at, std::string::npos);
  diff.replace(at, from.size(), "     // frobnicate the widget cache before reuse");
  for (const Shape& shape : shapes()) {
    const Outcome r = run(shape, shape.body("You review code.", diff,
                                            "Why does frobnicate widget cache misbehave?", false));
    if (r.output.stages.empty()) continue;
    EXPECT_FALSE(r.report().applied) << shape.name;
    EXPECT_EQ(r.report().note, "quality-gate reverted: coverage below threshold") << shape.name;
    EXPECT_EQ(r.at(shape.tool_pointer), diff) << shape.name;

    DenseConfig ungated = only_toolout();
    ungated.quality_gate = false;
    const Outcome without_gate = run(
        shape,
        shape.body("You review code.", diff, "Why does frobnicate widget cache misbehave?", false),
        ungated);
    if (without_gate.output.stages.empty()) continue;
    EXPECT_TRUE(without_gate.report().applied) << shape.name;
  }
}

}  // namespace
}  // namespace quobrel
