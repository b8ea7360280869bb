/*
 * Checks the stage registry against the pipeline it feeds. Its rows come in a fixed order. Each
 * row's factory builds a stage that reports the row's own name when its switch is on, and returns
 * null when the switch is off. build_stage_list keeps the registry order and leaves out the stages
 * that are switched off. The helpers turn a built list into the names its stages report, and set
 * every switch the tests rely on.
 */
#include "stages/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quobrel {
namespace {

// Reads name() from each built stage in list order, so a whole list can be compared with one
// expected sequence of strings.
std::vector<std::string> names_of(const StageList& stages) {
  std::vector<std::string> names;
  for (const std::unique_ptr<Stage>& stage : stages)
    names.emplace_back(stage->name());
  return names;
}

// Starts from a default DenseConfig and turns on the eleven switches listed. hygiene and serialize
// are left at their defaults, and the tests below need those defaults to build their stages.
DenseConfig everything_on() {
  DenseConfig config;
  config.toolout = true;
  config.retrieve = true;
  config.skeletonize = true;
  config.minify_code = true;
  config.multimodal = true;
  config.json_crush = true;
  config.dedup = true;
  config.ngram = true;
  config.tool_select = true;
  config.output_control = true;
  config.cache = true;
  return config;
}

TEST(StageRegistry, RowsFollowThePipelineOrder) {
  std::vector<std::string_view> rows;
  for (const StageEntry& entry : stage_registry())
    rows.push_back(entry.name);
  EXPECT_EQ(rows,
            (std::vector<std::string_view>{"toolout", "retrieve", "skeleton", "minify-code",
                                           "image", "hygiene", "json-crush", "serialize-toon",
                                           "dedup", "ngram", "tools", "output-control", "cache"}));
}

// Only switches whose defaults are on are cleared here. retrieve, json_crush, tool_select and
// output_control keep their defaults, so the null check below also requires those defaults to
// build nothing.
TEST(StageRegistry, EachRowBuildsItsOwnStageOnlyWhenSwitchedOn) {
  const DenseConfig on = everything_on();
  DenseConfig off;
  off.toolout = false;
  off.skeletonize = false;
  off.minify_code = false;
  off.multimodal = false;
  off.hygiene = false;
  off.dedup = false;
  off.ngram = false;
  off.cache = false;
  off.serialize = false;
  for (const StageEntry& entry : stage_registry()) {
    const std::unique_ptr<Stage> built = entry.factory(on);
    ASSERT_NE(built, nullptr) << entry.name;
    // The built stage must report exactly the row's name, the same string the order test compares.
    EXPECT_EQ(built->name(), entry.name);
    EXPECT_EQ(entry.factory(off), nullptr) << entry.name;
  }
}

TEST(StageRegistry, StageListKeepsOrderAndSkipsSwitchedOffStages) {
  DenseConfig config = everything_on();
  // With tool_select off but tool_trim_desc on, the tools row still builds a stage, so the list is
  // checked with a name that differs from the row's name.
  config.tool_select = false;
  config.tool_trim_desc = true;  // the tool stage then reports "tool_trim"
  EXPECT_EQ(names_of(build_stage_list(config)),
            (std::vector<std::string>{"toolout", "retrieve", "skeleton", "minify-code", "image",
                                      "hygiene", "json-crush", "serialize-toon", "dedup", "ngram",
                                      "tool_trim", "output-control", "cache"}));
  // Clearing these nine switches leaves skeleton, image, the trimming tool stage and cache, which
  // must still come out in registry order.
  config.toolout = false;
  config.retrieve = false;
  config.json_crush = false;
  config.dedup = false;
  config.ngram = false;
  config.output_control = false;
  config.hygiene = false;
  config.serialize = false;
  config.minify_code = false;
  EXPECT_EQ(names_of(build_stage_list(config)),
            (std::vector<std::string>{"skeleton", "image", "tool_trim", "cache"}));
}

}  // namespace
}  // namespace quobrel
