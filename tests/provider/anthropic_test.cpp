/*
 * Exercises the Anthropic adapter through the shared test fixtures. Each test builds a
 * StageContext for an Anthropic body, runs one adapter operation, and compares the compacted body
 * or the returned value against a table. The operations covered are finding text places in the
 * system prompt and messages, the role that owns a pointer, the default output limit, stop
 * sequences, appending to the system prompt, and forcing output through a named tool. Also covered
 * are placing up to a given number of cache markers at the last tool, the system prompt and the
 * last message, listing, filtering and trimming tools, reading response text, and shrinking base64
 * images. The final test checks that bodies that are not objects are left untouched.
 */
#include "provider/anthropic.h"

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

// Fetches the adapter through the shared table, so every test here also depends on the Anthropic
// slot being filled. The pointer is dereferenced without a check.
const ProviderAdapter& adapter() {
  return *adapter_for(Provider::Anthropic);
}

// Wraps a body text in a StageContext tagged with the Anthropic provider.
StageContext ctx(std::string_view body) {
  return context_of(body, Provider::Anthropic);
}

TEST(AnthropicAdapter, RegisteredForItsProvider) {
  // Slot 1 of the table holds this adapter, matching provider id 1.
  EXPECT_EQ(PROVIDER_ADAPTERS[1], &ANTHROPIC_ADAPTER);
  EXPECT_EQ(adapter().kind(), Provider::Anthropic);
  // The description text given to the forced-output tool is pinned at 32 characters.
  EXPECT_EQ(FORCED_OUTPUT_TOOL_DESCRIPTION.size(), 32u);
}

TEST(AnthropicAdapter, TextPointers) {
  struct Case {
    const char* body;
    Pointers pointers;
  };
  // The system prompt's places come before the ones from the message walk. A string system prompt
  // is one place, even when empty. In a list, only blocks typed text with a string text count. An
  // object system prompt is ignored, and so is a null messages member.
  const Case cases[] = {
      {R"({"system":[{"type":"text","text":"a"},{"type":"image"}],
           "messages":[{"role":"user","content":[{"type":"text","text":"b"},
                                                 {"type":"tool_result","content":"c"}]}]})",
       {"/system/0/text", "/messages/0/content/0/text", "/messages/0/content/1/content"}},
      {R"({"system":"","messages":[{"role":"user","content":"q"}]})",
       {"/system", "/messages/0/content"}},
      {R"({"system":[{"type":"text","text":5},{"text":"untyped"},"bare",
                     {"type":"text","text":"z"}]})",
       {"/system/3/text"}},
      {R"({"system":{"text":"obj"},"messages":null})", {}},
      // Tool use inputs, tool result lists and documents come from the shared message walk.
      {R"({"messages":[{"role":"assistant","content":[
            {"type":"tool_use","id":"t","name":"grep","input":{"pattern":"a/b","n":2}}]},
           {"role":"user","content":[
            {"type":"tool_result","tool_use_id":"t","content":[
                {"type":"text","text":"r"},{"type":"image","source":{"type":"base64"}}]},
            {"type":"document","source":{"type":"text","media_type":"text/plain","data":"d"}},
            {"type":"document","source":{"type":"base64","media_type":"application/pdf",
                                         "data":"JVBER"}}]}]})",
       {"/messages/0/content/0/input/pattern", "/messages/1/content/0/content/0/text",
        "/messages/1/content/1/source/data"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adapter().text_pointers(ctx(c.body)), c.pointers) << c.body;
}

TEST(AnthropicAdapter, RoleAt) {
  const char* body = R"({"system":[{"type":"text","text":"s"}],
      "messages":[{"role":"user","content":"u"},{"role":"assistant","content":"a"},
                  {"content":"none"},{"role":null},"bare"]})";
  const StageContext context = ctx(body);
  struct Case {
    const char* pointer;
    Role role;
  };
  // Only a /messages/N/... pointer whose entry has a string role gets a role. Pointers into the
  // system prompt, an entry without a role or with a null role, a bare string entry, an index past
  // the end (5) and a non-numeric index all give None, not the User fallback of parse_role.
  const Case cases[] = {
      {"/system/0/text", Role::None},      {"/system", Role::None},
      {"/messages/0/content", Role::User}, {"/messages/1/content", Role::Assistant},
      {"/messages/2/content", Role::None}, {"/messages/3/content", Role::None},
      {"/messages/4", Role::None},         {"/messages/5/content", Role::None},
      {"/messages/x/content", Role::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(adapter().role_at(context, c.pointer)), static_cast<int>(c.role))
        << c.pointer;
}

