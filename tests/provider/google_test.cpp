/*
 * Exercises the Google provider adapter against literal JSON request and response bodies. Each
 * test builds a StageContext from a body through ctx, runs one adapter operation, and compares
 * either the returned value or the compacted body with the expected one. The cases cover camelCase
 * and snake_case spellings of the same fields, members of the wrong JSON type where a list or
 * object is expected, and bodies that are not objects. The image test builds noise images at
 * runtime and takes its expected payloads from media::shrink_image under Google's limits, so it
 * checks where the adapter shrinks rather than how.
 */
#include "provider/google.h"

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

// Dereferences the registry lookup without a check, so every test relies on Google having an
// adapter registered; RegisteredForItsProvider checks that first.
const ProviderAdapter& adapter() {
  return *adapter_for(Provider::Google);
}

// Every test that starts from JSON text goes through here, so each context carries the Google
// provider tag.
StageContext ctx(std::string_view body) {
  return context_of(body, Provider::Google);
}

TEST(GoogleAdapter, RegisteredForItsProvider) {
  // Google must sit at index 2 of the registry table, and the table entry must be the same object
  // that adapter_for hands out.
  EXPECT_EQ(PROVIDER_ADAPTERS[2], &GOOGLE_ADAPTER);
  EXPECT_EQ(adapter().kind(), Provider::Google);
}

// Each row pairs a body with the JSON Pointers the adapter must report, in document order. Keys
// are escaped by the JSON Pointer rules, so "a/b" appears as a~1b and "~" as ~0.
TEST(GoogleAdapter, TextPointers) {
  struct Case {
    const char* body;
    Pointers pointers;
  };
  // In the fourth case only part 3 of contents entry 1 yields a pointer: part 0 is inline data,
  // part 1 has numeric text and part 2 is a bare string. Entry 2 has parts as an object, entry 3
  // is a bare string, and entry 4 lacks a role but is still listed. A functionCall whose args is a
  // plain string is reported as the args pointer itself.
  const Case cases[] = {
      {R"({"system_instruction":{"parts":[{"text":"s"}]},
           "contents":[{"role":"user","parts":[{"text":"a"},
               {"functionCall":{"name":"f","args":{"q":"x","n":1}}}]}]})",
       {"/system_instruction/parts/0/text", "/contents/0/parts/0/text",
        "/contents/0/parts/1/functionCall/args/q"}},
      // Both spellings: only "systemInstruction" counts, even when it holds no parts.
      {R"({"system_instruction":{"parts":[{"text":"snake"}]},
           "systemInstruction":{"parts":[{"text":"camel"},{"inlineData":{}},{"text":3}]}})",
       {"/systemInstruction/parts/0/text"}},
      {R"({"systemInstruction":null,"system_instruction":{"parts":[{"text":"snake"}]}})", {}},
      {R"({"systemInstruction":"bare string"})", {}},
      // A part's text, then its function response, then its call arguments; names escaped.
      {R"({"contents":[
            {"role":"model","parts":[{"text":"t","functionResponse":{"name":"r",
                                        "response":{"a/b":"x","list":["y",2,{"~":"z"}]}},
                                      "functionCall":{"args":"whole"}}]},
            {"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"AAAA"}},
                                    {"text":5},"bare",{"functionResponse":{"response":"r"}}]},
            {"role":"user","parts":{"text":"not a list"}},
            "bare",
            {"parts":[{"text":"no role"}]}]})",
       {"/contents/0/parts/0/text", "/contents/0/parts/0/functionResponse/response/a~1b",
        "/contents/0/parts/0/functionResponse/response/list/0",
        "/contents/0/parts/0/functionResponse/response/list/2/~0",
        "/contents/0/parts/0/functionCall/args", "/contents/1/parts/3/functionResponse/response",
        "/contents/4/parts/0/text"}},
      {R"({"contents":{"parts":[]}})", {}},
  };
  // Streaming the body into the assertion names the failing case in the test output.
  for (const Case& c : cases)
    EXPECT_EQ(adapter().text_pointers(ctx(c.body)), c.pointers) << c.body;
}

