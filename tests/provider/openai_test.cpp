/*
 * Tests the OpenAI provider adapter against JSON bodies in two request shapes. The Chat shape is
 * keyed by a "messages" array; the Responses shape has an "input" member and no "messages". Most
 * tests build a StageContext from a literal with ctx, call one adapter method, and compare either
 * the returned value or the compacted body with an expected literal. In the EditCase and LimitCase
 * tables, a nullptr expectation marks a body that must stay as it was. The image tests share one
 * lazily built set of generated base64 images, whose shrunk forms come from media::shrink_image
 * with the OpenAI limits.
 */
#include "provider/openai.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/image.h"
#include "provider/adapter_fixtures.h"
#include "provider/image_payloads.h"
#include "provider/shorten.h"

namespace quobrel {
namespace {

using testing::compact;
using testing::context_of;
using testing::EditCase;
using testing::normalized;
using testing::parse_json;
using Pointers = std::vector<std::string>;

// Returns the registered OpenAI adapter by reference. RegisteredForItsProvider is the test that
// asserts this lookup is not null.
const ProviderAdapter& adapter() {
  return *adapter_for(Provider::OpenAi);
}

// Wraps a JSON literal in a StageContext for the OpenAI provider through the shared fixture
// helper. Every test that works on a request body goes through this.
StageContext ctx(std::string_view body) {
  return context_of(body, Provider::OpenAi);
}

// The registry must hand back the very OPENAI_ADAPTER object, so every other test here exercises
// that instance and its reported kind.
TEST(OpenAiAdapter, RegisteredForItsProvider) {
  ASSERT_NE(adapter_for(Provider::OpenAi), nullptr);
  EXPECT_EQ(adapter_for(Provider::OpenAi), &OPENAI_ADAPTER);
  EXPECT_EQ(adapter().kind(), Provider::OpenAi);
}

// A body has the Responses shape only if it is an object with an "input" member of any value, even
// null, and no "messages" member. A "messages" member counts even when it is null or empty. Empty
// objects, arrays, strings and null are never Responses.
TEST(OpenAiAdapter, ShapeTest) {
  struct Case {
    const char* body;
    bool responses;
  };
  const Case cases[] = {
      {R"({"input":"hi"})", true},
      {R"({"input":null})", true},
      {R"({"input":[],"instructions":"x"})", true},
      {R"({"input":"hi","messages":[]})", false},
      {R"({"input":"hi","messages":null})", false},
      {R"({"messages":[]})", false},
      {R"({})", false},
      {R"([])", false},
      {R"("input")", false},
      {R"(null)", false},
  };
  // The body is streamed into the failure message, so a failing row can be identified.
  for (const Case& c : cases)
    EXPECT_EQ(OpenAiAdapter::is_responses_shape(parse_json(c.body)), c.responses) << c.body;
}

// Each case pairs a body with the JSON Pointers of the strings the stages may rewrite, in document
// order.
TEST(OpenAiAdapter, TextPointers) {
  struct Case {
    const char* body;
    Pointers pointers;
  };
  // In the first Chat case, the image part at content/1 is skipped, as is the assistant's null
  // content. Of its three tool calls only the string arguments at 0 and 2 count, which gives six
  // pointers in all. In the Responses cases, non-string values are never listed: numeric
  // instructions or input, object arguments, a non-string text, bare strings and an object output.
  // An item whose "type" is a number falls back to its content string.
  const Case cases[] = {
      // Chat: the shared message walk.
      {R"({"messages":[{"role":"system","content":"s"},
                       {"role":"user","content":[{"type":"text","text":"a"},
                                                 {"type":"image_url","image_url":{"url":"u"}},
                                                 {"type":"text","text":"b"}]},
                       {"role":"assistant","content":null,
                        "tool_calls":[{"function":{"name":"f","arguments":"{}"}},
                                      {"function":{"arguments":5}},
                                      {"function":{"arguments":"{\"a\":1}"}}]},
                       {"role":"tool","content":"out"}]})",
       {"/messages/0/content", "/messages/1/content/0/text", "/messages/1/content/2/text",
        "/messages/2/tool_calls/0/function/arguments",
        "/messages/2/tool_calls/2/function/arguments", "/messages/3/content"}},
      // Both members: Chat, so "input" is not listed.
      {R"({"messages":[{"role":"user","content":"m"}],"input":"i","instructions":"x"})",
       {"/messages/0/content"}},
      // Neither member: nothing.
      {R"({"instructions":"x","prompt":"p"})", {}},
      {R"({"messages":"not a list"})", {}},
      // Responses: instructions (empty too) before the input string.
      {R"({"input":"hello","instructions":""})", {"/instructions", "/input"}},
      {R"({"instructions":7,"input":5})", {}},
      // A function call lists only its arguments, never its content.
      {R"({"input":[{"type":"function_call","arguments":"x","content":"y"}]})",
       {"/input/0/arguments"}},
      {R"({"input":[{"type":"function_call","arguments":{"a":"b"}}]})", {}},
      // Tool output as a string, and as a list of which only the text parts are texts: type
      // names, image data URLs and file data stay out of reach of the stages.
      {R"({"input":[{"type":"function_call_output","output":"o","content":"c"},
                    {"type":"function_call_output","output":[
                        {"type":"input_text","text":"t"},
                        {"type":"input_image","image_url":"data:image/png;base64,AAAA"},
                        {"type":"input_file","file_data":"data:application/pdf;base64,AA"},
                        {"type":"output_text","text":"u"},
                        {"type":"text","text":"v"},
                        {"type":"input_text","text":3},
                        {"text":"untyped"},
                        "bare"]},
                    {"type":"function_call_output","output":{"text":"obj"}}]})",
       {"/input/0/output", "/input/1/output/0/text", "/input/1/output/3/text",
        "/input/1/output/4/text"}},
      // Messages and untyped items: a content string, or text parts by type.
      {R"({"input":[{"role":"user","content":"plain"},
                    {"type":"message","role":"user","content":[
                        {"type":"input_text","text":"a"},
                        {"type":"input_image","image_url":"data:x"},
                        {"type":"output_text","text":"b"},
                        {"type":"text","text":"c"},
                        {"type":"refusal","refusal":"r"}]},
                    "bare string",
                    {"type":7,"content":"typed by number"},
                    {"type":"reasoning","content":[{"type":"text","text":"r"}]}]})",
       {"/input/0/content", "/input/1/content/0/text", "/input/1/content/2/text",
        "/input/1/content/3/text", "/input/3/content", "/input/4/content/0/text"}},
  };
  // The whole vector is compared, so both the order and the absence of extra pointers are checked.
  for (const Case& c : cases)
    EXPECT_EQ(adapter().text_pointers(ctx(c.body)), c.pointers) << c.body;
}

