/*
 * Tests ImageStage, a stage that asks the provider adapter to set an image detail level (only when
 * one is configured) and then to shrink the request's images. A RecordingAdapter logs each adapter
 * call in order and marks the body, so the first tests can check call order, body edits and that
 * extras stay as they were. Later tests run the real adapter of each provider and read the shrunk
 * PNG's width and height from its header. The last tests build stage lists and whole pipelines to
 * check that the stage exists only when multimodal is on and that its edit is kept even though
 * text tokens do not change.
 */
#include "stages/image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/dense_config.h"
#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "media/base64.h"
#include "pipeline/driver.h"
#include "provider/adapter.h"
#include "provider/image_payloads.h"
#include "provider/noop_adapter.h"
#include "stages/registry.h"

namespace quobrel {
namespace {

// Records the image operations the stage asks for, in order, and marks the body the way a real
// adapter would edit it.
class RecordingAdapter final : public testing::NoopAdapter {
 public:
  // Logs the call with its detail, then writes the detail into the body's "detail" member so a
  // test can see the edit in the body as well as in the log.
  void set_image_detail(StageContext& context, std::string_view detail) const override {
    calls.push_back("set_image_detail:" + std::string(detail));
    context.body.as_object().set("detail", json::Value(std::string(detail)));
  }
  // Sets "shrunk" to true, which stands for the edit a real adapter would make to the body.
  void shrink_images(StageContext& context) const override {
    calls.push_back("shrink_images");
    context.body.as_object().set("shrunk", json::Value(true));
  }
  // Mutable because the overrides are const; entries are appended in call order, which is what the
  // tests compare against.
  mutable std::vector<std::string> calls;
};

// The recording adapter calls as_object() on the body, so every context it gets must hold a JSON
// object; this one holds an empty one.
StageContext object_context() {
  StageContext context;
  context.body = json::Value(json::Object{});
  return context;
}

TEST(ImageStage, ConstantAnswers) {
  // Held through a Stage pointer so the answers come through virtual dispatch; the loop asks twice
  // to show the answers do not change from one call to the next.
  const std::unique_ptr<Stage> stage = std::make_unique<ImageStage>(std::string("low"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(stage->name(), "image");
    // AlwaysKept is what lets the pipeline test below keep this stage's edit although the token
    // count stays the same.
    EXPECT_EQ(stage->bypass_token_gate(), TokenGate::AlwaysKept);
    EXPECT_EQ(stage->edit_scope(), EditScope::Content);
    EXPECT_FALSE(stage->needs_quality_gate());
  }
  EXPECT_EQ(ImageStage().name(), "image");
  // A default-constructed stage carries no detail, which makes it skip set_image_detail.
  EXPECT_FALSE(ImageStage().detail.has_value());
}

TEST(ImageStage, SetsTheDetailThenShrinks) {
  ImageStage stage(std::string("low"));
  RecordingAdapter adapter;
  StageContext context = object_context();
  Extras extras;
  const Status status = stage.run(context, adapter, extras);
  ASSERT_TRUE(status.ok());
  // The detail is set before the shrink, and each operation is asked for exactly once.
  EXPECT_EQ(adapter.calls, (std::vector<std::string>{"set_image_detail:low", "shrink_images"}));
  EXPECT_EQ(context.body.get("detail")->as_string(), "low");
  // The stage adds nothing to extras.
  EXPECT_TRUE(extras.empty());
}

TEST(ImageStage, WithoutADetailOnlyShrinks) {
  ImageStage stage;
  RecordingAdapter adapter;
  StageContext context = object_context();
  Extras extras;
  // An extra added beforehand shows the stage neither clears nor appends to extras.
  extras.push_back(json::Value("kept"));
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  EXPECT_EQ(adapter.calls, (std::vector<std::string>{"shrink_images"}));
  // Without a detail, set_image_detail is never called, so the body never gains a "detail" member.
  EXPECT_EQ(context.body.get("detail"), nullptr);
  ASSERT_EQ(extras.size(), 1u);  // extras are not touched
}

TEST(ImageStage, PassesAnyDetailUnchecked) {
  // Mixed case, unknown words and non-ASCII text all reach the adapter exactly as given; even an
  // empty detail still triggers the call.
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
  // A NoopAdapter with a provider, not the recording one, so nothing in the body is marked.
  const testing::NoopAdapter adapter(Provider::Anthropic);
  StageContext context = object_context();
  context.body.as_object().set("messages", json::Value(json::Array{}));
  // A copy taken before the run; the two bodies are then compared by their compact text.
  const StageContext before = context;
  Extras extras;
  ASSERT_TRUE(stage.run(context, adapter, extras).ok());
  EXPECT_EQ(json::to_compact(context.body), json::to_compact(before.body));
}

// Returns the first stage named "image" cast to ImageStage, or null when there is none or the cast
// fails.
const ImageStage* find_image_stage(const StageList& stages) {
  for (const auto& stage : stages) {
    if (stage->name() == "image") return dynamic_cast<const ImageStage*>(stage.get());
  }
  return nullptr;
}

TEST(ImageStage, InThePipelineOnlyWhenMultimodal) {
  DenseConfig config = DenseConfig::defaults();
  config.multimodal = false;
  // The detail is set while multimodal is off, to show that a detail alone does not add the stage.
  config.image_detail = "low";
  EXPECT_EQ(find_image_stage(build_stage_list(config)), nullptr);

  config.multimodal = true;
  StageList stages = build_stage_list(config);
  const ImageStage* stage = find_image_stage(stages);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->detail, std::optional<std::string>("low"));

  // With the detail reset the stage is still built, only without a detail.
  config.image_detail.reset();
  stages = build_stage_list(config);
  stage = find_image_stage(stages);
  ASSERT_NE(stage, nullptr);
  EXPECT_FALSE(stage->detail.has_value());
}

// Reads width and height from a base64 PNG: after the 8-byte signature come the IHDR chunk's
// 4-byte length and 4-byte type, so the width is at byte 16 and the height at byte 20. Returns {0,
// 0} when decoding fails or there are fewer than 24 bytes, and that matches no expected size.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& base64_text) {
  const auto bytes = base64::decode(base64_text);
  if (!bytes || bytes->size() < 24) return {0, 0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // Big-endian read: bytes 00 00 06 40 give 0x640 = 1600.
  auto be32 = [](const std::uint8_t* q) {
    return (std::uint32_t{q[0]} << 24) | (std::uint32_t{q[1]} << 16) | (std::uint32_t{q[2]} << 8) |
           q[3];
  };
  return {be32(p + 16), be32(p + 20)};
}

TEST(ImageStage, ShrinksThroughEachProvidersAdapter) {
  // Noise, so that a smaller copy also encodes smaller; within Google's limits it stays as is.
  const std::string image = testing::noise_png_base64(1600, 1200);
  // Each case holds the request body with the image embedded, a JSON pointer to the image string,
  // the text in front of the base64, and the size expected after the stage.
  const struct {
    Provider provider;
    std::string body;
    std::string pointer;
    std::string prefix;
    std::pair<std::uint32_t, std::uint32_t> size;
  } cases[] = {
      {Provider::OpenAi,
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,)" +
           image + R"("}}]}]})",
       "/messages/0/content/0/image_url/url",
       "data:image/png;base64,",
       {1024, 768}},
      {Provider::Anthropic,
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":")" +
           image + R"("}}]}]})",
       "/messages/0/content/0/source/data",
       "",
       {1237, 928}},
      {Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":")" +
           image + R"("}}]}]})",
       "/contents/0/parts/0/inlineData/data",
       "",
       {1600, 1200}},
  };
  // adapter_for gives each provider's real adapter, so the resize and detail rules under test are
  // the production ones.
  for (const auto& c : cases) {
    const ProviderAdapter* adapter = adapter_for(c.provider);
    ASSERT_NE(adapter, nullptr);
    StageContext context;
    auto parsed = json::parse(c.body);
    ASSERT_TRUE(parsed.ok());
    context.body = std::move(parsed).value();
    context.provider = c.provider;
    Extras extras;
    ImageStage stage(std::string("low"));
    ASSERT_TRUE(stage.run(context, *adapter, extras).ok());
    const json::Value* value = json::pointer_get(context.body, c.pointer);
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->is_string());
    const std::string& text = value->as_string();
    // The OpenAi image is a data URL, and its prefix must still be in place after the edit; the
    // other shapes hold bare base64.
    ASSERT_EQ(text.compare(0, c.prefix.size(), c.prefix), 0);
    // 1600x1200 becomes 1024x768 for OpenAi (both times 0.64); the Anthropic result of 1237x928
    // also keeps the 4:3 shape, give or take rounding. The provider is streamed as an int to show
    // which case failed.
    EXPECT_EQ(png_size(text.substr(c.prefix.size())), c.size) << static_cast<int>(c.provider);
    // The detail level exists only in the OpenAI shape.
    const json::Value* detail =
        json::pointer_get(context.body, "/messages/0/content/0/image_url/detail");
    // Every case looks under the OpenAi path, which only the OpenAi body has, so the pointer
    // resolves for that provider alone.
    EXPECT_EQ(detail != nullptr, c.provider == Provider::OpenAi);
  }
}