// Roles come from the contents entry the pointer indexes: "user" maps to User, "model" to
// Assistant and "function" to Tool. The system instruction, a missing or non-string role, and an
// index past the five entries all give None.
TEST(GoogleAdapter, RoleAt) {
  // Entries 0 and 3 have empty parts lists, yet pointers into them still get User and Tool, so the
  // role lookup does not need the pointer to resolve. The last case names a "/messages" path and
  // still expects Assistant, the role of contents entry 1.
  const StageContext context = ctx(R"({"systemInstruction":{"parts":[{"text":"s"}]},
      "contents":[{"role":"user","parts":[]},{"role":"model","parts":[{"text":"m"}]},
                  {"parts":[{"text":"no role"}]},{"role":"function","parts":[]},
                  {"role":7}]})");
  struct Case {
    const char* pointer;
    Role role;
  };
  const Case cases[] = {
      {"/systemInstruction/parts/0/text", Role::None},
      {"/contents/0/parts/0/text", Role::User},
      {"/contents/1/parts/0/text", Role::Assistant},
      {"/contents/2/parts/0/text", Role::None},
      {"/contents/3/parts/0/functionResponse/response/x", Role::Tool},
      {"/contents/4/parts/0/text", Role::None},
      {"/contents/5/parts/0/text", Role::None},
      {"/messages/1/content", Role::Assistant},
  };
  // Both sides are cast to int so a failure prints the two roles as numbers.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(adapter().role_at(context, c.pointer)), static_cast<int>(c.role))
        << c.pointer;
}

// Every form a limit takes in either config and spelling: what get reports, and the body after
// set(512). A limit already present, readable or not, is never overwritten nor duplicated.
TEST(GoogleAdapter, OutputLimits) {
  // Each row holds an input body, what get reports, and the body after set(512); nullptr marks a
  // body the set must leave unchanged. When both configs are present, a non-object snake_case
  // config blocks the write even though the camelCase config beside it is an empty object. A body
  // with no config gains a camelCase generationConfig. Within one config, the camelCase key is
  // read first, so 7 beats 9.
  const testing::LimitCase cases[] = {
      {R"({"contents":[]})", std::nullopt,
       R"({"contents":[],"generationConfig":{"maxOutputTokens":512}})"},
      {R"({"generation_config":{}})", std::nullopt,
       R"({"generation_config":{"maxOutputTokens":512}})"},
      {R"({"generationConfig":{"temperature":0.2}})", std::nullopt,
       R"({"generationConfig":{"temperature":0.2,"maxOutputTokens":512}})"},
      // Both configs: the snake_case one is written.
      {R"({"generationConfig":{},"generation_config":{"topK":3}})", std::nullopt,
       R"({"generationConfig":{},"generation_config":{"topK":3,"maxOutputTokens":512}})"},
      {R"({"generationConfig":{"maxOutputTokens":100}})", 100, nullptr},
      {R"({"generationConfig":{"max_output_tokens":101}})", 101, nullptr},
      {R"({"generation_config":{"maxOutputTokens":102}})", 102, nullptr},
      {R"({"generation_config":{"max_output_tokens":256}})", 256, nullptr},
      // An unreadable limit hides no readable one behind it, and still is not overwritten.
      {R"({"generationConfig":{"maxOutputTokens":"256"},
           "generation_config":{"max_output_tokens":300}})",
       300, nullptr},
      {R"({"generationConfig":{"maxOutputTokens":"256"}})", std::nullopt, nullptr},
      {R"({"generationConfig":{"maxOutputTokens":null}})", std::nullopt, nullptr},
      {R"({"generation_config":{"max_output_tokens":2.5}})", std::nullopt, nullptr},
      {R"({"generationConfig":{"maxOutputTokens":7,"max_output_tokens":9}})", 7, nullptr},
      // A config that is no object receives nothing.
      {R"({"generationConfig":"fast"})", std::nullopt, nullptr},
      {R"({"generation_config":null,"generationConfig":{}})", std::nullopt, nullptr},
      {R"([])", std::nullopt, nullptr},
  };
  testing::expect_output_limits(adapter(), cases);
}