TEST(AnthropicAdapter, OutputLimits) {
  // Bodies without max_tokens are paired with a result that has max_tokens 512 appended at the
  // end, and the getter reports nullopt for them. Bodies that already carry the member, even as
  // null, a string or a fraction, list no edited form. The differently named max_output_tokens is
  // neither read nor replaced.
  const testing::LimitCase cases[] = {
      {R"({"messages":[]})", std::nullopt, R"({"messages":[],"max_tokens":512})"},
      {R"({"max_tokens":4096,"messages":[]})", 4096, nullptr},
      {R"({"max_tokens":null,"messages":[]})", std::nullopt, nullptr},
      {R"({"max_tokens":"4096"})", std::nullopt, nullptr},
      {R"({"max_tokens":4096.5})", std::nullopt, nullptr},
      {R"({"max_output_tokens":100})", std::nullopt,
       R"({"max_output_tokens":100,"max_tokens":512})"},
      {R"([])", std::nullopt, nullptr},
  };
  testing::expect_output_limits(adapter(), cases);
}

TEST(AnthropicAdapter, AddStopSequence) {
  // Stop strings live under stop_sequences here. A string becomes a list with the new string last,
  // null is replaced in place, a missing member is added at the end, and an array body is listed
  // with no edited form.
  const EditCase cases[] = {
      {R"({"stop_sequences":"END","model":"m"})", R"({"stop_sequences":["END","##"],"model":"m"})"},
      {R"({"stop_sequences":["a"]})", R"({"stop_sequences":["a","##"]})"},
      {R"({"stop_sequences":null,"model":"m"})", R"({"stop_sequences":["##"],"model":"m"})"},
      {R"({"model":"m"})", R"({"model":"m","stop_sequences":["##"]})"},
      {R"([])", nullptr},
  };
  testing::expect_edits(Provider::Anthropic, cases,
                        [](StageContext& c) { adapter().add_stop_sequence(c, "##"); });
}

TEST(AnthropicAdapter, AppendSystem) {
  // A string system prompt gets the new text after a blank line, even when the string is empty. A
  // block list gets a new plain text block at its end, and the existing cache_control stays on the
  // earlier block. Null or an object is replaced by the bare string, and a missing member is
  // appended at the end.
  const EditCase cases[] = {
      {R"({"system":"Be brief.","messages":[]})", R"({"system":"Be brief.\n\nNEW","messages":[]})"},
      {R"({"system":""})", R"({"system":"\n\nNEW"})"},
      {R"({"system":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}}]})",
       R"({"system":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}},
                     {"type":"text","text":"NEW"}]})"},
      {R"({"system":null,"messages":[]})", R"({"system":"NEW","messages":[]})"},
      {R"({"system":{"text":"x"}})", R"({"system":"NEW"})"},
      {R"({"messages":[]})", R"({"messages":[],"system":"NEW"})"},
      {R"([])", nullptr},
  };
  testing::expect_edits(Provider::Anthropic, cases,
                        [](StageContext& c) { adapter().append_system(c, "NEW"); });
}

TEST(AnthropicAdapter, ForceJsonOutput) {
  const char* tool = R"({"name":"answer","description":"Return the result via this tool.",
                         "input_schema":{"type":"object"}})";
  const std::string with_tool = std::string(R"({"tools":[{"name":"t"},)") + tool +
                                R"(],"tool_choice":{"type":"tool","name":"answer"},"x":1})";
  const std::string replaced_tools =
      std::string(R"({"tools":[)") + tool + R"(],"tool_choice":{"type":"tool","name":"answer"}})";
  const std::string appended = std::string(R"({"messages":[],"tools":[)") + tool +
                               R"(],"tool_choice":{"type":"tool","name":"answer"}})";
  // In every case the forced tool carries the given schema as input_schema, together with a fixed
  // description.
  const EditCase cases[] = {
      {R"({"tools":[{"name":"t"}],"tool_choice":{"type":"auto"},"x":1})", with_tool.c_str()},
      {R"({"tools":null,"tool_choice":"any"})", replaced_tools.c_str()},
      {R"({"messages":[]})", appended.c_str()},
      {R"([])", nullptr},
  };
  testing::expect_edits(Provider::Anthropic, cases, [](StageContext& c) {
    adapter().force_json_output(c, "answer", parse_json(R"({"type":"object"})"));
  });
}