// role_at reads the index segment after the first path segment of the pointer and looks up that
// entry in the body. It resolves a role from the entry's "role" or "type".
TEST(OpenAiAdapter, RoleAt) {
  struct Case {
    const char* body;
    const char* pointer;
    Role role;
  };
  // Seven Chat entries: four string roles, a numeric role, an empty object and a bare string.
  // Index 7 is therefore out of range.
  const char* chat = R"({"messages":[{"role":"developer","content":"d"},{"role":"user"},
                                     {"role":"assistant"},{"role":"tool"},{"role":5},{}, "x"]})";
  // Responses items mix a role-only item, a function call that also carries a user role, a typed
  // message without a role, a bare string, a tool output, an assistant item and a numeric role.
  const char* responses = R"({"input":[{"role":"system","content":"s"},
                                       {"type":"function_call","role":"user","arguments":"a"},
                                       {"type":"message","content":"x"},
                                       "x",
                                       {"type":"function_call_output","output":"o"},
                                       {"role":"assistant","content":"a"},
                                       {"role":3,"content":"n"}]})";
  // Chat maps "developer" to System, and a numeric or missing role to None. The index "01" still
  // reaches entry 1. In the Responses shape the type decides first: a function_call is Tool even
  // with role "user". Items without a usable role default to User, and that includes the bare
  // string and the numeric role 3, whereas the Chat numeric role 5 gives None. Top-level members,
  // out-of-range indexes and a string "input" give None.
  const Case cases[] = {
      {chat, "/messages/0/content", Role::System},
      {chat, "/messages/1/content", Role::User},
      {chat, "/messages/2/content/0/text", Role::Assistant},
      {chat, "/messages/3/content", Role::Tool},
      {chat, "/messages/4/content", Role::None},
      {chat, "/messages/5/content", Role::None},
      {chat, "/messages/6", Role::None},
      {chat, "/messages/7/content", Role::None},
      {chat, "/messages/01/content", Role::User},
      {chat, "/input/2/content", Role::Assistant},  // the index is read from any entry prefix
      {chat, "/system", Role::None},
      {responses, "/instructions", Role::None},
      {responses, "/input", Role::None},
      {responses, "/input/0/content", Role::System},
      {responses, "/input/1/arguments", Role::Tool},
      {responses, "/input/2/content", Role::User},
      {responses, "/input/3", Role::User},
      {responses, "/input/4/output", Role::Tool},
      {responses, "/input/5/content", Role::Assistant},
      {responses, "/input/6/content", Role::User},
      {responses, "/input/7/content", Role::None},
      {R"({"input":[{"type":"message","content":"x"},{"content":"y"}]})", "/input/2/content",
       Role::None},
      {R"({"input":"text"})", "/input/0", Role::None},
      // The entry is looked up by pointer, so an object keyed by the index answers as well.
      {R"({"messages":{"2":{"role":"assistant"}}})", "/messages/02/content", Role::Assistant},
      {R"({"input":{"1":{"type":"function_call"}}})", "/input/1/arguments", Role::Tool},
  };
  // Both sides are compared as ints, and the failure message names the body and the pointer.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(adapter().role_at(ctx(c.body), c.pointer)), static_cast<int>(c.role))
        << c.body << " @ " << c.pointer;
}

