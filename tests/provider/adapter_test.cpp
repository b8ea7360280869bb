/*
 * Checks the provider adapter table and the shared JSON helpers that adapters are built from. The
 * helpers covered are role parsing, a depth-first walk that lists a JSON Pointer for every string,
 * and a message walk that picks the text places out of chat-style and block-style messages. Also
 * covered are edits that append a stop string, drop tools by a keep mask, and read or write
 * unsigned token counts. Most tests are tables of input JSON and expected output, and the output
 * vectors are checked both for what is appended and for what was already there. The last test
 * plugs a small adapter made of those helpers into the ProviderAdapter interface and runs reads
 * and edits on one StageContext.
 */
#include "provider/adapter.h"
#include "provider/adapter_support.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/write.h"
#include "provider/noop_adapter.h"

namespace quobrel {
namespace {

// Parses test JSON. A parse failure is reported as a non-fatal failure that prints the offending
// text, and a default-constructed json::Value is returned so that the expectations after it fail
// instead of the test aborting.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

using Pointers = std::vector<std::string>;

// Checks both directions for each id below the table size: adapter_for(p) returns the very pointer
// stored at index id, and that adapter reports p as its kind.
TEST(ProviderAdapters, TableIsIndexedByProvider) {
  ASSERT_EQ(PROVIDER_ADAPTERS.size(), 3u);
  for (std::uint8_t id = 0; id < PROVIDER_ADAPTERS.size(); ++id) {
    const Provider p = *provider_from_id(id);
    EXPECT_EQ(adapter_for(p), PROVIDER_ADAPTERS[id]);
    // Every slot holds the adapter that serves exactly the provider of that slot.
    ASSERT_NE(adapter_for(p), nullptr);
    EXPECT_EQ(adapter_for(p)->kind(), p);
  }
  // Provider value 7 lies past the three slots, so adapter_for must return null rather than read
  // outside the table.
  EXPECT_EQ(adapter_for(static_cast<Provider>(7)), nullptr);
}

// Ids run 0 to 2 in table order. Both 3 and PROVIDER_NOT_GIVEN map to nullopt, so an unknown id
// never turns into a provider.
TEST(Provider, IdentifiersAndNames) {
  EXPECT_EQ(provider_from_id(0), Provider::OpenAi);
  EXPECT_EQ(provider_from_id(1), Provider::Anthropic);
  EXPECT_EQ(provider_from_id(2), Provider::Google);
  EXPECT_EQ(provider_from_id(3), std::nullopt);
  EXPECT_EQ(provider_from_id(PROVIDER_NOT_GIVEN), std::nullopt);
  EXPECT_EQ(provider_name(Provider::OpenAi), "openai");
  EXPECT_EQ(provider_name(Provider::Anthropic), "anthropic");
  EXPECT_EQ(provider_name(Provider::Google), "google");
  EXPECT_EQ(provider_id(Provider::Google), 2);
}

TEST(ParseRole, ExactCaseSensitiveMatch) {
  struct Case {
    std::string text;
    Role role;
  };
  // Only the exact lowercase spellings are recognised, and each alias pair folds onto one role:
  // developer with system, model with assistant, function with tool. Every other text falls back
  // to User, including a change of case, surrounding spaces, a plural, a trailing newline, an
  // embedded NUL (the five-byte string) and the empty string.
  const Case cases[] = {
      {"system", Role::System},
      {"developer", Role::System},
      {"assistant", Role::Assistant},
      {"model", Role::Assistant},
      {"tool", Role::Tool},
      {"function", Role::Tool},
      {"user", Role::User},
      {"User", Role::User},
      {"SYSTEM", Role::User},
      {"System", Role::User},
      {"", Role::User},
      {" system", Role::User},
      {"system ", Role::User},
      {"Developer", Role::User},
      {"tools", Role::User},
      {"functions", Role::User},
      {"assistant\n", Role::User},
      {std::string("tool\0", 5), Role::User},
  };
  // Roles are compared as ints so that a failure prints a number. The checks after the loop fix
  // the numeric values, with None set apart at 255 from the four real roles.
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(parse_role(c.text)), static_cast<int>(c.role))
        << '"' << c.text << '"';
  EXPECT_EQ(static_cast<int>(Role::System), 0);
  EXPECT_EQ(static_cast<int>(Role::User), 1);
  EXPECT_EQ(static_cast<int>(Role::Assistant), 2);
  EXPECT_EQ(static_cast<int>(Role::Tool), 3);
  EXPECT_EQ(static_cast<int>(Role::None), 255);
}

TEST(CollectStringPointers, DepthFirstWithEscapedNames) {
  struct Case {
    const char* json;
    const char* prefix;
    Pointers pointers;
  };
  // Member names are escaped as in JSON Pointer, with tilde becoming ~0 and slash becoming ~1, and
  // array items use their index. Non-string leaves add nothing. Worked example: key a/b, then key
  // c~d, then index 3 gives /p/a~1b/c~0d/3. A string at the root yields just the prefix, and an
  // empty member name yields the prefix plus a lone slash.
  const Case cases[] = {
      {R"({"a/b": {"c~d": ["x", 1, null, "y"]}})", "/p", {"/p/a~1b/c~0d/0", "/p/a~1b/c~0d/3"}},
      // "~" is replaced before "/", so "~1" becomes "~01", not "~1" re-read as "/".
      {R"({"~1": "v", "/~": "w", "~/": "z"})", "", {"/~01", "/~1~0", "/~0~1"}},
      {R"("s")", "/x", {"/x"}},
      {R"(5)", "/x", {}},
      {R"(null)", "/x", {}},
      {R"({})", "/x", {}},
      {R"({"": "empty name"})", "/x", {"/x/"}},
      {R"({"a": {"b": ["c", {"d": "e"}], "f": true}, "g": "h"})",
       "/in",
       {"/in/a/b/0", "/in/a/b/1/d", "/in/g"}},
      {R"([[["deep"]], "shallow"])", "", {"/0/0/0", "/1"}},
  };
  for (const Case& c : cases) {
    // The sentinel entry /kept must survive at the front, which proves the walk appends to out and
    // never clears it.
    Pointers out{"/kept"};
    collect_string_pointers(parse(c.json), c.prefix, out);
    Pointers want{"/kept"};
    want.insert(want.end(), c.pointers.begin(), c.pointers.end());
    EXPECT_EQ(out, want) << c.json;
  }
}

TEST(CollectStringPointers, DeepNestingIsWalkedWithoutRecursion) {
  json::Value v("leaf");
  // Wraps one string in 100000 single-item arrays.
  for (int i = 0; i < 100000; ++i) {
    json::Array a;
    a.push_back(std::move(v));
    v = json::Value(std::move(a));
  }
  Pointers out;
  collect_string_pointers(v, "", out);
  ASSERT_EQ(out.size(), 1u);
  // The only pointer is "/0" repeated 100000 times, which is 200000 characters, so the walk has to
  // reach the leaf at full depth.
  EXPECT_EQ(out[0].size(), 200000u);
  // Unwind by hand: the nested destructor would recurse.
  while (v.is_array()) {
    // Moving the child out before assigning it back keeps the child alive while the outer array,
    // which now holds only a moved-from slot, is destroyed. Each pass frees one shallow level.
    json::Value inner = std::move(v.as_array()[0]);
    v = std::move(inner);
  }
}

TEST(MessageTextPointers, ChatAndAnthropicBlocks) {
  struct Case {
    const char* json;
    Pointers pointers;
  };
  // For each object entry in the messages array, content is taken first, either as a whole string
  // or as a list of blocks. After that, each string at tool_calls[i].function.arguments is added.
  // In a block list, a text block needs a string text. A tool_use input is walked fully for
  // strings. A document counts only with string data and a media type that is absent, non-string,
  // or lowercase text such as text/plain; application/pdf and the capitalised Text/plain are
  // rejected. A tool_result counts as a whole string, or through the text parts of its list.
  const Case cases[] = {
      {R"([{"role":"user","content":"hi"},
           {"role":"assistant","content":null,"tool_calls":[{"function":{"arguments":"{}"}}]}])",
       {"/messages/0/content", "/messages/1/tool_calls/0/function/arguments"}},
      // Text blocks, a text block whose text is a number, and unknown blocks.
      {R"([{"content":[{"type":"text","text":"a"},{"type":"text","text":7},
                       {"type":"image","text":"x"},{"text":"no type"},"bare",
                       {"type":"text","text":"b"}]}])",
       {"/messages/0/content/0/text", "/messages/0/content/5/text"}},
      // tool_use inputs are walked for every string.
      {R"([{"content":[{"type":"tool_use","id":"t","input":{"q":"x","n":[1,"y"],"a/b":"z"}}]}])",
       {"/messages/0/content/0/input/q", "/messages/0/content/0/input/n/1",
        "/messages/0/content/0/input/a~1b"}},
      {R"([{"content":[{"type":"tool_use","input":"whole"}, {"type":"tool_use"}]}])",
       {"/messages/0/content/0/input"}},
      // Documents: only text media types (or none, or a non-string one) with string data.
      {R"([{"content":[
           {"type":"document","source":{"media_type":"application/pdf","data":"AAA"}},
           {"type":"document","source":{"media_type":"text/plain","data":"doc"}},
           {"type":"document","source":{"data":"nomedia"}},
           {"type":"document","source":{"media_type":5,"data":"numeric media"}},
           {"type":"document","source":{"media_type":"text/html","data":5}},
           {"type":"document","source":{"media_type":"Text/plain","data":"caps"}},
           {"type":"document"}]}])",
       {"/messages/0/content/1/source/data", "/messages/0/content/2/source/data",
        "/messages/0/content/3/source/data"}},
      // Tool results: a string, or text parts of a list.
      {R"([{"content":[{"type":"tool_result","content":"out"},
                       {"type":"tool_result","content":[{"type":"text","text":"p"},
                          {"type":"image"},{"type":"text","text":null},{"type":"text","text":"q"}]},
                       {"type":"tool_result","content":{"text":"obj"}},
                       {"type":"tool_result"}]}])",
       {"/messages/0/content/0/content", "/messages/0/content/1/content/0/text",
        "/messages/0/content/1/content/3/text"}},
      // Content parts first, then the tool calls; non-object entries are skipped.
      {R"(["skip", 3, {"content":[{"type":"text","text":"t"}],
          "tool_calls":[{"function":{"arguments":{"a":1}}},{"function":{"arguments":"x"}},
                        {"function":"f"},7]}])",
       {"/messages/2/content/0/text", "/messages/2/tool_calls/1/function/arguments"}},
      {R"([{"content":5,"tool_calls":{"function":{"arguments":"x"}}}])", {}},
      {R"([])", {}},
  };
  for (const Case& c : cases) {
    Pointers out;
    message_text_pointers(parse(c.json), out);
    EXPECT_EQ(out, c.pointers) << c.json;
  }
  // A messages value that is not an array adds nothing and leaves the earlier entry /a in place.
  for (const char* not_array : {"{}", "null", "\"x\"", "1"}) {
    Pointers out{"/a"};
    message_text_pointers(parse(not_array), out);
    EXPECT_EQ(out, Pointers{"/a"}) << not_array;
  }
}

