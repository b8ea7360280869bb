/*
 * Tests the request-text helpers. lower_words splits text into lower-cased words, and
 * message_index_of_pointer reads an entry index from a JSON pointer. contains_cache_control,
 * get_messages, has_system_message and is_tool_result_pointer inspect parsed request bodies. The
 * error-builder tests pin exact message texts and the order of error chains.
 */
#include "request/request_text.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/parse.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

// A failed parse fails the test but returns an empty json::Value, so the remaining checks still
// run.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

using Words = std::vector<std::string>;

TEST(LowerWords, SegmentsAndLowerCases) {
  struct Case {
    std::string text;
    Words words;
  };
  // Texts of only punctuation or whitespace give no words, because a segment needs a letter or
  // digit to count.
  const Case cases[] = {
      {"Hello, WORLD! \xc3\x9cn\xc3\xaf"
       "code 42",
       {"hello", "world",
        "\xc3\xbcn\xc3\xaf"
        "code",
        "42"}},
      {"", {}},
      {"-- .. -. ...", {}},
      {"  \t\n ", {}},
      // UAX #29 keeps these together: apostrophe and full stop between letters, decimals, the
      // connector underscore.
      {"can't stop", {"can't", "stop"}},
      {"pi is 3.14", {"pi", "is", "3.14"}},
      {"e.g. this", {"e.g", "this"}},
      {"foo_bar foo-bar", {"foo_bar", "foo", "bar"}},
      {"the the THE", {"the", "the", "the"}},
      // Full lower-casing: one character may become several (U+0130 -> i + combining dot).
      {"\xc4\xb0stanbul", {"i\xcc\x87stanbul"}},
      // Final sigma in the root locale.
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}},
      // Ideographs are one word per character by default; emoji are not words.
      {"\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", {"\xe4\xb8\xad", "\xe6\x96\x87"}},
      {"x1 2y", {"x1", "2y"}},
      // ASCII and other lines mixed: each line is segmented alone.
      {"Caf\xc3\x89 OK\nIt's 3.14\r\n\xce\xa3"
       "A B",
       {"caf\xc3\xa9", "ok", "it's", "3.14",
        "\xcf\x83"
        "a",
        "b"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lower_words(c.text), c.words) << c.text;
}

// Pure-ASCII texts are segmented and lower-cased directly; the result must be the general one:
// the segments between word boundaries that hold a letter or digit, lower-cased.
TEST(LowerWords, AsciiMatchesGeneralPath) {
  // The alphabet mixes both letter cases, digits, the underscore, and punctuation that
  // word-boundary rules may join. One character in ten is any ASCII value, control characters
  // included.
  const std::string alphabet = "aBzQ09_:.,;' \t\r\n-";
  std::mt19937_64 rng(19);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const std::size_t length = rng() % 30;
    for (std::size_t i = 0; i < length; ++i)
      s += rng() % 10 == 0 ? static_cast<char>(rng() % 128) : alphabet[rng() % alphabet.size()];
    std::vector<std::string> expected;
    // Expected words come from the general path: text::word_boundaries gives the cuts, and each
    // segment with an ASCII letter or digit is lower-cased.
    const std::vector<std::size_t> b = text::word_boundaries(s);
    for (std::size_t k = 1; k < b.size(); ++k) {
      const std::string segment = s.substr(b[k - 1], b[k] - b[k - 1]);
      if (segment.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
          std::string::npos)
        expected.push_back(text::to_lower(segment));
    }
    ASSERT_EQ(lower_words(s), expected) << '"' << s << '"';
  }
}

