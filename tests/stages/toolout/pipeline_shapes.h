/*
 * Helpers for tests that send requests through run_pipeline with only the tool-output stage on.
 * shapes builds a request body for each API shape around the given texts, together with JSON
 * pointers to its system text and tool output. run parses the rewritten request, so a test can
 * read those two places back through Outcome::at and inspect the single stage report.
 */
#pragma once

// The tool-output stage alone inside whole pipeline runs: the four API shapes, each a request
// with a system text, a tool call whose output is the text under test and a latest question.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/dense_config.h"
#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/stage.h"
#include "request/provider.h"

namespace quobrel::testing {

// Three stage switches are off and toolout is on, so run can expect exactly one stage report.
inline DenseConfig only_toolout() {
  DenseConfig config;
  config.hygiene = false;
  config.serialize = false;
  config.dedup = false;
  config.toolout = true;
  return config;
}

// The text is serialised as a compact JSON string, so quotes, backslashes, escapes and carriage
// returns are escaped before being spliced into the raw JSON below.
inline std::string quoted(const std::string& text) {
  return json::to_compact(json::Value(text));
}

// One API shape: a request with a system text, a first question, one tool call whose output is
// `tool`, and a latest user question; and the pointers of the system text and the tool output.
struct Shape {
  const char* name;
  Provider provider;
  // frozen_tool is used only by the anthropic shape, which then adds cache_control to the tool
  // result; the other shapes ignore it.
  std::function<std::string(const std::string& system, const std::string& tool,
                            const std::string& question, bool frozen_tool)>
      body;
  const char* system_pointer;
  const char* tool_pointer;
};

inline std::vector<Shape> shapes() {
  return {
      {"openai-chat", Provider::OpenAi,
       [](const std::string& system, const std::string& tool, const std::string& question, bool) {
         // Index 0 is the system message and index 3 is the tool message, after the user turn and
         // the assistant's tool call.
         return R"({"model":"gpt-4o","messages":[{"role":"system","content":)" + quoted(system) +
                R"(},{"role":"user","content":"Run git."},{"role":"assistant","content":null,)"
                R"("tool_calls":[{"id":"c1","type":"function","function":{"name":"git",)"
                R"("arguments":"{}"}}]},{"role":"tool","tool_call_id":"c1","content":)" +
                quoted(tool) + R"(},{"role":"user","content":)" + quoted(question) + "}]}";
       },
       "/messages/0/content", "/messages/3/content"},
      {"openai-responses", Provider::OpenAi,
       [](const std::string& system, const std::string& tool, const std::string& question, bool) {
         // The system text is the top-level instructions field, and the tool output is the third
         // input item, the function_call_output.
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
         // The tool output is the first content block of message 2; an assistant reply and the
         // question follow, so the tool output is not in the last message.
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
         // The tool output sits at functionResponse.response.output in the first part of contents
         // item 2.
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
  // at(0) throws when there are no stages, as with the empty Outcome returned after a failed run.
  const StageReport& report() const { return output.stages.at(0); }
};

inline Outcome run(const Shape& shape, const std::string& request,
                   const DenseConfig& config = only_toolout()) {
  // A failure is recorded with its error detail, and an empty Outcome is returned; out.error() is
  // read only when the run failed.
  Result<PipelineOutput> out = run_pipeline(request, shape.provider, config);
  EXPECT_TRUE(out.ok()) << shape.name << ": " << (out.ok() ? "" : out.error().detail());
  if (!out.ok()) return {};
  Result<json::Value> body = json::parse(out->request_json);
  EXPECT_TRUE(body.ok());
  EXPECT_EQ(out->stages.size(), 1u);
  return Outcome{std::move(out).value(), body.ok() ? std::move(body).value() : json::Value()};
}

}  // namespace quobrel::testing