// The sequence goes into a camelCase stopSequences key even inside a snake_case config. A string
// value there is replaced by a new list that holds only the added sequence, so "END" is dropped.
// An array config and a non-object body are left untouched.
TEST(GoogleAdapter, AddStopSequence) {
  const EditCase cases[] = {
      {R"({"generationConfig":{"stopSequences":"END"}})",
       R"({"generationConfig":{"stopSequences":["##"]}})"},
      {R"({"generationConfig":{"stopSequences":["a"],"topK":1}})",
       R"({"generationConfig":{"stopSequences":["a","##"],"topK":1}})"},
      {R"({"generation_config":{}})", R"({"generation_config":{"stopSequences":["##"]}})"},
      {R"({"contents":[]})", R"({"contents":[],"generationConfig":{"stopSequences":["##"]}})"},
      {R"({"generationConfig":[1]})", nullptr},
      {R"([])", nullptr},
  };
  // The lambda applies the same edit to the context built from each row's input.
  testing::expect_edits(Provider::Google, cases,
                        [](StageContext& c) { adapter().add_stop_sequence(c, "##"); });
}

// Every accepted form ends up as an object with a parts list: existing text comes first, then NEW,
// and sibling members such as role keep their place. An empty string instruction contributes no
// part, so only NEW remains. A null instruction is replaced in place, keeping "x" after it. A
// missing instruction is added under camelCase after the existing members.
TEST(GoogleAdapter, AppendSystem) {
  const EditCase cases[] = {
      {R"({"systemInstruction":{"parts":[{"text":"a"}]},"contents":[]})",
       R"({"systemInstruction":{"parts":[{"text":"a"},{"text":"NEW"}]},"contents":[]})"},
      {R"({"system_instruction":{"role":"system","parts":[]}})",
       R"({"system_instruction":{"role":"system","parts":[{"text":"NEW"}]}})"},
      // Both spellings: only "systemInstruction" is written.
      {R"({"system_instruction":{"parts":[{"text":"s"}]},"systemInstruction":{"parts":[]}})",
       R"({"system_instruction":{"parts":[{"text":"s"}]},
           "systemInstruction":{"parts":[{"text":"NEW"}]}})"},
      {R"({"contents":[]})", R"({"contents":[],"systemInstruction":{"parts":[{"text":"NEW"}]}})"},
      // A string instruction is kept as the first part.
      {R"({"systemInstruction":"Be brief.","contents":[]})",
       R"({"systemInstruction":{"parts":[{"text":"Be brief."},{"text":"NEW"}]},"contents":[]})"},
      {R"({"system_instruction":""})", R"({"system_instruction":{"parts":[{"text":"NEW"}]}})"},
      // Other stand-ins for a parts list are kept too; members beside them stay.
      {R"({"systemInstruction":{"role":"system","parts":{"text":"single"}}})",
       R"({"systemInstruction":{"role":"system","parts":[{"text":"single"},{"text":"NEW"}]}})"},
      {R"({"systemInstruction":{"parts":"text"}})",
       R"({"systemInstruction":{"parts":[{"text":"text"},{"text":"NEW"}]}})"},
      {R"({"systemInstruction":{"role":"system"}})",
       R"({"systemInstruction":{"role":"system","parts":[{"text":"NEW"}]}})"},
      {R"({"systemInstruction":[{"text":"listed"}]})",
       R"({"systemInstruction":{"parts":[{"text":"listed"},{"text":"NEW"}]}})"},
      {R"({"systemInstruction":null,"x":1})",
       R"({"systemInstruction":{"parts":[{"text":"NEW"}]},"x":1})"},
      {R"([])", nullptr},
  };
  testing::expect_edits(Provider::Google, cases,
                        [](StageContext& c) { adapter().append_system(c, "NEW"); });
}

// Checks that append_system and text_pointers agree on layout: the kept string becomes part 0 and
// the new text part 1, and both are reported.
TEST(GoogleAdapter, AppendedSystemTextIsListed) {
  StageContext context = ctx(R"({"systemInstruction":"Be brief.","contents":[]})");
  adapter().append_system(context, "NEW");
  EXPECT_EQ(adapter().text_pointers(context),
            (Pointers{"/systemInstruction/parts/0/text", "/systemInstruction/parts/1/text"}));
}

// The mime type and the given schema are written into the config, and the string argument does not
// appear in any expected body. An existing responseSchema of 1 is replaced in place before topK,
// while responseMimeType is appended after it. A numeric config and a non-object body stay as they
// are.
TEST(GoogleAdapter, ForceJsonOutput) {
  const EditCase cases[] = {
      {R"({"contents":[]})",
       R"({"contents":[],"generationConfig":{"responseMimeType":"application/json",
                                             "responseSchema":{"type":"OBJECT"}}})"},
      {R"({"generation_config":{"responseSchema":1,"topK":2}})",
       R"({"generation_config":{"responseSchema":{"type":"OBJECT"},"topK":2,
                                "responseMimeType":"application/json"}})"},
      {R"({"generationConfig":5})", nullptr},
      {R"([])", nullptr},
  };
  testing::expect_edits(Provider::Google, cases, [](StageContext& c) {
    adapter().force_json_output(c, "unused", parse_json(R"({"type":"OBJECT"})"));
  });
}