TEST(AddStringToList, EveryShapeOfTheMember) {
  struct Case {
    const char* before;
    const char* after;
  };
  // The member keeps its position in the object. A string becomes a two-item list with the new
  // text last, a list gets the text appended with its mixed items kept, and null, a number or an
  // object is replaced by a one-item list. An absent member is added at the end. A body that is
  // not an object is left as it is.
  const Case cases[] = {
      {R"({"a":1,"stop":"END","z":2})", R"({"a":1,"stop":["END","new"],"z":2})"},
      {R"({"stop":null,"z":2})", R"({"stop":["new"],"z":2})"},
      {R"({"a":1})", R"({"a":1,"stop":["new"]})"},
      {R"({"stop":["x",3],"a":1})", R"({"stop":["x",3,"new"],"a":1})"},
      {R"({"stop":[]})", R"({"stop":["new"]})"},
      {R"({"stop":7,"a":1})", R"({"stop":["new"],"a":1})"},
      {R"({"stop":{"k":"v"}})", R"({"stop":["new"]})"},
      {R"([])", R"([])"},
      {R"(null)", R"(null)"},
      {R"("stop")", R"("stop")"},
  };
  for (const Case& c : cases) {
    json::Value body = parse(c.before);
    add_string_to_list(body, "stop", "new");
    EXPECT_EQ(json::to_compact(body), c.after) << c.before;
  }
}

