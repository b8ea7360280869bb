#include "stages/shared/first_turn.h"

#include <gtest/gtest.h>

#include <string_view>

#include "provider/adapter_fixtures.h"

namespace quobrel {
namespace {

using testing::context_of;

TEST(IsFirstTurn, Table) {
  struct Case {
    std::string_view body;
    bool first;
  };
  const Case cases[] = {
      {R"({"messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}]})", true},
      {R"({"messages":[{"role":"system","content":"s"},{"role":"user","content":"u"},
          {"role":"assistant","content":"a"},{"role":"user","content":"u"}]})",
       false},
      {R"({"messages":[{"role":"user","content":"u"},{"role":"assistant","content":"a"}]})", false},
      {R"({"messages":[{"role":"developer","content":"d"},{"role":"user","content":"u"}]})", false},
      {R"({"messages":[{"role":"user","content":"u"},
          {"role":"assistant","tool_calls":[{"function":{"name":""}}]}]})",
       false},
      {R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","name":"t","input":{}}]}]})",
       false},
      {R"({"input":[{"type":"function_call","name":"t","arguments":"{}"}]})", false},
      {R"({"contents":[{"role":"model","parts":[{"functionCall":{"name":"t"}}]}]})", false},
      // A tool call whose name is not a string is no tool call.
      {R"({"messages":[{"role":"assistant","tool_calls":[{"function":{"name":1}}]}]})", true},
      // Only the first of messages, contents, input that exists is searched for tool calls.
      {R"({"messages":"x","contents":[{"parts":[{"functionCall":{"name":"t"}}]}]})", true},
      {R"({"input":"just text"})", true},
      {R"({"model":"x"})", true},
      {"[1,2,3]", true},
      {"null", true},
      {R"({"input":[1,2]})", false},  // entries that are not objects count
  };
  for (const Case& c : cases) {
    const StageContext context = context_of(c.body, Provider::OpenAi);
    EXPECT_EQ(is_first_turn(context), c.first) << c.body;
  }
}

}  // namespace
}  // namespace quobrel
