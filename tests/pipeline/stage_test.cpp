/*
 * Checks the stage interface through a probe stage. The tests cover what the stage answers through
 * a base pointer, what run does to the context and extras, and the error it returns. They also
 * show how a caller undoes a stage by restoring a copied context and trimming extras. Designated
 * initialisers pin the field order of StageReport, PipelineOutput and StageContext.
 */
#include "pipeline/stage.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/noop_adapter.h"

namespace quobrel {
namespace {

// A stage whose name depends on a parameter, as the tool stage's does.
class ProbeStage final : public Stage {
 public:
  explicit ProbeStage(bool trim) : trim_(trim) {}
  std::string_view name() const override { return trim_ ? "tool_trim" : "tools"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::ToolsOnly; }
  bool needs_quality_gate() const override { return false; }
  // Fails before touching anything when the body is no object; the test below expects the error's
  // message to be the context "probe" and its detail to join the context and the text.
  Status run(StageContext& context, const ProviderAdapter&, Extras& extras) override {
    if (!context.body.is_object()) return Error("body is not an object").context("probe");
    context.body.as_object().set("probed", json::Value(true));
    // One extra per successful run, so the test can count them.
    extras.push_back(json::Value("note"));
    return ok_status();
  }

 private:
  bool trim_;
};

TEST(StageContract, StagesAreReachedThroughTheInterface) {
  std::vector<std::unique_ptr<Stage>> stages;
  stages.push_back(std::make_unique<ProbeStage>(true));
  stages.push_back(std::make_unique<ProbeStage>(false));
  EXPECT_EQ(stages[0]->name(), "tool_trim");
  EXPECT_EQ(stages[1]->name(), "tools");
  EXPECT_EQ(stages[0]->name(), stages[0]->name());  // constant answers
  EXPECT_EQ(stages[0]->edit_scope(), EditScope::ToolsOnly);

  StageContext context;
  context.body = json::Value(json::Object{});
  Extras extras;
  const testing::NoopAdapter adapter;
  const Status ok = stages[0]->run(context, adapter, extras);
  EXPECT_TRUE(ok.ok());
  EXPECT_NE(context.body.get("probed"), nullptr);
  EXPECT_EQ(extras.size(), 1u);

  // A snapshot is a plain copy of the context; restoring it undoes the stage.
  StageContext snapshot = context;
  // Extras only grow by appending, so their length before the stage is all that is needed to drop
  // whatever it adds.
  const std::size_t extras_len = extras.size();
  // An array body makes the second probe fail.
  context.body = json::Value(json::Array{});
  const Status failed = stages[1]->run(context, adapter, extras);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "probe");
  EXPECT_EQ(failed.error().detail(), "probe: body is not an object");
  context = snapshot;
  // Truncating extras goes with restoring the context; here the failed run added none, so the size
  // stays 1.
  extras.resize(extras_len);
  EXPECT_TRUE(context.body.is_object());
}

TEST(StageContract, RecordsKeepTheirFieldOrder) {
  // Designated initialisers must follow declaration order, so these fail to compile if a field
  // moves.
  const StageReport kept{
      .name = "dedup", .applied = true, .tokens_before = 10, .tokens_after = 7, .note = {}};
  const StageReport reverted{.name = "dedup",
                             .applied = false,
                             .tokens_before = 10,
                             .tokens_after = 10,
                             .note = "no token reduction"};
  EXPECT_NE(kept, reverted);
  // Aggregate initialisation by position follows the same field order and gives an equal record.
  EXPECT_EQ(kept, (StageReport{"dedup", true, 10, 7, std::nullopt}));

  const PipelineOutput out{.request_json = "{}",
                           .provider = Provider::Google,
                           .model = "m",
                           .tokenizer_label = "approx(google)",
                           .tokenizer_exact = false,
                           .input_tokens_before = 3,
                           .input_tokens_after = 2,
                           .frozen_input_tokens = 0,
                           .output_shaped = true,
                           .stages = {kept},
                           .extras = {}};
  EXPECT_EQ(out.stages.size(), 1u);
  EXPECT_TRUE(out.extras.empty());

  // Members left out of a designated list, as here, take their default values.
  const StageContext context{
      .model_hint = std::nullopt, .body = json::Value(), .provider = Provider::Anthropic};
  EXPECT_EQ(context.provider, Provider::Anthropic);
}

}  // namespace
}  // namespace quobrel