// Only a first segment of exactly "messages", "input" or "contents" qualifies. The next segment
// must be ASCII digits with at most one leading "+", ending at "/" or the end of the string. The
// value must fit in 64 bits: 18446744073709551615 passes and one more fails. Leading zeros are
// allowed, so "018446744073709551615" passes.
TEST(MessageIndexOfPointer, ParsesTheEntrySegmentByHand) {
  struct Case {
    std::string pointer;
    std::optional<std::uint64_t> index;
  };
  const Case cases[] = {
      {"/messages/3/content/0/text", 3},
      {"/input/12/output", 12},
      {"/contents/007/parts/0/text", 7},
      {"/contents/+2", 2},
      {"/messages/0", 0},
      {"/messages/+0/x", 0},
      {"/messages/18446744073709551615", 18446744073709551615ull},
      {"/messages/018446744073709551615/a", 18446744073709551615ull},
      {"/messages/18446744073709551616", std::nullopt},
      {"/input/99999999999999999999", std::nullopt},
      {"/messages/-1/content", std::nullopt},
      {"/messages//content", std::nullopt},
      {"/messages/", std::nullopt},
      {"/messages/+", std::nullopt},
      {"/messages/++1", std::nullopt},
      {"/messages/+-1", std::nullopt},
      {"/messages/ 1", std::nullopt},
      {"/messages/1 ", std::nullopt},
      {"/messages/1a/b", std::nullopt},
      {"/messages/0x1", std::nullopt},
      {"/messages/1e2", std::nullopt},
      {"/messages/1.0", std::nullopt},
      {"/messages/\xd9\xa3", std::nullopt},  // Arabic-Indic three is no ASCII digit
      {"/input", std::nullopt},
      {"/messagesX/1", std::nullopt},
      {"/Messages/1", std::nullopt},
      {"messages/1", std::nullopt},
      {"/instructions", std::nullopt},
      {"/system/0/text", std::nullopt},
      {"/tools/0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(message_index_of_pointer(c.pointer), c.index) << c.pointer;
}

// The key must match exactly and may hold any value, null and false included. It is found in
// objects nested inside arrays. A string value or array element equal to the key does not count.
TEST(ContainsCacheControl, FindsTheKeyAtAnyDepth) {
  struct Case {
    const char* json;
    bool found;
  };
  const Case cases[] = {
      {R"({"cache_control": null})", true},
      {R"({"cache_control": {"type": "ephemeral"}})", true},
      {R"({"messages": [{"content": [{"type": "text", "text": "x"},
          {"type": "text", "text": "y", "cache_control": {"type": "ephemeral"}}]}]})",
       true},
      {R"([[[{"a": 1}, {"cache_control": false}]]])", true},
      {R"({"text": "cache_control"})", false},
      {R"(["cache_control"])", false},
      {R"({"Cache_Control": 1, "cache-control": 2, "cache_control ": 3})", false},
      {R"("cache_control")", false},
      {"null", false},
      {"{}", false},
      {"[]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contains_cache_control(parse(c.json)), c.found) << c.json;
}

TEST(ContainsCacheControl, DeepNestingDoesNotExhaustTheStack) {
  json::Value v = json::Object{};
  json::Value* cur = &v;
  // Builds 200000 levels of object, array, object to exercise a non-recursive walk.
  for (int i = 0; i < 200000; ++i) {
    json::Array a;
    a.push_back(json::Object{});
    cur->as_object().set("k", json::Value(std::move(a)));
    // cur moves to the object just stored, so the next pass nests one level deeper.
    cur = &cur->as_object().find("k")->as_array()[0];
  }
  EXPECT_FALSE(contains_cache_control(v));
  // A key added at the deepest level makes the same search true, so the walk reaches the bottom.
  cur->as_object().set("cache_control", json::Value());
  EXPECT_TRUE(contains_cache_control(v));
  // Release iteratively too: the recursive destructor would overflow here.
  while (true) {
    // Each pass makes the element under "k" the new root, until a level has no "k".
    json::Value* k = v.get("k");
    if (k == nullptr) break;
    json::Value inner = std::move(k->as_array()[0]);
    v = std::move(inner);
  }
}

// The "messages" member is returned whatever its type, null included. nullptr comes back when the
// key is absent or the body is not an object. A non-const body allows edits through the pointer.
TEST(GetMessages, ReturnsTheMemberOfAnyType) {
  const json::Value body = parse(R"({"model": "x", "messages": 5})");
  const json::Value* m = get_messages(body);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->number_text(), "5");
  EXPECT_EQ(get_messages(parse(R"({"message": []})")), nullptr);
  EXPECT_NE(get_messages(parse(R"({"messages": null})")), nullptr);
  EXPECT_EQ(get_messages(parse("[]")), nullptr);

  json::Value editable = parse(R"({"messages": []})");
  get_messages(editable)->as_array().push_back(json::Value(true));
  EXPECT_EQ(editable.get("messages")->as_array().size(), 1u);
}