// The cache marker object, shared by the expected bodies below.
constexpr const char* kMarker = R"({"type":"ephemeral"})";

// A string place once marked: a one-block text list whose block carries the marker.
std::string marked_text(const std::string& text) {
  return R"([{"type":"text","text":")" + text + R"(","cache_control":)" + kMarker + "}]";
}

TEST(AnthropicAdapter, CacheBreakpointsAtTheThreePlaces) {
  const std::string body = R"({"tools":[{"name":"a"},{"name":"b"}],"system":"S",
      "messages":[{"role":"user","content":"1"},{"role":"assistant","content":"2"},
                  {"role":"user","content":"3"}]})";
  const std::string tools_marked =
      std::string(R"("tools":[{"name":"a"},{"name":"b","cache_control":)") + kMarker + "}]";
  const std::string messages_head =
      R"("messages":[{"role":"user","content":"1"},{"role":"assistant","content":"2"},)";
  struct Case {
    std::uint64_t maximum;
    std::string after;
  };
  // Markers go in a fixed order (last tool, then system, then last message), and each one uses one
  // unit of the maximum. Worked example: with 2, tool b is marked and the system string S becomes
  // a marked block. With 3, the last message's string 3 also becomes a marked block. With 4, the
  // result is the same as with 3 because there are only three places. With 0, the body is
  // unchanged. Earlier messages are never marked.
  const Case cases[] = {
      {0, body},
      {1, "{" + tools_marked + R"(,"system":"S",)" + messages_head +
              R"({"role":"user","content":"3"}]})"},
      {2, "{" + tools_marked + R"(,"system":)" + marked_text("S") + "," + messages_head +
              R"({"role":"user","content":"3"}]})"},
      {3, "{" + tools_marked + R"(,"system":)" + marked_text("S") + "," + messages_head +
              R"({"role":"user","content":)" + marked_text("3") + "}]}"},
      {4, "{" + tools_marked + R"(,"system":)" + marked_text("S") + "," + messages_head +
              R"({"role":"user","content":)" + marked_text("3") + "}]}"},
  };
  for (const Case& c : cases) {
    StageContext context = ctx(body);
    adapter().add_cache_breakpoints(context, c.maximum);
    EXPECT_EQ(compact(context), normalized(c.after)) << "max " << c.maximum;
  }
}