TEST(RetainToolsByMask, RemovesOnlyMaskedPositions) {
  const char* five = R"({"tools":[{"n":0},{"n":1},{"n":2},{"n":3},{"n":4}],"x":1})";
  struct Case {
    const char* before;
    std::vector<bool> keep;
    const char* after;
  };
  // The keep mask is read by position, and tools past its end are kept. So an empty mask changes
  // nothing, and extra mask entries past the list are ignored. Worked example:
  // {false,true,false,true,false,false,false} over five tools keeps only n 1 and n 3. Only an
  // array under tools in an object body is touched; an object, null, a missing member or an array
  // body is left unchanged.
  const Case cases[] = {
      {five, {true, false}, R"({"tools":[{"n":0},{"n":2},{"n":3},{"n":4}],"x":1})"},
      {five, {}, R"({"tools":[{"n":0},{"n":1},{"n":2},{"n":3},{"n":4}],"x":1})"},
      {five, {false, false, false, false, false}, R"({"tools":[],"x":1})"},
      {five,
       {false, true, false, true, false, false, false},
       R"({"tools":[{"n":1},{"n":3}],"x":1})"},
      {five,
       {true, true, true, true, true},
       R"({"tools":[{"n":0},{"n":1},{"n":2},{"n":3},{"n":4}],"x":1})"},
      {R"({"tools":{"a":1}})", {false}, R"({"tools":{"a":1}})"},
      {R"({"tools":null})", {false}, R"({"tools":null})"},
      {R"({"x":1})", {false}, R"({"x":1})"},
      {R"([{"tools":[1]}])", {false}, R"([{"tools":[1]}])"},
      {R"({"tools":[]})", {false, true}, R"({"tools":[]})"},
  };
  for (const Case& c : cases) {
    json::Value body = parse(c.before);
    retain_tools_by_mask(body, c.keep);
    EXPECT_EQ(json::to_compact(body), c.after) << c.before;
  }
}

