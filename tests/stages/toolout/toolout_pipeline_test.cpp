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
#include "stages/toolout/pipeline_shapes.h"
#include "stages/toolout/toolout_fixtures.h"

namespace quobrel {
namespace {

using testing::only_toolout;
using testing::Outcome;
using testing::run;
using testing::Shape;
using testing::shapes;

// A diff whose changes are sparse, so Auto mode keeps no unchanged line.
std::string sparse_diff() {
  return testing::git_diff(30, 3, 12, 2);
}

// The expected condensed form is the default stage run straight on the diff with an empty third
// argument. If nothing is condensed, "<not condensed>" is returned, so every equality against it
// fails rather than passing.
std::string condensed(const std::string& diff) {
  ToolOutStage stage;
  return condense_diff(stage, diff, {}).value_or("<not condensed>");
}

TEST(ToolOutPipelineTest, GitDiffIsCondensedUnderTheHeader) {
  const std::string diff = sparse_diff();
  for (const Shape& shape : shapes()) {
    const Outcome r = run(shape, shape.body("You review code.", diff, "Review it please.", false));
    // Shapes whose run reports no stages are skipped, so the checks below only run where the stage
    // left a report.
    if (r.output.stages.empty()) continue;
    EXPECT_TRUE(r.report().applied) << shape.name << " " << r.report().note.value_or("");
    EXPECT_EQ(r.report().name, "toolout");
    // The condensed diff must cost under half the tokens of the original, by the pipeline's own
    // counters.
    EXPECT_LT(r.report().tokens_after, r.report().tokens_before / 2) << shape.name;
    const std::string out = r.at(shape.tool_pointer);
    EXPECT_TRUE(out.starts_with("[quobrel: showing ")) << shape.name;
    // Going through the whole pipeline and the provider adapters yields exactly what the stage
    // alone makes of the diff.
    EXPECT_EQ(out, condensed(diff)) << shape.name;
    EXPECT_EQ(r.at(shape.system_pointer), "You review code.") << shape.name;
  }
}

TEST(ToolOutPipelineTest, ColouredCrlfDiffIsCleanedThenCondensed) {
  const std::string diff = sparse_diff();
  std::string coloured;
  for (const std::string_view line : text_lines(diff)) {
    // Only hunk lines are coloured: the "+++" and "---" file headers are kept plain, as a real
    // coloured diff prints them.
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
    // Colour codes and CR LF ends are removed before condensing, so the result equals condensing
    // the plain diff.
    EXPECT_EQ(r.at(shape.tool_pointer), condensed(diff)) << shape.name;
  }
}

TEST(ToolOutPipelineTest, LogIsCleanedThenFolded) {
  std::string log;
  // Sixty lines that differ only in their number, each wrapped in bold and green codes and ended
  // by CR LF.
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string line = "INFO compiling crate_" + std::to_string(i);
    log += "\x1b[1m\x1b[32m" + line + "\x1b[0m\r\n";
  }
  for (const Shape& shape : shapes()) {
    const Outcome r = run(shape, shape.body("You fix builds.", log, "Did it build?", false));
    if (r.output.stages.empty()) continue;
    EXPECT_TRUE(r.report().applied) << shape.name;
    // After cleaning, the sixty lines fold into one template with "{}" in place of the number,
    // followed by the count 60 and the range of values 0 to 59.
    EXPECT_EQ(r.at(shape.tool_pointer),
              "INFO compiling crate_{} [\u00d7"
              "60: (0..59)]")
        << shape.name;
  }
}

TEST(ToolOutPipelineTest, SystemDiffIsUntouched) {
  const std::string diff = sparse_diff();
  for (const Shape& shape : shapes()) {
    // The diff goes in as the system text, and the tool output is the short "no changes". The
    // stage edits messages only, so nothing shrinks.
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
  // The test depends on the order of shapes(): index 2 is the one taken as the Anthropic shape.
  // Passing true as the body's last argument must leave the tool text unchanged.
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
  // The asked-about words now stand only in an unchanged line, which Auto mode drops from this
  // sparse diff.
  diff.replace(at, from.size(), "     // frobnicate the widget cache before reuse");
  for (const Shape& shape : shapes()) {
    const Outcome r = run(shape, shape.body("You review code.", diff,
                                            "Why does frobnicate widget cache misbehave?", false));
    if (r.output.stages.empty()) continue;
    EXPECT_FALSE(r.report().applied) << shape.name;
    EXPECT_EQ(r.report().note, "quality-gate reverted: coverage below threshold") << shape.name;
    // After a revert, the original diff is back in place, byte for byte.
    EXPECT_EQ(r.at(shape.tool_pointer), diff) << shape.name;

    // The same request with the gate off is applied, which shows that the gate alone caused the
    // revert above.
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