// Only the last entry of each list is considered, and a place that is empty, missing, a number or
// not an object is passed over without falling back to an earlier block. This is why the tools
// list ending in a bare string, a last message without content and a bare last message all stay
// unchanged. In a block list, the last block is marked whatever its type, image included.
TEST(AnthropicAdapter, CacheBreakpointPlacesOfOtherShapes) {
  const std::string marker = kMarker;
  struct Case {
    std::string body;
    std::uint64_t maximum;
    std::string after;  // empty: unchanged
  };
  const Case table[] = {
      // No tools: the first marker goes to the system prompt.
      {R"({"system":"S","messages":[{"role":"user","content":"1"},{"role":"user","content":"2"}]})",
       1,
       R"({"system":)" + marked_text("S") +
           R"(,"messages":[{"role":"user","content":"1"},{"role":"user","content":"2"}]})"},
      // A single message is never marked.
      {R"({"messages":[{"role":"user","content":"only"}]})", 4, ""},
      // Lists: the last block is marked; a last element that is no object is no place.
      {R"({"system":[{"type":"text","text":"a"},{"type":"text","text":"b"}],
           "messages":[{"role":"user","content":"1"},
                       {"role":"user","content":[{"type":"text","text":"x"},
                                                 {"type":"image","source":{}}]}]})",
       4,
       R"({"system":[{"type":"text","text":"a"},{"type":"text","text":"b","cache_control":)" +
           marker +
           R"(}],"messages":[{"role":"user","content":"1"},
                       {"role":"user","content":[{"type":"text","text":"x"},
                                                 {"type":"image","source":{},"cache_control":)" +
           marker + "}]}]}"},
      {R"({"tools":[{"name":"a"},"bare"],"system":[],"messages":[{"content":"1"},{"content":[]}]})",
       4, ""},
      {R"({"tools":[],"system":5,"messages":[{"content":"1"},{"content":7}]})", 4, ""},
      {R"({"messages":[{"content":"1"},{"role":"user"}]})", 4, ""},
      {R"({"messages":[{"content":"1"},"bare"]})", 4, ""},
      // A marker anywhere, a tool's schema included, means the body is already prepared.
      {R"({"tools":[{"name":"a","input_schema":{"properties":{"cache_control":{"type":"string"}}}}],
           "system":"S","messages":[{"content":"1"},{"content":"2"}]})",
       4, ""},
      {R"({"system":"S","messages":[{"content":"1"},
           {"content":[{"type":"text","text":"x","cache_control":{"type":"ephemeral"}}]}]})",
       4, ""},
      {R"([{"tools":[{"name":"a"}]}])", 4, ""},
  };
  for (const Case& c : table) {
    StageContext context = ctx(c.body);
    adapter().add_cache_breakpoints(context, c.maximum);
    EXPECT_EQ(compact(context), normalized(c.after.empty() ? c.body : c.after)) << c.body;
  }
}

// The provider refuses a marker on an empty text block, so an empty system string or last
// message string, or an empty text block at either place, is skipped and not counted.
TEST(AnthropicAdapter, CacheBreakpointsSkipEmptyTexts) {
  struct Case {
    std::string body;
    std::uint64_t maximum;
    std::string after;  // empty: unchanged
  };
  const std::string marker = kMarker;
  // In the last case, with a limit of 2, the tool takes the first marker and the empty system
  // string is passed over without using one, so the second marker goes to the last message.
  const Case cases[] = {
      {R"({"system":"","messages":[{"content":"1"},{"content":""}]})", 4, ""},
      // The skipped system prompt does not use up the one allowed marker.
      {R"({"system":"","messages":[{"content":"1"},{"content":"2"}]})", 1,
       R"({"system":"","messages":[{"content":"1"},{"content":)" + marked_text("2") + "}]}"},
      {R"({"system":[{"type":"text","text":""}],
           "messages":[{"content":"1"},{"content":[{"type":"text","text":""}]}]})",
       4, ""},
      {R"({"tools":[{"name":"a"}],"system":"",
           "messages":[{"content":"1"},{"content":"2"}]})",
       2,
       R"({"tools":[{"name":"a","cache_control":)" + marker +
           R"(}],"system":"","messages":[{"content":"1"},{"content":)" + marked_text("2") + "}]}"},
  };
  for (const Case& c : cases) {
    StageContext context = ctx(c.body);
    adapter().add_cache_breakpoints(context, c.maximum);
    EXPECT_EQ(compact(context), normalized(c.after.empty() ? c.body : c.after)) << c.body;
  }
}

