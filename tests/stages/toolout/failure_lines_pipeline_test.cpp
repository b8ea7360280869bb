// Failure lines of tool outputs through whole pipeline runs under the agent and aggressive
// presets, in the four API shapes: every line the failure pattern matches in the tool's text is
// in the compressed request, verbatim or told by a fold line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "stages/ngram/glossary_reader.h"
#include "stages/shared/line_patterns.h"
#include "stages/toolout/failure_fixtures.h"
#include "stages/toolout/pipeline_shapes.h"
#include "stages/toolout/template.h"

namespace quobrel {
namespace {

using testing::expanded;
using testing::find_glossary;
using testing::Shape;
using testing::shapes;

// Whitespace runs as one space: fold templates reduce them so.
std::string reduced(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t';
    if (!space) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// Whether `line` is one that `pattern` (a fold template, "{}" standing for any value) gives.
bool template_gives(std::string_view pattern, std::string_view line) {
  const std::size_t slot = pattern.find("{}");
  if (slot == std::string_view::npos) return pattern == line;
  if (!line.starts_with(pattern.substr(0, slot))) return false;
  const std::string_view rest = pattern.substr(slot + 2);
  for (std::size_t at = slot + 1; at <= line.size(); ++at) {
    if (template_gives(rest, line.substr(at))) return true;
  }
  return false;
}

// Whether a fold line (dedup's "line [×n]" too) of the output stands for `line`.
bool told_by_fold(const std::vector<std::string_view>& out, std::string_view line) {
  const std::string wanted = reduced(line);
  for (const std::string_view candidate : out) {
    const std::size_t mark = candidate.rfind(std::string(" ") + std::string(FOLD_MARK));
    if (mark == std::string_view::npos) continue;
    if (template_gives(reduced(candidate.substr(0, mark)), wanted)) return true;
  }
  return false;
}

struct Sample {
  const char* name;
  std::string tool;
  const char* question;
};

std::vector<Sample> samples() {
  return {
      {"python unittest log", testing::python_unittest_log(), "Why do the ledger tests fail?"},
      {"java stack trace", testing::java_stack_trace_log(), "Why did the order request fail?"},
      {"curl-style test log", testing::curl_test_log(), "What went wrong?"},
      {"grep over logs", testing::grep_over_logs(), "Which requests went wrong?"},
  };
}

TEST(FailureLinesPipelineTest, EveryFailureLineSurvivesInEveryShape) {
  for (const char* preset : {"agent", "aggressive"}) {
    const std::optional<DenseConfig> config = resolve_preset(preset);
    ASSERT_TRUE(config) << preset;
    for (const Sample& sample : samples()) {
      std::vector<std::string_view> failures;
      for (const std::string_view line : text_lines(sample.tool)) {
        auto failure = has_failure(line);
        ASSERT_TRUE(failure.ok());
        if (*failure) failures.push_back(line);
      }
      ASSERT_GE(failures.size(), 4u) << sample.name;
      for (const Shape& shape : shapes()) {
        const std::string label = std::string(preset) + " / " + sample.name + " / " + shape.name;
        const std::string request =
            shape.body("You help with tools.", sample.tool, sample.question, false);
        Result<PipelineOutput> out = run_pipeline(request, shape.provider, *config);
        ASSERT_TRUE(out.ok()) << label;
        Result<json::Value> body = json::parse(out->request_json);
        ASSERT_TRUE(body.ok()) << label;
        const json::Value* tool = json::pointer_get(*body, shape.tool_pointer);
        ASSERT_TRUE(tool != nullptr && tool->is_string()) << label;
        // The ngram stage may abbreviate phrases of the tool's text; its glossary tells them.
        std::vector<std::pair<std::string, std::string>> glossary;
        find_glossary(*body, glossary);
        const std::string text = expanded(tool->as_string(), glossary);
        const std::vector<std::string_view> lines = text_lines(text);
        // The tool-output stage condensed the text (the quality gate let it).
        const auto toolout = std::find_if(out->stages.begin(), out->stages.end(),
                                          [](const StageReport& r) { return r.name == "toolout"; });
        ASSERT_NE(toolout, out->stages.end()) << label;
        EXPECT_TRUE(toolout->applied) << label << " " << toolout->note.value_or("");
        for (const std::string_view line : failures) {
          const bool verbatim = std::find(lines.begin(), lines.end(), line) != lines.end();
          EXPECT_TRUE(verbatim || told_by_fold(lines, line)) << label << ": lost " << line;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quobrel