// Every form an output limit takes: what get reports, and the body after set(512). A limit the
// request already carries, readable or not, is never overwritten nor joined by a second one.
TEST(OpenAiAdapter, OutputLimits) {
  // Each row gives the body, the value get_max_output_tokens must report, and the body expected
  // after set(512). Chat reads "max_tokens" before "max_completion_tokens", so 10 beats 20. A null
  // or string "max_tokens" falls through to 300. Only plain non-negative integers that fit in 64
  // bits are read: 1024.0, 1e3, -5 and 2^64 give nullopt, while 2^64-1 is accepted. A present Chat
  // member of any value blocks the write. The Responses shape ignores "max_tokens" both for
  // reading and for blocking.
  const testing::LimitCase cases[] = {
      {R"({"messages":[]})", std::nullopt, R"({"messages":[],"max_completion_tokens":512})"},
      {R"({})", std::nullopt, R"({"max_completion_tokens":512})"},
      {R"({"max_tokens":1024,"messages":[]})", 1024, nullptr},
      {R"({"max_completion_tokens":2048,"messages":[]})", 2048, nullptr},
      {R"({"max_tokens":null,"messages":[]})", std::nullopt, nullptr},
      {R"({"max_tokens":null,"max_completion_tokens":300})", 300, nullptr},
      {R"({"max_tokens":"100","max_completion_tokens":300})", 300, nullptr},
      {R"({"max_tokens":1024.0})", std::nullopt, nullptr},
      {R"({"max_tokens":1e3})", std::nullopt, nullptr},
      {R"({"max_tokens":-5})", std::nullopt, nullptr},
      {R"({"max_completion_tokens":18446744073709551616})", std::nullopt, nullptr},
      {R"({"max_completion_tokens":18446744073709551615})", 18446744073709551615ull, nullptr},
      {R"({"max_tokens":10,"max_completion_tokens":20})", 10, nullptr},
      // Responses: only "max_output_tokens" is its limit.
      {R"({"input":"x"})", std::nullopt, R"({"input":"x","max_output_tokens":512})"},
      {R"({"input":"x","max_output_tokens":64})", 64, nullptr},
      {R"({"input":"x","max_output_tokens":null})", std::nullopt, nullptr},
      {R"({"input":"x","max_tokens":64})", std::nullopt,
       R"({"input":"x","max_tokens":64,"max_output_tokens":512})"},
      {R"([])", std::nullopt, nullptr},
      {R"(null)", std::nullopt, nullptr},
  };
  // The shared helper runs get and set(512) on each row and checks both results.
  testing::expect_output_limits(adapter(), cases);
}

// The largest 64-bit value must round-trip and appear as its exact twenty digits. An exponent form
// would not be read back, as the 1e3 row of OutputLimits shows.
TEST(OpenAiAdapter, SetMaxOutputTokensWritesPlainDigits) {
  StageContext context = ctx(R"({"messages":[]})");
  adapter().set_max_output_tokens(context, 18446744073709551615ull);
  EXPECT_EQ(adapter().get_max_output_tokens(context), 18446744073709551615ull);
  EXPECT_EQ(compact(context), R"({"messages":[],"max_completion_tokens":18446744073709551615})");
}