// Bodies for the blank-text table: the text under test at one of the four text places, and the
// place before or after it that takes a marker when the text does not.
std::string json_text(const std::string& text) {
  // Encodes the text as a quoted, escaped JSON string, so that control characters and multi-byte
  // text sit safely inside the body templates.
  std::string out;
  json::write_string(text, out);
  return out;
}
// Takes text that is already JSON-encoded, unlike marked_text, and builds the same marked block
// shape.
std::string marked_block(const std::string& text_json) {
  return std::string(R"({"type":"text","text":)") + text_json + R"(,"cache_control":)" + kMarker +
         "}";
}
// A string content, as it is or turned into one marked block.
std::string string_place(const std::string& text_json, bool marked) {
  return marked ? "[" + marked_block(text_json) + "]" : text_json;
}
// A list of two text blocks whose last one holds the text.
std::string list_place(const std::string& text_json, bool marked) {
  return std::string(R"([{"type":"text","text":"a"},)") +
         (marked ? marked_block(text_json) : R"({"type":"text","text":)" + text_json + "}") + "]";
}
std::string with_system(const std::string& system, const std::string& last) {
  // A body with a system prompt and two messages. The first message's 1 is never a candidate for a
  // marker, so only the system prompt and the second message are in play.
  return R"({"system":)" + system + R"(,"messages":[{"content":"1"},{"content":)" + last + "}]}";
}

// A text that is empty or only White_Space gets no marker, keeps its form and does not count, at
// each of the four places; one visible character is the control. Seen through a limit of 1 (a
// blank system text leaves the one marker to the last message) and of 2.
TEST(AnthropicAdapter, CacheBreakpointsSkipBlankTexts) {
  struct Text {
    const char* text;
    bool blank;
  };
  // The blank flag gives the expected outcome for each text. The byte-escaped entries check
  // multi-byte text on both sides of the rule, and the visible ones with surrounding spaces show
  // that padding does not make a text blank.
  const Text texts[] = {
      {"", true},       {"   ", true},          {"\n\n", true},
      {"\t\n\t", true}, {"\xE3\x80\x80", true}, {" \xC2\xA0\r", true},
      {"x", false},     {" x ", false},         {"\xE2\x80\x8B", false},
  };
  enum class Place { SystemString, SystemList, MessageString, MessageList };
  const Place places[] = {Place::SystemString, Place::SystemList, Place::MessageString,
                          Place::MessageList};
  for (const Text& t : texts) {
    const std::string text = json_text(t.text);
    const std::string other = json_text("2");
    for (Place place : places) {
      // With in_system set, the text under test is the system prompt and the visible string 2 is
      // the last message. Otherwise 2 is the system prompt and the text under test is the last
      // message.
      const bool in_system = place == Place::SystemString || place == Place::SystemList;
      const auto at_place = [&](bool marked) {
        return place == Place::SystemString || place == Place::MessageString
                   ? string_place(text, marked)
                   : list_place(text, marked);
      };
      const auto body = [&](bool text_marked, bool other_marked) {
        return in_system ? with_system(at_place(text_marked), string_place(other, other_marked))
                         : with_system(string_place(other, other_marked), at_place(text_marked));
      };
      for (std::uint64_t limit : {1u, 2u}) {
        // The other place comes first for the message places, so it always takes the first marker.
        const bool text_marked = !t.blank && (in_system || limit == 2);
        // When the text under test is in the system prompt, the other place (the message 2) is
        // marked if that text was passed over or if two markers are allowed. Worked example: a
        // visible system text with limit 1 takes the only marker, and the message 2 stays a plain
        // string. For the message places, the system 2 always comes first and is always marked.
        const bool other_marked = in_system ? (t.blank || limit == 2) : true;
        // The input always starts with both places unmarked. The expected body has the same shape,
        // with markers only where the two flags say.
        StageContext context = ctx(body(false, false));
        adapter().add_cache_breakpoints(context, limit);
        EXPECT_EQ(compact(context), normalized(body(text_marked, other_marked)))
            << "text " << text << " place " << static_cast<int>(place) << " limit " << limit;
      }
    }
  }
}

// On Anthropic bodies, setting a cache key and setting an image detail both leave the body
// unchanged, the image included.
TEST(AnthropicAdapter, CacheKeyAndImageDetailDoNothing) {
  const char* body = R"({"messages":[{"role":"user","content":[
      {"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]}]})";
  StageContext context = ctx(body);
  adapter().set_cache_key(context, "k");
  adapter().set_image_detail(context, "low");
  EXPECT_EQ(compact(context), normalized(body));
}

// Tools with full fields, no description, a numeric name with a list description, a bare string,
// and a typed server tool, used to show how gaps are filled.
const char* kTools = R"({"tools":[{"name":"read","description":"Read a file.","input_schema":{}},
                                  {"name":"bash"},
                                  {"name":5,"description":["x"]},
                                  "bare",
                                  {"type":"web_search_20250305","name":"web_search"}]})";

