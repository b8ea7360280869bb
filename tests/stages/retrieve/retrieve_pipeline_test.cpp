// The retrieve stage inside the whole pipeline, under the "rag" preset.
#include <gtest/gtest.h>

#include <string>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "json/write.h"

namespace quobrel {
namespace {

std::string quoted(const std::string& text) {
  return json::to_compact(json::Value(text));
}

const StageReport* report_of(const PipelineOutput& output, std::string_view name) {
  for (const StageReport& report : output.stages)
    if (report.name == name) return &report;
  return nullptr;
}

// The string content of the last message of a role (the pipeline may insert a system message
// in front, so indices can move).
std::string content_of(const PipelineOutput& output, std::string_view role) {
  Result<json::Value> body = json::parse(output.request_json);
  EXPECT_TRUE(body);
  std::string content;
  const json::Value* messages = body.value().get("messages");
  if (messages == nullptr || !messages->is_array()) return content;
  for (const json::Value& message : messages->as_array()) {
    const json::Value* r = message.get("role");
    const json::Value* c = message.get("content");
    if (r && r->is_string() && r->as_string() == role && c && c->is_string())
      content = c->as_string();
  }
  return content;
}

Result<PipelineOutput> run_rag(const std::string& document, const std::string& question) {
  const std::string request = R"({"model":"gpt-4o","messages":[
      {"role":"user","content":"Please read the manual below."},
      {"role":"assistant","content":)" +
                              quoted(document) + R"(},
      {"role":"user","content":)" +
                              quoted(question) + "}]}";
  std::optional<DenseConfig> rag = resolve_preset("rag");
  EXPECT_TRUE(rag);
  return run_pipeline(request, Provider::OpenAi, *rag);
}

TEST(RetrievePipeline, RagKeepsTheAnsweringSentencesVerbatim) {
  const std::string answers[] = {
      "The zebra enclosure sits behind the northern gate.",
      "Keepers feed every zebra twice a day near the enclosure.",
  };
  std::string document;
  for (int i = 0; i < 60; ++i) {
    document += "Harbour entry " + std::to_string(i) + " lists cargo crate w" +
                std::to_string(i * 31) + ". ";
    if (i == 20) document += answers[0] + " ";
    if (i == 45) document += answers[1] + " ";
  }
  Result<PipelineOutput> output = run_rag(document, "Where is the zebra enclosure?");
  ASSERT_TRUE(output) << output.error().detail();
  const StageReport* report = report_of(output.value(), "retrieve");
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->applied) << report->note.value_or("");
  EXPECT_LT(report->tokens_after, report->tokens_before / 2);

  const std::string kept = content_of(output.value(), "assistant");
  for (const std::string& answer : answers)
    EXPECT_NE(kept.find(answer), std::string::npos) << answer;
  // The first and last sentences and the neighbours of each answer stay; runs between them
  // become markers.
  EXPECT_EQ(kept.rfind("Harbour entry 0 lists cargo crate w0.", 0), 0u);
  EXPECT_NE(kept.find("Harbour entry 20 lists"), std::string::npos);
  EXPECT_NE(kept.find("Harbour entry 21 lists"), std::string::npos);
  EXPECT_EQ(kept.find("Harbour entry 10 lists"), std::string::npos);
  EXPECT_NE(kept.find("[\u2026 19 chunk(s) omitted \u2026]"), std::string::npos);
  EXPECT_NE(kept.find("Harbour entry 59 lists cargo crate w1829."), std::string::npos);
  // The question itself is untouched.
  EXPECT_EQ(content_of(output.value(), "user"), "Where is the zebra enclosure?");
}

TEST(RetrievePipeline, QualityGateRevertsWhenCoverageFalls) {
  // Every sentence pairs the asked word with a word of its own: keeping about a third of them
  // loses most of the word pairs around it.
  std::string document;
  for (int i = 0; i < 60; ++i)
    document += "Zebra w" + std::to_string(i * 31) + " grazes in field " + std::to_string(i) + ". ";
  Result<PipelineOutput> output = run_rag(document, "zebra?");
  ASSERT_TRUE(output) << output.error().detail();
  const StageReport* report = report_of(output.value(), "retrieve");
  ASSERT_NE(report, nullptr);
  EXPECT_FALSE(report->applied);
  EXPECT_EQ(report->note, "quality-gate reverted: coverage below threshold");
  EXPECT_EQ(content_of(output.value(), "assistant"), document);
}

}  // namespace
}  // namespace quobrel