// For Chat, a string "stop" becomes a list with the new sequence appended. A null "stop" is
// replaced by a one-element list, and a missing one is added at the end. Responses bodies are left
// alone even when they carry a "stop" string, and so are non-object bodies.
TEST(OpenAiAdapter, AddStopSequence) {
  const EditCase cases[] = {
      {R"({"messages":[],"stop":"END"})", R"({"messages":[],"stop":["END","##"]})"},
      {R"({"stop":["a"],"messages":[]})", R"({"stop":["a","##"],"messages":[]})"},
      {R"({"stop":null,"messages":[]})", R"({"stop":["##"],"messages":[]})"},
      {R"({"messages":[]})", R"({"messages":[],"stop":["##"]})"},
      {R"({"input":"x"})", nullptr},
      {R"({"input":"x","stop":"END"})", nullptr},
      {R"([])", nullptr},
  };
  // The lambda is the edit that the helper applies to each case body.
  testing::expect_edits(Provider::OpenAi, cases,
                        [](StageContext& c) { adapter().add_stop_sequence(c, "##"); });
}

// For Chat, only messages[0] is inspected. If it is a system message, the text goes after "\n" in
// string content, even empty content, which gives "\nNEW". It is added as a new text part in a
// part list. It replaces null content or fills in missing content. Otherwise a new system message
// is inserted at the front. In the Responses shape an empty or non-string "instructions" is
// replaced outright, so no leading newline appears there. A null or missing "messages" is not
// created.
TEST(OpenAiAdapter, AppendSystem) {
  const EditCase cases[] = {
      {R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"q"}]})",
       R"({"messages":[{"role":"system","content":"Be brief.\nNEW"},{"role":"user","content":"q"}]})"},
      {R"({"messages":[{"role":"system","content":""}]})",
       R"({"messages":[{"role":"system","content":"\nNEW"}]})"},
      {R"({"messages":[{"role":"system","content":[{"type":"text","text":"a"}]}]})",
       R"({"messages":[{"role":"system","content":[{"type":"text","text":"a"},
                                                    {"type":"text","text":"NEW"}]}]})"},
      {R"({"messages":[{"role":"system","content":null,"name":"n"}]})",
       R"({"messages":[{"role":"system","content":"NEW","name":"n"}]})"},
      {R"({"messages":[{"role":"system","name":"n"}]})",
       R"({"messages":[{"role":"system","name":"n","content":"NEW"}]})"},
      // A developer message is not the system message: a new one goes first.
      {R"({"messages":[{"role":"developer","content":"d"}]})",
       R"({"messages":[{"role":"system","content":"NEW"},{"role":"developer","content":"d"}]})"},
      // Only the first message is looked at.
      {R"({"messages":[{"role":"user","content":"u"},{"role":"system","content":"s"}]})",
       R"({"messages":[{"role":"system","content":"NEW"},{"role":"user","content":"u"},
                       {"role":"system","content":"s"}]})"},
      {R"({"messages":["x"]})", R"({"messages":[{"role":"system","content":"NEW"},"x"]})"},
      {R"({"messages":[]})", R"({"messages":[{"role":"system","content":"NEW"}]})"},
      {R"({"messages":null})", nullptr},
      {R"({})", nullptr},
      // Responses: instructions.
      {R"({"input":"x","instructions":"I"})", R"({"input":"x","instructions":"I\nNEW"})"},
      {R"({"instructions":"","input":"x"})", R"({"instructions":"NEW","input":"x"})"},
      {R"({"instructions":5,"input":"x"})", R"({"instructions":"NEW","input":"x"})"},
      {R"({"input":"x"})", R"({"input":"x","instructions":"NEW"})"},
      {R"([])", nullptr},
  };
  // The same text "NEW" is appended in every case, so each expected body shows exactly where it
  // went.
  testing::expect_edits(Provider::OpenAi, cases,
                        [](StageContext& c) { adapter().append_system(c, "NEW"); });
}

// For Chat, the whole "response_format" is replaced in place, so key order is kept and "n" stays
// after it. For Responses the schema fields sit flat inside "text.format". A "text" object keeps
// its other members, while a non-object "text" is replaced by a new object.
TEST(OpenAiAdapter, ForceJsonOutput) {
  const EditCase cases[] = {
      {R"({"messages":[],"response_format":{"type":"text"},"n":1})",
       R"({"messages":[],"response_format":{"type":"json_schema","json_schema":{
             "name":"answer","schema":{"type":"object"},"strict":true}},"n":1})"},
      {R"({"messages":[]})",
       R"({"messages":[],"response_format":{"type":"json_schema","json_schema":{
             "name":"answer","schema":{"type":"object"},"strict":true}}})"},
      {R"({"input":"x"})",
       R"({"input":"x","text":{"format":{"type":"json_schema","name":"answer",
             "schema":{"type":"object"},"strict":true}}})"},
      // The other settings of "text" stay; only its format is replaced.
      {R"({"text":{"format":{"type":"text"},"verbosity":"low"},"input":"x"})",
       R"({"text":{"format":{"type":"json_schema","name":"answer",
             "schema":{"type":"object"},"strict":true},"verbosity":"low"},"input":"x"})"},
      {R"({"text":{"verbosity":"low"},"input":"x"})",
       R"({"text":{"verbosity":"low","format":{"type":"json_schema","name":"answer",
             "schema":{"type":"object"},"strict":true}},"input":"x"})"},
      {R"({"text":"plain","input":"x"})",
       R"({"text":{"format":{"type":"json_schema","name":"answer",
             "schema":{"type":"object"},"strict":true}},"input":"x"})"},
      {R"([])", nullptr},
  };
  // parse_json builds the schema value that both shapes embed under "schema".
  testing::expect_edits(Provider::OpenAi, cases, [](StageContext& c) {
    adapter().force_json_output(c, "answer", parse_json(R"({"type":"object"})"));
  });
}