TEST(AnthropicAdapter, ListAndRetainTools) {
  // Each entry in tools gives one ToolInfo in order. A missing or non-string name or description
  // reads as empty, and a bare string still takes a slot, so the list positions line up with the
  // keep mask.
  const std::vector<ToolInfo> want = {
      {"read", "Read a file."}, {"bash", ""}, {"", ""}, {"", ""}, {"web_search", ""}};
  EXPECT_EQ(adapter().list_tools(ctx(kTools)), want);
  // A tools member that is not an array gives an empty list.
  EXPECT_TRUE(adapter().list_tools(ctx(R"({"tools":"x"})")).empty());

  StageContext context = ctx(kTools);
  // The mask drops bash and the numeric tool. The bare entry and web_search sit past the mask's
  // end and are kept.
  adapter().retain_tools(context, {true, false, false});
  const std::vector<ToolInfo> kept = {{"read", "Read a file."}, {"", ""}, {"web_search", ""}};
  EXPECT_EQ(adapter().list_tools(context), kept);
}

TEST(AnthropicAdapter, TrimToolDescriptions) {
  const std::string long_text =
      "Runs a shell command in the sandbox. The command runs with a timeout of two minutes. "
      "Output longer than thirty thousand characters is cut. Prefer dedicated tools for file "
      "reads and searches. Never run interactive programs.";
  std::string shortened = long_text;
  // The expected description is whatever provider::shorten_text yields at a limit of 50. The
  // ASSERT makes sure the sample is long enough to be cut.
  provider::shorten_text(shortened, 50);
  ASSERT_NE(shortened, long_text);

  json::Object tool;
  tool.set("name", json::Value("bash"));
  tool.set("description", json::Value(long_text));
  json::Object numeric;
  numeric.set("description", json::Value::number(5));
  json::Object small;
  small.set("description", json::Value("Short."));
  json::Object body;
  body.set("tools", json::Value(json::Array{json::Value(tool), json::Value(numeric),
                                            json::Value(small), json::Value("bare")}));
  StageContext context;
  context.provider = Provider::Anthropic;
  context.body = json::Value(std::move(body));
  // Only string descriptions that shorten_text changes are rewritten. A numeric description, a
  // short text and a bare string entry come out exactly as they went in.
  adapter().trim_tool_descriptions(context, 50);
  const json::Array& tools = context.body.get("tools")->as_array();
  EXPECT_EQ(tools[0].get("description")->as_string(), shortened);
  EXPECT_EQ(compact(tools[1]), R"({"description":5})");
  EXPECT_EQ(tools[2].get("description")->as_string(), "Short.");
  EXPECT_EQ(compact(tools[3]), R"("bare")");
}

TEST(AnthropicAdapter, ResponseText) {
  struct Case {
    const char* response;
    std::optional<std::string> text;
  };
  // Blocks typed text with string text are joined in order with no separator, so A and B give AB.
  // Other block types and non-string text are skipped. An empty joined text, an empty list, string
  // content or an array response gives nullopt.
  const Case cases[] = {
      {R"({"content":[{"type":"other","text":"x"},{"type":"text","text":"A"},
                      {"type":"text","text":"B"}]})",
       "AB"},
      {R"({"content":[{"type":"tool_use","input":{}},{"type":"text","text":5},
                      {"type":"text","text":"C"}]})",
       "C"},
      {R"({"content":[{"type":"text","text":""}]})", std::nullopt},
      {R"({"content":[]})", std::nullopt},
      {R"({"content":"text"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adapter().response_text(parse_json(c.response)), c.text) << c.response;
}