// The role must be the string "system" exactly. Non-objects and non-string roles are passed over,
// so a later match is still found.
TEST(HasSystemMessage, ExactRoleStringOnly) {
  struct Case {
    const char* json;
    bool found;
  };
  const Case cases[] = {
      {R"([{"role": "user"}, {"role": "system", "content": "x"}])", true},
      {R"([{"role": "system"}])", true},
      {R"([])", false},
      {R"([{"role": "System"}])", false},
      {R"([{"role": " system"}])", false},
      {R"([{"role": "system "}])", false},
      {R"([{"role": "developer"}])", false},
      {R"([{"role": ["system"]}])", false},
      {R"([{"role": null}, "system", ["system"], {"content": "system"}])", false},
      {R"([{"Role": "system"}])", false},
      {R"([1, {"role": 0}, {"role": "system"}])", true},
  };
  for (const Case& c : cases) {
    const json::Value v = parse(c.json);
    EXPECT_EQ(has_system_message(v.as_array()), c.found) << c.json;
  }
}

TEST(EngineErrors, TextsAreExact) {
  const Error detection = provider_detection_error();
  EXPECT_EQ(detection.message(),
            "could not auto-detect provider from request shape; pass --provider openai|anthropic");
  // Pinning the length makes any change to the text fail here too.
  EXPECT_EQ(detection.message().size(), 83u);
  EXPECT_EQ(detection.chain().size(), 1u);
  // With a one-link chain, detail equals the message.
  EXPECT_EQ(detection.detail(), detection.message());

  const Error unknown = message_error("unknown preset 'x'");
  EXPECT_EQ(unknown.message(), "unknown preset 'x'");
  EXPECT_EQ(unknown.chain().size(), 1u);
}

TEST(EngineErrors, JsonErrorCarriesTheReaderErrorAsCause) {
  auto bad = json::parse("{\"a\": }");
  ASSERT_FALSE(bad.ok());
  const std::string reader_text = bad.error().detail();
  // message holds only the new context. detail joins it to the reader's text with ": ", and the
  // reader's error stays later in the chain.
  const Error e = json_error_with_context("request body is not valid JSON", std::move(bad).error());
  EXPECT_EQ(e.message(), "request body is not valid JSON");
  EXPECT_EQ(e.detail(), "request body is not valid JSON: " + reader_text);
  ASSERT_GE(e.chain().size(), 2u);

  const Error nested =
      json_error_with_context("failed to serialize request", Error("inner").context("middle"));
  // Chains list the outermost context first, one link per wrapping.
  EXPECT_EQ(nested.chain(),
            (std::vector<std::string>{"failed to serialize request", "middle", "inner"}));
  EXPECT_EQ(nested.detail(), "failed to serialize request: middle: inner");
}

// For Anthropic bodies, the pointer must lead inside a content block whose type is exactly
// "tool_result". The block list itself, other blocks and missing messages give false. For Google
// bodies, a path through a part's functionResponse counts; functionCall and text parts do not.
TEST(ToolResultPointer, AnthropicBlocksAndGoogleResponses) {
  const json::Value anthropic = parse(R"({"messages":[
    {"role":"user","content":"plain"},
    {"role":"user","content":[
      {"type":"tool_result","tool_use_id":"a","content":"out"},
      {"type":"text","text":"asked"},
      {"type":"tool_result","tool_use_id":"b","content":[{"type":"text","text":"part"}]},
      {"type":"Tool_result","content":"x"}]}]})");
  const json::Value google = parse(R"({"contents":[
    {"role":"model","parts":[{"functionCall":{"name":"f","args":{"q":"x"}}}]},
    {"role":"user","parts":[{"functionResponse":{"name":"f","response":{"r":"long"}}},
                            {"text":"why"}]}]})");
  struct Case {
    const json::Value& body;
    const char* pointer;
    bool tool_result;
  };
  const Case cases[] = {
      {anthropic, "/messages/1/content/0/content", true},
      {anthropic, "/messages/1/content/2/content/0/text", true},
      {anthropic, "/messages/1/content/1/text", false},
      {anthropic, "/messages/1/content/3/content", false},
      {anthropic, "/messages/0/content", false},
      {anthropic, "/messages/1/content", false},
      {anthropic, "/messages/9/content/0/content", false},
      {google, "/contents/1/parts/0/functionResponse/response/r", true},
      {google, "/contents/1/parts/1/text", false},
      {google, "/contents/0/parts/0/functionCall/args/q", false},
      {google, "/contents/1/texts/0/x", false},
      {anthropic, "/input/1/content/0/content", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_tool_result_pointer(c.body, c.pointer), c.tool_result) << c.pointer;
}

}  // namespace
}  // namespace quobrel