// set_cache_key adds "prompt_cache_key" to either shape only when the member is absent. An
// existing key, even a null one, is kept.
TEST(OpenAiAdapter, CacheKeyAndBreakpoints) {
  const EditCase key_cases[] = {
      {R"({"messages":[]})", R"({"messages":[],"prompt_cache_key":"k1"})"},
      {R"({"input":"x"})", R"({"input":"x","prompt_cache_key":"k1"})"},
      {R"({"prompt_cache_key":null,"messages":[]})", nullptr},
      {R"({"prompt_cache_key":"mine"})", nullptr},
      {R"([])", nullptr},
  };
  testing::expect_edits(Provider::OpenAi, key_cases,
                        [](StageContext& c) { adapter().set_cache_key(c, "k1"); });
  // With tools and a system message present, a request for four breakpoints still leaves a Chat
  // body unchanged.
  const EditCase breakpoint_cases[] = {
      {R"({"tools":[{"type":"function","function":{"name":"f"}}],
           "messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}]})",
       nullptr},
  };
  testing::expect_edits(Provider::OpenAi, breakpoint_cases,
                        [](StageContext& c) { adapter().add_cache_breakpoints(c, 4); });
}

// The six tools cover a wrapped function, a flat tool, a non-object "function" beside flat fields,
// a non-string name and null description, a bare string, and a non-function type.
const char* kTools = R"({"messages":[],"tools":[
    {"type":"function","function":{"name":"read","description":"Read a file."}},
    {"type":"function","name":"flat","description":"Flat tool."},
    {"type":"function","function":"not an object","name":"outer","description":"outer d"},
    {"type":"function","function":{"name":7,"description":null}},
    "bare",
    {"type":"web_search"}]})";

// list_tools yields one entry per array element, so the six tools give six entries. Fields that
// are not strings come back as empty strings. The third tool gives empty strings despite its flat
// "outer" fields, because a non-object "function" member is not bypassed. A non-array "tools" or a
// non-object body gives an empty list.
TEST(OpenAiAdapter, ListTools) {
  const std::vector<ToolInfo> want = {
      {"read", "Read a file."}, {"flat", "Flat tool."}, {"", ""}, {"", ""}, {"", ""}, {"", ""},
  };
  EXPECT_EQ(adapter().list_tools(ctx(kTools)), want);
  EXPECT_TRUE(adapter().list_tools(ctx(R"({"tools":{"name":"x"}})")).empty());
  EXPECT_TRUE(adapter().list_tools(ctx(R"([])")).empty());
}

// The mask is applied by array position, and positions past its end are kept. Dropping 0 and 2
// from the six tools leaves positions 1, 3, 4 and 5: four entries, with "bare" now at index 2.
TEST(OpenAiAdapter, RetainToolsByListPosition) {
  StageContext context = ctx(kTools);
  adapter().retain_tools(context, {false, true, false, true});
  std::vector<ToolInfo> names;
  // Copies each listed tool so the retained list can be compared with the expected vector.
  for (const ToolInfo& t : adapter().list_tools(context))
    names.push_back(t);
  const std::vector<ToolInfo> want = {{"flat", "Flat tool."}, {"", ""}, {"", ""}, {"", ""}};
  EXPECT_EQ(names, want);
  EXPECT_EQ(context.body.get("tools")->as_array().size(), 4u);
  EXPECT_EQ(compact(context.body.get("tools")->as_array()[2]), R"("bare")");

  // An empty mask covers no position, so every tool stays and the body matches the original.
  StageContext unchanged = ctx(kTools);
  adapter().retain_tools(unchanged, {});
  EXPECT_EQ(compact(unchanged), normalized(kTools));
}

TEST(OpenAiAdapter, TrimToolDescriptions) {
  const std::string long_text =
      "Reads a file from the workspace and returns its content. The path is relative to the "
      "project root. Large files are cut after one megabyte. Binary files are refused. Use "
      "this tool before editing any file so that the edit applies to current content.";
  // The expected text comes from shorten_text itself with the same budget of 60. The adapter is
  // therefore checked for where it trims, not how.
  std::string shortened = long_text;
  provider::shorten_text(shortened, 60);
  // Guards the test's premise: if the sample fit in 60 characters, every trimmed and untrimmed
  // expectation would coincide.
  ASSERT_NE(shortened, long_text);

  json::Object wrapped_fn;
  wrapped_fn.set("name", json::Value("read"));
  wrapped_fn.set("description", json::Value(long_text));
  json::Object wrapped;
  wrapped.set("type", json::Value("function"));
  wrapped.set("function", json::Value(wrapped_fn));
  json::Object flat;
  flat.set("type", json::Value("function"));
  flat.set("description", json::Value(long_text));
  // The function object decides: without a description of its own nothing is trimmed.
  json::Object no_desc_fn;
  no_desc_fn.set("name", json::Value("f"));
  json::Object no_desc;
  no_desc.set("function", json::Value(no_desc_fn));
  no_desc.set("description", json::Value(long_text));
  // A function member that is not an object: the tool's own description.
  json::Object odd;
  odd.set("function", json::Value::number(5));
  odd.set("description", json::Value(long_text));
  json::Object numeric;
  numeric.set("description", json::Value::number(5));
  json::Array tools{json::Value(wrapped), json::Value(flat),    json::Value(no_desc),
                    json::Value(odd),     json::Value(numeric), json::Value("bare")};

  // The body is assembled through the json API, with the long description set on each tool as a
  // plain value.
  StageContext context;
  context.body = json::Value(json::Object{});
  context.body.as_object().set("tools", json::Value(tools));
  adapter().trim_tool_descriptions(context, 60);
  const json::Array& out = context.body.get("tools")->as_array();
  // A wrapped tool is trimmed inside "function", a flat tool at its top level. A function object
  // without its own description blocks trimming, and none is added to it. A non-object "function"
  // falls back to the tool's description, unlike list_tools. Non-string descriptions and bare
  // entries are left as they were.
  EXPECT_EQ(out[0].get("function")->get("description")->as_string(), shortened);
  EXPECT_EQ(out[1].get("description")->as_string(), shortened);
  EXPECT_EQ(out[2].get("description")->as_string(), long_text);
  EXPECT_EQ(out[2].get("function")->get("description"), nullptr);
  EXPECT_EQ(out[3].get("description")->as_string(), shortened);
  EXPECT_EQ(compact(out[4]), R"({"description":5})");
  EXPECT_EQ(compact(out[5]), R"("bare")");
}