TEST(AnthropicAdapter, ShrinkImagesInMessagesAndToolResults) {
  const std::string big = testing::noise_png_base64(3200, 64);
  const std::string jpeg = testing::noise_jpeg_base64(2000, 40);
  const std::string small = testing::noise_png_base64(16, 16);
  // The expected results come from media::shrink_image with the Anthropic limits.
  const std::string big_shrunk =
      media::shrink_image(big, media::ANTHROPIC_IMAGE_LIMITS).value_or("");
  const std::string jpeg_shrunk =
      media::shrink_image(jpeg, media::ANTHROPIC_IMAGE_LIMITS).value_or("");
  ASSERT_FALSE(big_shrunk.empty());
  ASSERT_FALSE(jpeg_shrunk.empty());
  // The OpenAI and Google limits must give a different result for the big image, so a match below
  // shows that the adapter used the Anthropic limits.
  ASSERT_NE(media::shrink_image(big, media::OPENAI_IMAGE_LIMITS), big_shrunk);
  ASSERT_NE(media::shrink_image(big, media::GOOGLE_IMAGE_LIMITS), big_shrunk);
  // Replaces each brace-wrapped name with its base64 data, keeping the long strings out of the
  // JSON templates. The braces keep {big} from matching inside {big_shrunk}.
  auto fill = [&](std::string text) {
    text = testing::fill(std::move(text), "big", big);
    text = testing::fill(std::move(text), "jpeg", jpeg);
    text = testing::fill(std::move(text), "small", small);
    text = testing::fill(std::move(text), "big_shrunk", big_shrunk);
    return testing::fill(std::move(text), "jpeg_shrunk", jpeg_shrunk);
  };
  const std::string body = fill(R"({"system":"s","messages":[
      {"role":"user","content":[
          {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{big}"}},
          {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"{jpeg}"}},
          {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{small}"}},
          {"type":"image","source":{"type":"url","url":"https://example.com/a.png","data":"{big}"}},
          {"type":"image","source":{"type":"Base64","data":"{big}"}},
          {"type":"document","source":{"type":"base64","data":"{big}"}},
          {"type":"text","text":"what is this?"}]},
      {"role":"assistant","content":[{"type":"tool_use","id":"t","name":"shot","input":{}}]},
      {"role":"user","content":[
          {"type":"tool_result","tool_use_id":"t","content":[
              {"type":"text","text":"here"},
              {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{big}"}},
              {"type":"tool_result","content":[
                  {"type":"image","source":{"type":"base64","data":"{big}"}}]}]},
          {"type":"tool_result","content":"{big}"}]}]})");
  // Only image blocks whose source type is exactly base64 are shrunk, both in message content and
  // one level down inside a tool_result's list. The small image comes back unchanged. A url
  // source, the capitalised Base64, a document, an image in a tool_result nested inside another
  // tool_result, and string tool_result content all keep their data.
  const std::string want = fill(R"({"system":"s","messages":[
      {"role":"user","content":[
          {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{big_shrunk}"}},
          {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"{jpeg_shrunk}"}},
          {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{small}"}},
          {"type":"image","source":{"type":"url","url":"https://example.com/a.png","data":"{big}"}},
          {"type":"image","source":{"type":"Base64","data":"{big}"}},
          {"type":"document","source":{"type":"base64","data":"{big}"}},
          {"type":"text","text":"what is this?"}]},
      {"role":"assistant","content":[{"type":"tool_use","id":"t","name":"shot","input":{}}]},
      {"role":"user","content":[
          {"type":"tool_result","tool_use_id":"t","content":[
              {"type":"text","text":"here"},
              {"type":"image","source":{"type":"base64","media_type":"image/png","data":"{big_shrunk}"}},
              {"type":"tool_result","content":[
                  {"type":"image","source":{"type":"base64","data":"{big}"}}]}]},
          {"type":"tool_result","content":"{big}"}]}]})");
  StageContext context = ctx(body);
  adapter().shrink_images(context);
  EXPECT_EQ(compact(context), normalized(want));
}

TEST(AnthropicAdapter, NonObjectBodies) {
  // The body is an array whose first element looks like an Anthropic body, and the pointer would
  // name a message text if the body were an object. The shared fixture checks that this adapter
  // leaves such a body untouched.
  testing::expect_non_object_bodies_untouched(adapter(), "[{\"messages\":[]}]",
                                              "/messages/0/content");
}

}  // namespace
}  // namespace quobrel
