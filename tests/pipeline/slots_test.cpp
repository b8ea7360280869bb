/*
 * Tests the helpers that decide which request texts a stage may read or rewrite. editable_slots
 * takes the adapter's text pointers and drops those with a system or developer role, those under a
 * system or instructions prefix, and every message up to and including the last one carrying
 * cache_control. next_text_slot then walks such a pointer list and yields only pointers that still
 * name a string. request_texts lists every string regardless of freezing, optionally filtered by
 * role; rewrite_editable_texts passes each editable string to a callback and writes back changes;
 * request_model reads the body's model member.
 */
#include "pipeline/slots.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"

namespace quobrel {
namespace {

using testing::FixedPointerAdapter;
using testing::make_context;
using testing::TestAdapter;

// m0 carries cache_control, so it and everything before it form the frozen prefix; the system
// block is left out by its pointer, while a tool_result's content stays editable.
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

// Role names compare exactly: "System" with a capital S is not a system role, so its content stays
// editable.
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

// The last message is marked, so the frozen prefix covers both messages and nothing is left to
// edit.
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
  // All four user contents are editable before the edits below.
  std::vector<std::string> pointers = editable_slots(context, adapter);
  ASSERT_EQ(pointers.size(), 4u);
  // An earlier edit replaced two texts by numbers, and one pointer names nothing at all.
  ASSERT_TRUE(json::pointer_replace(context.body, "/messages/0/content", json::Value::number(1)));
  ASSERT_TRUE(json::pointer_replace(context.body, "/messages/2/content", json::Value::number(2)));
  // Inserted at index 2, the dangling pointer sits just before the second number, so the walk
  // skips one pointer before "second" and two before "fourth".
  pointers.insert(pointers.begin() + 2, "/messages/9/content");

  // next_text_slot advances this span past every pointer it consumes, skipped ones included, so
  // the loop ends with it empty.
  std::span<std::string> rest(pointers);
  std::vector<TextSlot> seen;
  while (std::optional<TextSlot> slot = next_text_slot(rest, context))
    seen.push_back(std::move(*slot));
  EXPECT_EQ(seen, (std::vector<TextSlot>{{"/messages/1/content", "second"},
                                         {"/messages/3/content", "fourth"}}));
  EXPECT_TRUE(rest.empty());
  // Once the span is exhausted, further calls keep returning nothing.
  EXPECT_FALSE(next_text_slot(rest, context).has_value());
}

TEST(NextTextSlot, EmptyListEndsAtOnce) {
  const StageContext context = make_context(R"({"a":"b"})");
  std::vector<std::string> none;
  std::span<std::string> rest(none);
  EXPECT_FALSE(next_text_slot(rest, context).has_value());
}

TEST(RequestTexts, EveryStringInPointerOrderOptionallyByRole) {
  TestAdapter adapter;
  StageContext context = make_context(R"({"instructions":"rules","messages":[
      {"role":"user","content":"u0","cache_control":{}},{"role":"assistant","content":"a1"},
      {"role":"user","content":"u2"},{"role":"system","content":"s3"}]})");
  // A text replaced by a number is no longer a request text.
  ASSERT_TRUE(json::pointer_replace(context.body, "/messages/1/content", json::Value::number(7)));
  // Freezing does not apply here: the cache-marked u0 and the system s3 are both listed, in
  // pointer order.
  EXPECT_EQ(request_texts(context, adapter),
            (std::vector<TextSlot>{{"/instructions", "rules"},
                                   {"/messages/0/content", "u0"},
                                   {"/messages/2/content", "u2"},
                                   {"/messages/3/content", "s3"}}));
  EXPECT_EQ(request_texts(context, adapter, Role::User),
            (std::vector<TextSlot>{{"/messages/0/content", "u0"}, {"/messages/2/content", "u2"}}));
  // Role::None selects texts that have no role, here the top-level instructions.
  EXPECT_EQ(request_texts(context, adapter, Role::None),
            (std::vector<TextSlot>{{"/instructions", "rules"}}));
  EXPECT_TRUE(request_texts(context, adapter, Role::Tool).empty());
}

TEST(RewriteEditableTexts, WritesBackOnlyChangedEditableTexts) {
  TestAdapter adapter;
  StageContext context = make_context(R"({"messages":[
      {"role":"system","content":"keep system"},{"role":"user","content":"upper me"},
      {"role":"user","content":"same"},{"role":"assistant","content":"skip"},
      {"role":"user","content":5}]})");
  std::vector<std::string> seen;
  // The callback sees only editable strings: the system message and the numeric content are never
  // passed to it.
  const std::size_t changed = rewrite_editable_texts(context, adapter, [&](std::string_view text) {
    seen.emplace_back(text);
    if (text == "skip") return std::optional<std::string>();
    if (text == "same") return std::optional<std::string>("same");
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::optional<std::string>(std::move(out));
  });
  // Returning nullopt or an equal string counts as no change, so only "upper me" is written back
  // and counted.
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"upper me", "same", "skip"}));
  EXPECT_EQ(json::to_compact(context.body),
            R"({"messages":[{"role":"system","content":"keep system"},)"
            R"({"role":"user","content":"UPPER ME"},{"role":"user","content":"same"},)"
            R"({"role":"assistant","content":"skip"},{"role":"user","content":5}]})");
}

TEST(RequestModel, OnlyAStringModelMember) {
  struct Case {
    const char* body;
    std::optional<std::string> model;
  };
  // Only a string model counts, the empty string included; a number, null, a missing member or a
  // non-object body gives nothing.
  const Case cases[] = {
      {R"({"model":"gpt-4o"})", "gpt-4o"}, {R"({"model":""})", ""}, {R"({"model":4})", {}},
      {R"({"model":null})", {}},           {R"({})", {}},           {R"(["model"])", {}},
  };
  for (const Case& c : cases) {
    StageContext context = make_context(c.body);
    // The hint is set to show that request_model ignores it and reads only the body.
    context.model_hint = "hint";
    EXPECT_EQ(request_model(context), c.model) << c.body;
  }
}

}  // namespace
}  // namespace quobrel