// In a Chat response, the first choice's string content is returned, even when empty. With null
// content, the first tool call's "function" is returned as compact JSON, and a number keeps its
// literal text "1.50". A Responses result joins the output_text parts of message items in order,
// skipping reasoning items and refusal parts, so A+B+C gives "ABC". When that text is empty, the
// first function_call item is returned whole, and "g" is ignored. Other forms give nullopt.
TEST(OpenAiAdapter, ResponseText) {
  struct Case {
    const char* response;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"Hello"}}]})", "Hello"},
      {R"({"choices":[{"message":{"content":""}}]})", ""},
      {R"({"choices":[{"message":{"content":null,
           "tool_calls":[{"function":{"name":"f","arguments":"{}"}}]}}]})",
       R"({"name":"f","arguments":"{}"})"},
      {R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":1.50}]}}]})", "1.50"},
      {R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
      {R"({"output":[{"type":"reasoning","content":[{"type":"output_text","text":"no"}]},
                     {"type":"message","content":[{"type":"output_text","text":"A"},
                                                  {"type":"refusal","text":"R"},
                                                  {"type":"output_text","text":"B"}]},
                     {"type":"message","content":[{"type":"output_text","text":"C"}]}]})",
       "ABC"},
      {R"({"output":[{"type":"message","content":[{"type":"output_text","text":""}]},
                     {"type":"function_call","name":"f","arguments":"{\"a\":1}"},
                     {"type":"function_call","name":"g"}]})",
       R"({"type":"function_call","name":"f","arguments":"{\"a\":1}"})"},
      {R"({"output":[{"type":"message","content":"x"}]})", std::nullopt},
      {R"({"output":{}})", std::nullopt},
      {R"([])", std::nullopt},
      {R"("text")", std::nullopt},
  };
  // The response text is parsed directly with no StageContext, since this reads a provider reply
  // rather than a request.
  for (const Case& c : cases)
    EXPECT_EQ(adapter().response_text(parse_json(c.response)), c.text) << c.response;
}

// In Chat messages, "detail" is set inside object image_url values of image_url parts, overwriting
// "high". On input_image parts it is set on the part itself. String image_url values, text-typed
// parts and string content are skipped. In Responses it is set on input_image parts of message
// content and of function_call_output lists, overwriting "auto". A Chat-shaped body never touches
// its "input".
TEST(OpenAiAdapter, SetImageDetail) {
  const EditCase cases[] = {
      {R"({"messages":[{"role":"user","content":[
            {"type":"image_url","image_url":{"url":"https://x/a.png"}},
            {"type":"image_url","image_url":{"url":"u","detail":"high"}},
            {"type":"image_url","image_url":"https://x/b.png"},
            {"type":"text","text":"t","image_url":{"url":"u"}},
            {"type":"input_image","image_url":"u"}]},
           {"role":"user","content":"no parts"}]})",
       R"({"messages":[{"role":"user","content":[
            {"type":"image_url","image_url":{"url":"https://x/a.png","detail":"low"}},
            {"type":"image_url","image_url":{"url":"u","detail":"low"}},
            {"type":"image_url","image_url":"https://x/b.png"},
            {"type":"text","text":"t","image_url":{"url":"u"}},
            {"type":"input_image","image_url":"u","detail":"low"}]},
           {"role":"user","content":"no parts"}]})"},
      // Responses: message parts and the image parts of a tool output list.
      {R"({"input":[{"role":"user","content":[{"type":"input_image","image_url":"u",
                                               "detail":"auto"}]},
                    {"type":"function_call_output","call_id":"c","output":[
                        {"type":"input_text","text":"t"},
                        {"type":"input_image","image_url":"v"}]}]})",
       R"({"input":[{"role":"user","content":[{"type":"input_image","image_url":"u",
                                               "detail":"low"}]},
                    {"type":"function_call_output","call_id":"c","output":[
                        {"type":"input_text","text":"t"},
                        {"type":"input_image","image_url":"v","detail":"low"}]}]})"},
      // Chat walks "messages" only.
      {R"({"messages":[],"input":[{"content":[{"type":"input_image","image_url":"u"}]}]})",
       nullptr},
      {R"({"input":"x"})", nullptr},
      {R"([])", nullptr},
  };
  // Every case sets the detail to "low", so each changed part shows "low" in the expected body.
  testing::expect_edits(Provider::OpenAi, cases,
                        [](StageContext& c) { adapter().set_image_detail(c, "low"); });
}