// Cache breakpoints, cache key and image detail must all leave the body unchanged once normalized.
TEST(GoogleAdapter, CacheAndDetailDoNothing) {
  const char* body = R"({"contents":[{"role":"user","parts":[{"text":"a"}]},
                                     {"role":"user","parts":[{"text":"b"}]}],
                         "tools":[{"functionDeclarations":[{"name":"f"}]}]})";
  StageContext context = ctx(body);
  adapter().add_cache_breakpoints(context, 4);
  adapter().set_cache_key(context, "k");
  adapter().set_image_detail(context, "low");
  EXPECT_EQ(compact(context), normalized(body));
}

// Mixes declaration lists with a non-function tool, a bare string, a declarations object, a
// declaration with a numeric name, and an empty list, so listing and retaining see the same
// awkward layout.
const char* kTools = R"({"tools":[
    {"functionDeclarations":[{"name":"a","description":"A."},{"name":"b"}]},
    {"googleSearch":{}},
    {"functionDeclarations":[{"name":"c","description":"C."},"bare",{"name":1}]},
    {"functionDeclarations":{"name":"not a list"}},
    "bare",
    {"functionDeclarations":[]}]})";

// Only entries inside declaration lists count, each in order; "bare" and {"name":1} give empty
// name and description. This flat order of five is the index space that retain_tools' mask uses.
TEST(GoogleAdapter, ListToolsByDeclaration) {
  const std::vector<ToolInfo> want = {
      {"a", "A."}, {"b", ""}, {"c", "C."}, {"", ""}, {"", ""},
  };
  EXPECT_EQ(adapter().list_tools(ctx(kTools)), want);
  EXPECT_TRUE(adapter().list_tools(ctx(R"({"tools":{}})")).empty());
  EXPECT_TRUE(adapter().list_tools(ctx(R"({"contents":[]})")).empty());
}

// The mask follows the flat declaration order from list_tools. In the third case,
// {true,true,false,true,false} keeps a and b, drops c, keeps "bare" and drops {"name":1}, leaving
// ["bare"]. In the first case, A and B are dropped and their emptied tool is removed, while
// codeExecution stays. A tools value that is not a list is left alone.
TEST(GoogleAdapter, RetainToolsByDeclaration) {
  struct Case {
    const char* body;
    std::vector<bool> keep;
    const char* after;
  };
  const Case cases[] = {
      {R"({"tools":[{"functionDeclarations":[{"name":"A"},{"name":"B"}]},{"codeExecution":{}},
                    {"functionDeclarations":[{"name":"C"}]}]})",
       {false, false, true},
       R"({"tools":[{"codeExecution":{}},{"functionDeclarations":[{"name":"C"}]}]})"},
      // Positions beyond the mask stay; an emptied or empty declaration list goes.
      {kTools,
       {true, false},
       R"({"tools":[
           {"functionDeclarations":[{"name":"a","description":"A."}]},
           {"googleSearch":{}},
           {"functionDeclarations":[{"name":"c","description":"C."},"bare",{"name":1}]},
           {"functionDeclarations":{"name":"not a list"}},
           "bare"]})"},
      {kTools,
       {true, true, false, true, false},
       R"({"tools":[
           {"functionDeclarations":[{"name":"a","description":"A."},{"name":"b"}]},
           {"googleSearch":{}},
           {"functionDeclarations":["bare"]},
           {"functionDeclarations":{"name":"not a list"}},
           "bare"]})"},
      {R"({"tools":[{"functionDeclarations":[]},{"functionDeclarations":[{"name":"x"}]}]})",
       {},
       R"({"tools":[{"functionDeclarations":[{"name":"x"}]}]})"},
      {R"({"tools":"x"})", {false}, R"({"tools":"x"})"},
  };
  for (const Case& c : cases) {
    StageContext context = ctx(c.body);
    adapter().retain_tools(context, c.keep);
    EXPECT_EQ(compact(context), normalized(c.after)) << c.body;
  }
}

