#include "pipeline/slots.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/pointer.h"
#include "pipeline/pipeline_test_support.h"

namespace quobrel {
namespace {

using testing::FixedPointerAdapter;
using testing::make_context;
using testing::TestAdapter;

TEST(EditableSlots, LeavesOutFrozenPrefixAndSystemTexts) {
  TestAdapter adapter(Provider::Anthropic);
  const StageContext context = make_context(
      R"({"system":[{"type":"text","text":"rules","cache_control":{"type":"ephemeral"}}],
          "messages":[
            {"role":"user","content":[{"type":"text","text":"m0","cache_control":{}}]},
            {"role":"assistant","content":"m1"},
            {"role":"user","content":[{"type":"text","text":"m2"},
                                      {"type":"tool_result","content":"out"}]}]})",
      Provider::Anthropic);
  EXPECT_EQ(editable_slots(context, adapter),
            (std::vector<std::string>{"/messages/1/content", "/messages/2/content/0/text",
                                      "/messages/2/content/1/content"}));
}

TEST(EditableSlots, LeavesOutSystemAndDeveloperMessages) {
  TestAdapter adapter;
  const StageContext context = make_context(R"({"messages":[
      {"role":"system","content":"s"},{"role":"user","content":"u"},
      {"role":"developer","content":"d"},{"role":"assistant","content":"a"},
      {"role":"System","content":"not a system role"}]})");
  EXPECT_EQ(editable_slots(context, adapter),
            (std::vector<std::string>{"/messages/1/content", "/messages/3/content",
                                      "/messages/4/content"}));
}

TEST(EditableSlots, PrefixTestsAndRolelessPointers) {
  // "/systemInstruction" and "/instructions..." go by their prefix; a pointer without a role
  // stays.
  FixedPointerAdapter adapter({"/system", "/systemInstruction/parts/0/text", "/instructions",
                               "/instructionsX", "/input/0/content", "/prompt", "/contents/0"});
  const StageContext context = make_context(R"({})");
  EXPECT_EQ(editable_slots(context, adapter),
            (std::vector<std::string>{"/input/0/content", "/prompt", "/contents/0"}));
}

TEST(EditableSlots, EmptyWhenEverythingIsFrozen) {
  TestAdapter adapter;
  const StageContext context = make_context(
      R"({"messages":[{"role":"user","content":"a"},{"role":"user","content":"b",
          "cache_control":{}}]})");
  EXPECT_TRUE(editable_slots(context, adapter).empty());
}

TEST(NextTextSlot, WalksStringsAndSkipsPointersNoLongerNamingOne) {
  TestAdapter adapter;
  StageContext context = make_context(R"({"messages":[
      {"role":"user","content":"first"},{"role":"user","content":"second"},
      {"role":"user","content":"third"},{"role":"user","content":"fourth"}]})");
  std::vector<std::string> pointers = editable_slots(context, adapter);
  ASSERT_EQ(pointers.size(), 4u);
  // An earlier edit replaced two texts by numbers, and one pointer names nothing at all.
  ASSERT_TRUE(json::pointer_replace(context.body, "/messages/0/content", json::Value::number(1)));
  ASSERT_TRUE(json::pointer_replace(context.body, "/messages/2/content", json::Value::number(2)));
  pointers.insert(pointers.begin() + 2, "/messages/9/content");

  std::span<std::string> rest(pointers);
  std::vector<TextSlot> seen;
  while (std::optional<TextSlot> slot = next_text_slot(rest, context))
    seen.push_back(std::move(*slot));
  EXPECT_EQ(seen, (std::vector<TextSlot>{{"/messages/1/content", "second"},
                                         {"/messages/3/content", "fourth"}}));
  EXPECT_TRUE(rest.empty());
  EXPECT_FALSE(next_text_slot(rest, context).has_value());
}

TEST(NextTextSlot, EmptyListEndsAtOnce) {
  const StageContext context = make_context(R"({"a":"b"})");
  std::vector<std::string> none;
  std::span<std::string> rest(none);
  EXPECT_FALSE(next_text_slot(rest, context).has_value());
}

}  // namespace
}  // namespace quobrel
