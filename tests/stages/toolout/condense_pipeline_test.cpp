// The log, grep and plain condensers inside whole pipeline runs with only the tool-output stage
// on, over the four API shapes.
#include <gtest/gtest.h>

#include <string>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/pipeline_shapes.h"
#include "stages/toolout/toolout_fixtures.h"

namespace quobrel {
namespace {

using testing::Outcome;
using testing::run;
using testing::Shape;
using testing::shapes;

// Runs the tool output through every shape and checks that the stage applied and left `expected`
// in the tool output, and the system text alone.
void expect_condensed(const std::string& tool, const std::string& question,
                      const std::string& expected) {
  for (const Shape& shape : shapes()) {
    const Outcome r = run(shape, shape.body("You help with tools.", tool, question, false));
    if (r.output.stages.empty()) continue;
    EXPECT_TRUE(r.report().applied) << shape.name << " " << r.report().note.value_or("");
    EXPECT_LT(r.report().tokens_after, r.report().tokens_before) << shape.name;
    EXPECT_EQ(r.at(shape.tool_pointer), expected) << shape.name;
    EXPECT_EQ(r.at(shape.system_pointer), "You help with tools.") << shape.name;
  }
}

// A build log of 200 lines, one of them a failure. (Stamps without a date: a line such as
// "2024-01-02T03:04:05Z INFO" reads as a grep hit.)
std::string build_log() {
  std::string out;
  for (int i = 0; i < 200; ++i) {
    const std::string stamp =
        "[12:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) + "] ";
    if (i == 195) {
      out += stamp + "ERROR test handler_195 failed\n";
    } else {
      out += stamp + "INFO compiling crate_" + std::to_string(i) + " v0." + std::to_string(i % 9) +
             ".0\n";
    }
  }
  return out;
}

TEST(CondensePipelineTest, LogKeepsItsErrors) {
  const std::string log = build_log();
  const auto expected = condense_log(ToolOutStage{}, log, {});
  ASSERT_TRUE(expected);
  EXPECT_EQ(
      *expected,
      "[log: 200 lines \u2014 1 error(s), 0 warning(s); errors-only below]\n[quobrel: showing 1 of "
      "200 lines \u2014 re-run the tool for the full output]\n[\u2026 195 lines omitted \u2026]\n"
      "[12:13:55] ERROR test handler_195 failed\n[\u2026 4 lines omitted \u2026]");
  expect_condensed(log, "Which test handler failed?", *expected);
}

TEST(CondensePipelineTest, GrepResultFolds) {
  const std::string grep = testing::grep_output(6000);
  const auto expected = condense_grep(ToolOutStage{}, grep, {});
  ASSERT_TRUE(expected);
  EXPECT_NE(expected->find("[\u00d7"), std::string::npos);
  expect_condensed(grep, "Where is the handler registry lookup?", *expected);
}

TEST(CondensePipelineTest, LockfileIsElided) {
  std::string lock = "# yarn lockfile v1\n\n";
  for (int i = 0; i < 40; ++i) {
    lock += "\"pkg-" + std::to_string(i) + "@^1.0.0\":\n  version \"1.0." + std::to_string(i) +
            "\"\n  resolved \"https://registry.example/pkg-" + std::to_string(i) + "-1.0." +
            std::to_string(i) + ".tgz\"\n\n";
  }
  const std::string expected = "[generated file elided: " + std::to_string(line_count(lock)) +
                               " lines, ~" + std::to_string(lock.size()) + " chars]";
  expect_condensed(lock, "Which packages are locked?", expected);
}

TEST(CondensePipelineTest, ListingFolds) {
  std::string listing;
  for (int i = 0; i < 50; ++i) {
    listing += "-rw-r--r-- 1 dev staff " + std::to_string(1024 + 100 * i) + " Jan 3 file_" +
               std::to_string(i) + ".txt\n";
  }
  const auto expected = condense_plain(ToolOutStage{}, listing, {});
  ASSERT_TRUE(expected);
  EXPECT_EQ(*expected,
            "-rw-r--r-- {} dev staff {} Jan {} file_{}.txt [\u00d7"
            "50: (1; 1024..5924 step 100; 3; 0..49)]");
  expect_condensed(listing, "Which files are listed?", *expected);
}

}  // namespace
}  // namespace quobrel
