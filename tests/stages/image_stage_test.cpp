#include "stages/image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/write.h"
#include "provider/noop_adapter.h"

namespace quobrel {
namespace {

// Records the image operations the stage asks for, in order, and marks the body the way a real
// adapter would edit it.
class RecordingAdapter final : public testing::NoopAdapter {
 public:
  void set_image_detail(StageContext& context, std::string_view detail) const override {
    calls.push_back("set_image_detail:" + std::string(detail));
    context.body.as_object().set("detail", json::Value(std::string(detail)));
  }
  void shrink_images(StageContext& context) const override {
    calls.push_back("shrink_images");
    context.body.as_object().set("shrunk", json::Value(true));
  }
  mutable std::vector<std::string> calls;
};

StageContext object_context() {
  StageContext context;
  context.body = json::Value(json::Object{});
  return context;
}

TEST(ImageStage, ConstantAnswers) {
  const std::unique_ptr<Stage> stage = std::make_unique<ImageStage>(std::string("low"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(stage->name(), "image");
    EXPECT_EQ(stage->bypass_token_gate(), 2);
    EXPECT_EQ(stage->edit_scope(), 2);
    EXPECT_FALSE(stage->needs_quality_gate());
  }
  EXPECT_EQ(ImageStage().name(), "image");
  EXPECT_FALSE(ImageStage().detail.has_value());
}

TEST(ImageStage, SetsTheDetailThenShrinks) {
  ImageStage stage(std::string("low"));
  RecordingAdapter adapter;
  StageContext context = object_context();
  Extras extras;
  const Status status = stage.run(context, adapter, extras);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(adapter.calls, (std::vector<std::string>{"set_image_detail:low", "shrink_images"}));
  EXPECT_EQ(context.body.get("detail")->as_string(), "low");
  EXPECT_TRUE(extras.empty());
}

TEST(ImageStage, WithoutADetailOnlyShrinks) {
  ImageStage stage;
  RecordingAdapter adapter;
  StageContext context = object_context();
  Extras extras;
  extras.push_back(json::Value("kept"));
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  EXPECT_EQ(adapter.calls, (std::vector<std::string>{"shrink_images"}));
  EXPECT_EQ(context.body.get("detail"), nullptr);
  ASSERT_EQ(extras.size(), 1u);  // extras are not touched
}

TEST(ImageStage, PassesAnyDetailUnchecked) {
  for (const std::string detail : {"", "auto", "HIGH", "not a level \xE2\x80\xA6"}) {
    ImageStage stage(detail);
    RecordingAdapter adapter;
    StageContext context = object_context();
    Extras extras;
    ASSERT_TRUE(stage.run(context, adapter, extras).ok());
    EXPECT_EQ(adapter.calls,
              (std::vector<std::string>{"set_image_detail:" + detail, "shrink_images"}));
  }
}

TEST(ImageStage, SucceedsOnARequestWithoutImages) {
  // An adapter that finds nothing to do leaves the body as it was; the stage still succeeds.
  ImageStage stage(std::string("high"));
  const testing::NoopAdapter adapter(Provider::Anthropic);
  StageContext context = object_context();
  context.body.as_object().set("messages", json::Value(json::Array{}));
  const StageContext before = context;
  Extras extras;
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  EXPECT_EQ(json::to_compact(context.body), json::to_compact(before.body));
}

}  // namespace
}  // namespace quobrel