// The expected text comes from provider::shorten_text with the same limit of 40, so the test
// follows that function's rule. The assertion guards that the text is long enough for trimming to
// show.
TEST(GoogleAdapter, TrimToolDescriptions) {
  const std::string long_text =
      "Searches the product catalogue by keyword. Results are ranked by relevance and stock. "
      "At most fifty results are returned per page. Use the page token to continue a search. "
      "Prices are in the shop's currency.";
  std::string shortened = long_text;
  provider::shorten_text(shortened, 40);
  ASSERT_NE(shortened, long_text);

  json::Object decl;
  decl.set("name", json::Value("search"));
  decl.set("description", json::Value(long_text));
  json::Object second;
  second.set("description", json::Value::number(1));
  json::Object tool;
  tool.set("functionDeclarations",
           json::Value(json::Array{json::Value(decl), json::Value(second)}));
  // A description outside a declaration list is not a declaration's.
  json::Object other;
  other.set("description", json::Value(long_text));
  json::Object body;
  body.set("tools", json::Value(json::Array{json::Value(tool), json::Value(other)}));
  // The context is assembled by hand, so the body is built from json values rather than parsed
  // text.
  StageContext context;
  context.provider = Provider::Google;
  context.body = json::Value(std::move(body));
  adapter().trim_tool_descriptions(context, 40);
  const json::Array& tools = context.body.get("tools")->as_array();
  const json::Array& decls = tools[0].get("functionDeclarations")->as_array();
  EXPECT_EQ(decls[0].get("description")->as_string(), shortened);
  // A numeric description is not a string and stays as it is.
  EXPECT_EQ(compact(decls[1]), R"({"description":1})");
  EXPECT_EQ(tools[1].get("description")->as_string(), long_text);
}

// Text is the concatenation of the string text parts of the first candidate only. Non-text parts
// are skipped, and later candidates are ignored. When the parts give nothing but empty or numeric
// text, the result is nullopt rather than an empty string.
TEST(GoogleAdapter, ResponseText) {
  struct Case {
    const char* response;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{}},
                                             {"text":"b"}]}}]})",
       "ab"},
      {R"({"candidates":[{"content":{"parts":[{"text":"first"}]}},
                         {"content":{"parts":[{"text":"second"}]}}]})",
       "first"},
      {R"({"candidates":[{"content":{"parts":[]}}]})", std::nullopt},
      {R"({"candidates":[{"content":{"parts":[{"text":""},{"text":7}]}}]})", std::nullopt},
      {R"({"candidates":[]})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adapter().response_text(parse_json(c.response)), c.text) << c.response;
}