TEST(ImageStage, PipelineKeepsItsEditWithoutATokenGain) {
  DenseConfig config = DenseConfig::defaults();
  config.multimodal = true;
  config.image_detail = "low";
  const std::string image = testing::noise_png_base64(1600, 1200);
  // The first pass has no image, so it shows the stage reports as applied even when nothing
  // changes.
  for (const bool with_image : {false, true}) {
    std::string body =
        R"({"model":"gpt-4o","messages":[{"role":"user","content":[{"type":"text","text":"what is this?"})";
    if (with_image) {
      body +=
          R"(,{"type":"image_url","image_url":{"url":"data:image/png;base64,)" + image + R"("}})";
    }
    body += "]}]}";
    const Result<PipelineOutput> out = run_pipeline(body, Provider::OpenAi, config);
    ASSERT_TRUE(out.ok()) << out.error().detail();
    const StageReport* report = nullptr;
    // The loop keeps the last report named "image"; the pipeline is expected to hold exactly one.
    for (const StageReport& r : out->stages) {
      if (r.name == "image") report = &r;
    }
    ASSERT_NE(report, nullptr);
    // Kept although the text token count does not fall (the image is no text).
    EXPECT_TRUE(report->applied);
    EXPECT_FALSE(report->note.has_value());
    EXPECT_EQ(report->tokens_before, report->tokens_after);
    if (with_image) {
      // The shrunk base64 is shorter, so the output is smaller than the input even after the
      // "detail" member is added.
      EXPECT_LT(out->request_json.size(), body.size());
      EXPECT_NE(out->request_json.find(R"("detail":"low")"), std::string::npos);
    } else {
      // With nothing to change, the pipeline gives back the request text byte for byte.
      EXPECT_EQ(out->request_json, body) << "nothing to change without an image";
    }
  }
}

}  // namespace
}  // namespace quobrel