// Generated base64 test images, built once. The shrunk copies use the OpenAI limits and fall back
// to an empty string when shrink_image reports no change. ImageFixturesNeedShrinking asserts that
// this fallback was not taken.
struct Images {
  std::string big = testing::noise_png_base64(3200, 64);
  std::string small = testing::noise_png_base64(16, 16);
  std::string jpeg = testing::noise_jpeg_base64(3000, 40);
  std::string big_shrunk;
  std::string jpeg_shrunk;

  Images() {
    big_shrunk = media::shrink_image(big, media::OPENAI_IMAGE_LIMITS).value_or("");
    jpeg_shrunk = media::shrink_image(jpeg, media::OPENAI_IMAGE_LIMITS).value_or("");
  }

  // Substitutes each named placeholder in a JSON template with the matching base64 text, so
  // expected bodies can be written compactly.
  std::string fill(std::string text) const {
    text = testing::fill(std::move(text), "big", big);
    text = testing::fill(std::move(text), "small", small);
    text = testing::fill(std::move(text), "jpeg", jpeg);
    text = testing::fill(std::move(text), "big_shrunk", big_shrunk);
    return testing::fill(std::move(text), "jpeg_shrunk", jpeg_shrunk);
  }
};

// The function-local static generates and shrinks the images on first use only, and all image
// tests share the result.
const Images& images() {
  static const Images kImages;
  return kImages;
}

// Checks the fixtures' preconditions: both shrunk copies exist, the big one really gets smaller,
// and the small image needs no shrinking. The Anthropic and Google profiles give different output,
// so a body shrunk with the wrong profile would not match.
TEST(OpenAiAdapter, ImageFixturesNeedShrinking) {
  const Images& im = images();
  ASSERT_FALSE(im.big_shrunk.empty());
  ASSERT_FALSE(im.jpeg_shrunk.empty());
  EXPECT_LT(im.big_shrunk.size(), im.big.size());
  // The other profiles give other results, so the profile used is seen in the output.
  EXPECT_NE(media::shrink_image(im.big, media::ANTHROPIC_IMAGE_LIMITS), im.big_shrunk);
  EXPECT_NE(media::shrink_image(im.big, media::GOOGLE_IMAGE_LIMITS), im.big_shrunk);
  EXPECT_EQ(media::shrink_image(im.small, media::OPENAI_IMAGE_LIMITS), std::nullopt);
}

// Only a "data:" URL whose header ends in the lowercase ";base64," marker is shrunk, and the
// header is copied verbatim, empty media type included. Uppercase BASE64, a missing ";base64" or
// comma, an image small enough, undecodable data and an empty payload all give nullopt.
TEST(OpenAiAdapter, ShrinkDataUrl) {
  const Images& im = images();
  struct Case {
    std::string url;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"data:image/png;base64," + im.big, "data:image/png;base64," + im.big_shrunk},
      {"data:image/jpeg;base64," + im.jpeg, "data:image/jpeg;base64," + im.jpeg_shrunk},
      // The header is kept as it is, media type included.
      {"data:application/octet-stream;base64," + im.big,
       "data:application/octet-stream;base64," + im.big_shrunk},
      {"data:;base64," + im.big, "data:;base64," + im.big_shrunk},
      {"data:image/png;BASE64," + im.big, std::nullopt},
      {"data:image/png," + im.big, std::nullopt},
      {"data:image/png;base64" + im.big, std::nullopt},
      {"data:image/png;base64," + im.small, std::nullopt},
      {"data:image/png;base64,not base64!", std::nullopt},
      {"data:image/png;base64,", std::nullopt},
  };
  // Only the first 40 characters reach the failure message, which keeps the long base64 payload
  // out of it.
  for (const Case& c : cases)
    EXPECT_EQ(OpenAiAdapter::shrink_data_url(c.url), c.result) << c.url.substr(0, 40);
}