TEST(GoogleAdapter, ShrinkInlineImages) {
  const std::string big = testing::noise_png_base64(4000, 48);
  const std::string jpeg = testing::noise_jpeg_base64(3600, 40);
  // At 2400 pixels wide, this image stays under Google's limits but not Anthropic's, as the
  // assertions below require.
  const std::string mid = testing::noise_png_base64(2400, 32);  // within Google's long side
  const std::string big_shrunk = media::shrink_image(big, media::GOOGLE_IMAGE_LIMITS).value_or("");
  const std::string jpeg_shrunk =
      media::shrink_image(jpeg, media::GOOGLE_IMAGE_LIMITS).value_or("");
  ASSERT_FALSE(big_shrunk.empty());
  ASSERT_FALSE(jpeg_shrunk.empty());
  // These assertions make Google's limits distinguishable from the other providers' limits. If the
  // adapter applied OpenAI's or Anthropic's limits, big or mid would come out differently and the
  // test would fail.
  ASSERT_NE(media::shrink_image(big, media::OPENAI_IMAGE_LIMITS), big_shrunk);
  ASSERT_NE(media::shrink_image(big, media::ANTHROPIC_IMAGE_LIMITS), big_shrunk);
  ASSERT_EQ(media::shrink_image(mid, media::GOOGLE_IMAGE_LIMITS), std::nullopt);
  ASSERT_NE(media::shrink_image(mid, media::ANTHROPIC_IMAGE_LIMITS), std::nullopt);
  // Each key includes its braces, so "{big}" cannot match inside "{big_shrunk}". Base64 text never
  // contains braces, so a substituted value cannot create a new placeholder.
  auto fill = [&](std::string text) {
    text = testing::fill(std::move(text), "big", big);
    text = testing::fill(std::move(text), "jpeg", jpeg);
    text = testing::fill(std::move(text), "mid", mid);
    text = testing::fill(std::move(text), "big_shrunk", big_shrunk);
    return testing::fill(std::move(text), "jpeg_shrunk", jpeg_shrunk);
  };
  // Only parts inside a contents list, or inside a functionResponse's nested parts, are shrunk;
  // the system instruction's image stays. A camelCase entry without data lets the snake_case data
  // be shrunk. A camelCase entry with numeric data leaves the snake_case data alone. The mid image
  // is within limits, fileData is untouched, and parts given as an object are skipped.
  const std::string body = fill(R"({"systemInstruction":{"parts":[{"inlineData":{"data":"{big}"}}]},
      "contents":[
        {"role":"user","parts":[
            {"text":"look"},
            {"inlineData":{"mimeType":"image/png","data":"{big}"}},
            {"inline_data":{"mime_type":"image/jpeg","data":"{jpeg}"}},
            {"inlineData":{"mimeType":"image/png","data":"{mid}"}},
            {"inlineData":{"mimeType":"image/png"},"inline_data":{"data":"{big}"}},
            {"inlineData":{"data":7},"inline_data":{"data":"{big}"}},
            {"fileData":{"fileUri":"gs://b/a.png"}}]},
        {"role":"user","parts":[
            {"functionResponse":{"name":"shot","response":{"ok":true},
                                 "parts":[{"inlineData":{"mimeType":"image/png","data":"{big}"}}]}}]},
        {"role":"user","parts":{"inlineData":{"data":"{big}"}}}]})");
  const std::string want = fill(R"({"systemInstruction":{"parts":[{"inlineData":{"data":"{big}"}}]},
      "contents":[
        {"role":"user","parts":[
            {"text":"look"},
            {"inlineData":{"mimeType":"image/png","data":"{big_shrunk}"}},
            {"inline_data":{"mime_type":"image/jpeg","data":"{jpeg_shrunk}"}},
            {"inlineData":{"mimeType":"image/png","data":"{mid}"}},
            {"inlineData":{"mimeType":"image/png"},"inline_data":{"data":"{big_shrunk}"}},
            {"inlineData":{"data":7},"inline_data":{"data":"{big}"}},
            {"fileData":{"fileUri":"gs://b/a.png"}}]},
        {"role":"user","parts":[
            {"functionResponse":{"name":"shot","response":{"ok":true},
                                 "parts":[{"inlineData":{"mimeType":"image/png","data":"{big_shrunk}"}}]}}]},
        {"role":"user","parts":{"inlineData":{"data":"{big}"}}}]})");
  StageContext context = ctx(body);
  adapter().shrink_images(context);
  EXPECT_EQ(compact(context), normalized(want));
}

TEST(GoogleAdapter, NonObjectBodies) {
  // The helper is given an array body and a pointer into it, covering the case where the body is
  // not an object.
  testing::expect_non_object_bodies_untouched(adapter(), "[{\"contents\":[]}]",
                                              "/contents/0/parts/0/text");
}

}  // namespace
}  // namespace quobrel