TEST(UnsignedCount, ReadsOnlyPlainDigitsWithinSixtyFourBits) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> count;
  };
  // Only a JSON number written as plain digits that fits in 64 bits is read. 18446744073709551615
  // passes and one more fails. A minus sign (even on zero), a fraction, an exponent, a quoted
  // number, a boolean and null all give nullopt.
  const Case cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"12\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_unsigned_count(parse(c.json)), c.count) << c.json;
  // The writer emits the full unsigned range as a plain integer, the largest value included.
  EXPECT_EQ(json::to_compact(unsigned_count_value(0)), "0");
  EXPECT_EQ(json::to_compact(unsigned_count_value(18446744073709551615ull)),
            "18446744073709551615");
}

// A minimal adapter over a Chat-like body: shows that an implementation plugs into the
// interface and that the shared routines compose into the operations.
class ChatLikeAdapter final : public testing::NoopAdapter {
 public:
  // Text is looked for only under messages, so a body without that member gives an empty list.
  std::vector<std::string> text_pointers(const StageContext& c) const override {
    std::vector<std::string> out;
    if (const json::Value* m = c.body.get("messages")) message_text_pointers(*m, out);
    return out;
  }
  void set_max_output_tokens(StageContext& c, std::uint64_t n) const override {
    // A body that is not an object is left unchanged. An existing max_tokens is overwritten in
    // place, as the test below shows when -5 becomes 256 without moving.
    if (json::Object* o = c.body.if_object()) o->set("max_tokens", unsigned_count_value(n));
  }
  std::optional<std::uint64_t> get_max_output_tokens(const StageContext& c) const override {
    const json::Value* v = c.body.get("max_tokens");
    // A missing member and an unreadable one (negative, fractional or non-number) both give
    // nullopt.
    return v ? read_unsigned_count(*v) : std::nullopt;
  }
  void add_stop_sequence(StageContext& c, std::string_view s) const override {
    add_string_to_list(c.body, "stop", s);
  }
  void retain_tools(StageContext& c, const std::vector<bool>& keep) const override {
    retain_tools_by_mask(c.body, keep);
  }
};

TEST(ProviderAdapterInterface, ImplementationsPlugIn) {
  const ChatLikeAdapter adapter;
  const ProviderAdapter& a = adapter;
  // The body starts with max_tokens -5, so the getter first reports nullopt. After the setter
  // runs, the member holds 256 at its old position, and the stop list is appended after it because
  // the body had none.
  StageContext c{std::nullopt,
                 parse(R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":-5})"),
                 Provider::OpenAi};
  EXPECT_EQ(a.text_pointers(c), Pointers{"/messages/0/content"});
  EXPECT_EQ(a.get_max_output_tokens(c), std::nullopt);
  a.set_max_output_tokens(c, 256);
  a.add_stop_sequence(c, "END");
  EXPECT_EQ(a.get_max_output_tokens(c), 256u);
  EXPECT_EQ(json::to_compact(c.body),
            R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":256,"stop":["END"]})");
}

}  // namespace
}  // namespace quobrel