// In Chat messages, a data URL inside an object image_url is shrunk whatever the part type
// ("custom" included) and in any role (tool included), keeping "detail". A remote URL, a small
// image, an uppercase marker, a string image_url and plain string content stay unchanged.
TEST(OpenAiAdapter, ShrinkImagesInChatMessages) {
  const Images& im = images();
  const std::string body = im.fill(R"({"messages":[
      {"role":"system","content":"s"},
      {"role":"user","content":[
          {"type":"text","text":"look"},
          {"type":"image_url","image_url":{"url":"data:image/png;base64,{big}","detail":"high"}},
          {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,{jpeg}"}},
          {"type":"image_url","image_url":{"url":"https://example.com/a.png"}},
          {"type":"image_url","image_url":{"url":"data:image/png;base64,{small}"}},
          {"type":"image_url","image_url":{"url":"data:image/png;BASE64,{big}"}},
          {"type":"image_url","image_url":"data:image/png;base64,{big}"},
          {"type":"custom","image_url":{"url":"data:image/png;base64,{big}"}}]},
      {"role":"tool","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,{big}"}}]},
      {"role":"user","content":"data:image/png;base64,{big}"}]})");
  const std::string want = im.fill(R"({"messages":[
      {"role":"system","content":"s"},
      {"role":"user","content":[
          {"type":"text","text":"look"},
          {"type":"image_url","image_url":{"url":"data:image/png;base64,{big_shrunk}","detail":"high"}},
          {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,{jpeg_shrunk}"}},
          {"type":"image_url","image_url":{"url":"https://example.com/a.png"}},
          {"type":"image_url","image_url":{"url":"data:image/png;base64,{small}"}},
          {"type":"image_url","image_url":{"url":"data:image/png;BASE64,{big}"}},
          {"type":"image_url","image_url":"data:image/png;base64,{big}"},
          {"type":"custom","image_url":{"url":"data:image/png;base64,{big_shrunk}"}}]},
      {"role":"tool","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,{big_shrunk}"}}]},
      {"role":"user","content":"data:image/png;base64,{big}"}]})");
  StageContext context = ctx(body);
  adapter().shrink_images(context);
  EXPECT_EQ(compact(context), normalized(want));
}

// In Responses input, input_image parts are shrunk whether image_url is a string or an object with
// "url". This holds in message content and in function_call_output lists alike. Instructions,
// input_file data, a string tool output, a remote URL and a file_id reference are kept.
TEST(OpenAiAdapter, ShrinkImagesInResponsesInput) {
  const Images& im = images();
  const std::string body = im.fill(R"({"instructions":"data:image/png;base64,{big}","input":[
      {"role":"user","content":[
          {"type":"input_text","text":"look"},
          {"type":"input_image","image_url":"data:image/png;base64,{big}","detail":"auto"},
          {"type":"input_image","image_url":{"url":"data:image/png;base64,{big}"}},
          {"type":"input_image","image_url":"https://example.com/b.png"},
          {"type":"input_image","file_id":"file-1"},
          {"type":"input_file","file_data":"data:image/png;base64,{big}"}]},
      {"type":"function_call","call_id":"c","arguments":"{}"},
      {"type":"function_call_output","call_id":"c","output":[
          {"type":"input_text","text":"screenshot"},
          {"type":"input_image","image_url":"data:image/png;base64,{big}"}]},
      {"type":"function_call_output","call_id":"d","output":"data:image/png;base64,{big}"}]})");
  const std::string want = im.fill(R"({"instructions":"data:image/png;base64,{big}","input":[
      {"role":"user","content":[
          {"type":"input_text","text":"look"},
          {"type":"input_image","image_url":"data:image/png;base64,{big_shrunk}","detail":"auto"},
          {"type":"input_image","image_url":{"url":"data:image/png;base64,{big_shrunk}"}},
          {"type":"input_image","image_url":"https://example.com/b.png"},
          {"type":"input_image","file_id":"file-1"},
          {"type":"input_file","file_data":"data:image/png;base64,{big}"}]},
      {"type":"function_call","call_id":"c","arguments":"{}"},
      {"type":"function_call_output","call_id":"c","output":[
          {"type":"input_text","text":"screenshot"},
          {"type":"input_image","image_url":"data:image/png;base64,{big_shrunk}"}]},
      {"type":"function_call_output","call_id":"d","output":"data:image/png;base64,{big}"}]})");
  StageContext context = ctx(body);
  adapter().shrink_images(context);
  EXPECT_EQ(compact(context), normalized(want));

  // The Chat shape walks "messages" only.
  const std::string both = im.fill(R"({"messages":[],"input":[{"role":"user","content":[
      {"type":"input_image","image_url":"data:image/png;base64,{big}"}]}]})");
  // A body with both members is Chat, so its empty "messages" is walked and the big image under
  // "input" keeps its size.
  StageContext chat = ctx(both);
  adapter().shrink_images(chat);
  EXPECT_EQ(compact(chat), normalized(both));
}

// The shared helper checks that a body that is not an object is left untouched. It is given a
// pointer that would address text if the array were an object.
TEST(OpenAiAdapter, NonObjectBodies) {
  testing::expect_non_object_bodies_untouched(adapter(), "[{\"messages\":[]}]",
                                              "/messages/0/content");
}

}  // namespace
}  // namespace quobrel
