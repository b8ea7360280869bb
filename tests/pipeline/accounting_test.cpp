/*
 * Exercises token accounting over request bodies: count_text_tokens sums a token count for each
 * string the adapter points at. A TokenMemo keeps one count per distinct text, so repeated or
 * unchanged texts are encoded once. CountingCounter and its shared CountLog record every encoding,
 * so the tests can check both the totals and how often each text reached the counter. Further
 * tests cover recounting after an edit from the previous body, how the memo holds and releases
 * shared long strings, the compact text that count_tool_tokens encodes, and how cache_control
 * markers drive frozen_pointers and count_frozen_tokens.
 */
#include "pipeline/accounting.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "tokens/select_tokenizer.h"

namespace quobrel {
namespace {

using testing::CountingCounter;
using testing::CountLog;
using testing::FixedPointerAdapter;
using testing::make_context;
using testing::TestAdapter;

// Sorting makes the comparison independent of the order in which the set yields its pointers.
std::vector<std::string> sorted(const PointerSet& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CountTextTokens, RepeatedTextCountsPerPointerButEncodesOnce) {
  auto log = std::make_shared<CountLog>();
  CountingCounter counter(log);
  TestAdapter adapter;
  const StageContext context = make_context(R"({"messages":[
      {"role":"user","content":"alpha beta gamma"},
      {"role":"assistant","content":"alpha beta gamma"},
      {"role":"user","content":[{"type":"text","text":"alpha beta gamma"},
                                {"type":"text","text":"delta"}]}]})");
  TokenMemo memo;
  // The counting counter gives 3 for "alpha beta gamma" and 1 for "delta". The repeated text adds
  // 3 at each of its three pointers, so the total is 10.
  EXPECT_EQ(count_text_tokens(context, adapter, counter, memo), 3u + 3u + 3u + 1u);
  EXPECT_EQ(log->calls_for("alpha beta gamma"), 1);
  EXPECT_EQ(log->calls_for("delta"), 1);
  // Two distinct texts give two encodings, although four strings were counted.
  EXPECT_EQ(log->total, 2);

  // A second count over the same memo encodes nothing again.
  EXPECT_EQ(count_text_tokens(context, adapter, counter, memo), 10u);
  EXPECT_EQ(log->total, 2);
  // The memo has one entry per distinct text, not one per pointer.
  EXPECT_EQ(memo.size(), 2u);
}

// After an edit, texts the memo lacks are recounted from the text at the same pointer before it;
// the totals equal a whole count of every text with a fresh memo (the old path).
TEST(CountTextTokens, RecountFromThePreviousBodyEqualsTheWholeCount) {
  const std::unique_ptr<TokenCounter> counter = select_tokenizer(Provider::OpenAi, "gpt-4o");
  TestAdapter adapter;
  std::string log;
  // Builds a 400-line log with repeating unit names and a warning on every ninth line, long enough
  // that the edits below fall in its middle.
  for (int i = 0; i < 400; ++i)
    log += "step " + std::to_string(i) + ": compiled src/unit_" + std::to_string(i % 37) +
           ".cpp\n" + (i % 9 == 0 ? "  warning: unused variable 'x'\n" : "");
  std::string edited = log;
  // One edit lengthens a line in place and the other cuts 900 bytes across line boundaries, so the
  // recount must handle both growth and removal.
  edited.replace(edited.find("step 120"), 8, "step 120 [×3]");
  edited.erase(edited.find("step 300"), 900);
  // Texts go through write_string, so quotes, newlines and non-ASCII bytes in them are escaped
  // inside the JSON.
  const auto body = [](const std::string& first, const std::string& second) {
    std::string out = R"({"messages":[{"role":"user","content":)";
    json::write_string(first, out);
    out += R"(},{"role":"assistant","content":)";
    json::write_string(second, out);
    return out + "}]}";
  };
  const StageContext before = make_context(body(log, "short reply\n/done"));
  const StageContext after = make_context(body(edited, "short reply\n/done, again"));
  TokenMemo memo;
  const std::uint64_t first = count_text_tokens(before, adapter, *counter, memo);
  EXPECT_EQ(first, counter->count(log) + counter->count("short reply\n/done"));
  // The memo holds only the unedited texts, so the edited ones are missing from it and are counted
  // with the previous body given.
  const std::uint64_t recounted = count_text_tokens(after, adapter, *counter, memo, &before.body);
  TokenMemo fresh;
  EXPECT_EQ(recounted, count_text_tokens(after, adapter, *counter, fresh));
  EXPECT_EQ(recounted, counter->count(edited) + counter->count("short reply\n/done, again"));
  // Requires the edits to change the total, so the equalities above cannot pass trivially.
  EXPECT_NE(recounted, first);
  // The edited texts are remembered like any other.
  ASSERT_NE(memo.find(edited), nullptr);
  EXPECT_EQ(*memo.find(edited), counter->count(edited));
}

// The memo holds a long text by its shared bytes, not a copy, and lets go of it once no body
// holds it; counts and the number of encodings stay what they were.
TEST(CountTextTokens, MemoKeepsSharedTextsAndForgetsThemWhenUnheld) {
  auto log = std::make_shared<CountLog>();
  CountingCounter counter(log);
  TestAdapter adapter;
  std::string long_text;
  // Grows the text until it reaches SHARE_MIN_BYTES, so share_long_strings stores it as shared
  // bytes while "short text" stays below that size.
  while (long_text.size() < json::Value::SHARE_MIN_BYTES)
    long_text += "word ";
  std::string body = R"({"messages":[{"role":"user","content":")" + long_text +
                     R"("},{"role":"user","content":"short text"}]})";
  auto context = std::make_unique<StageContext>(make_context(body));
  context->body.share_long_strings();
  const json::Value& stored =
      context->body.get("messages")->as_array()[0].as_object().find("content")[0];
  ASSERT_NE(stored.shared_string(), nullptr);
  // Records the holder count before counting, so the memo's one extra reference shows exactly.
  const long holders = stored.shared_string().use_count();

  TokenMemo memo;
  const std::uint64_t total = count_text_tokens(*context, adapter, counter, memo);
  EXPECT_EQ(log->total, 2);
  // One more holder: the memo's, sharing the body's bytes.
  EXPECT_EQ(stored.shared_string().use_count(), holders + 1);
  ASSERT_NE(memo.find(long_text), nullptr);

  // Still held by the body: kept, and a second count encodes nothing.
  memo.forget_unheld(json::Value::SHARE_MIN_BYTES);
  EXPECT_EQ(memo.size(), 2u);
  EXPECT_EQ(count_text_tokens(*context, adapter, counter, memo), total);
  EXPECT_EQ(log->total, 2);

  // Without the body only the short text, which the memo copied, remains.
  context.reset();
  memo.forget_unheld(json::Value::SHARE_MIN_BYTES);
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo.find(long_text), nullptr);
  ASSERT_NE(memo.find("short text"), nullptr);
  const StageContext again = make_context(body);
  EXPECT_EQ(count_text_tokens(again, adapter, counter, memo), total);
  // The long text had to be encoded a second time after it was forgotten, while the short text was
  // still served from the memo.
  EXPECT_EQ(log->calls_for(long_text), 2);
  EXPECT_EQ(log->calls_for("short text"), 1);
}

// Texts of one length are told apart by their bytes, also once there are enough of them that the
// memo looks them up by hash; each is encoded once, and one it never saw is not found.
TEST(TokenMemo, TextsOfOneLengthKeepTheirOwnCounts) {
  auto log = std::make_shared<CountLog>();
  CountingCounter counter(log);
  TokenMemo memo;
  std::vector<std::string> texts;
  // Builds forty texts of 30 bytes each. One to six spaces at offsets 3, 7, 11 and so on give
  // differing piece counts, and the last byte 'A' + i makes every text distinct.
  for (int i = 0; i < 40; ++i) {
    std::string text(30, 'w');
    for (int k = 0; k <= i % 6; ++k)
      text[3 + 4 * k] = ' ';
    text.back() = static_cast<char>('A' + i);
    texts.push_back(text);
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      const std::uint64_t want = CountingCounter::pieces(texts[i]);
      EXPECT_EQ(
          i % 2 ? memo.count(texts[i], counter) : memo.count_edited(texts[i], nullptr, counter),
          want);
      ASSERT_NE(memo.find(texts[i]), nullptr);
      EXPECT_EQ(*memo.find(texts[i]), want);
      EXPECT_EQ(log->calls_for(texts[i]), 1);
    }
  }
  EXPECT_EQ(memo.size(), texts.size());
  EXPECT_EQ(log->total, static_cast<int>(texts.size()));
  // The unseen text differs from a stored one only in its last byte, and substr(1) is one byte
  // shorter, so neither may match.
  std::string unseen = texts.front();
  unseen.back() = '!';
  EXPECT_EQ(memo.find(unseen), nullptr);
  EXPECT_EQ(memo.find(texts.front().substr(1)), nullptr);
}

// Long texts of one length that no body holds any more are forgotten, from a bucket looked up by
// hash too; the others stay and are still found.
TEST(TokenMemo, ForgetsUnheldTextsOfOneLength) {
  auto log = std::make_shared<CountLog>();
  CountingCounter counter(log);
  TokenMemo memo;
  std::vector<std::shared_ptr<const std::string>> held;
  for (int i = 0; i < 20; ++i) {
    std::string text(json::Value::SHARE_MIN_BYTES, 'x');
    // Each text is SHARE_MIN_BYTES long with one space at offset 7i, so all twenty share a length
    // but differ in their bytes.
    text[static_cast<std::size_t>(i) * 7] = ' ';
    held.push_back(std::make_shared<const std::string>(std::move(text)));
    // Passing the shared pointer lets the memo hold the text by those bytes, so resetting held[i]
    // leaves that text unheld.
    memo.count_edited(*held.back(), nullptr, counter, held.back());
  }
  std::vector<std::string> dropped;
  // Drops indices 0, 3, 6, 9, 12, 15 and 18, which is seven texts and leaves thirteen.
  for (std::size_t i = 0; i < held.size(); i += 3) {
    dropped.push_back(*held[i]);
    held[i].reset();
  }
  memo.forget_unheld(json::Value::SHARE_MIN_BYTES);
  EXPECT_EQ(memo.size(), 20u - dropped.size());
  for (const std::string& text : dropped)
    EXPECT_EQ(memo.find(text), nullptr);
  for (const auto& text : held) {
    if (text == nullptr) continue;
    ASSERT_NE(memo.find(*text), nullptr);
    EXPECT_EQ(*memo.find(*text), CountingCounter::pieces(*text));
    // Counting a kept text again is served from the memo, so the log total stays at the twenty
    // first encodings.
    EXPECT_EQ(memo.count_edited(*text, nullptr, counter, text), CountingCounter::pieces(*text));
  }
  EXPECT_EQ(log->total, 20);
}

TEST(CountTextTokens, PointersToNothingOrNonStringsAddNothing) {
  auto log = std::make_shared<CountLog>();
  CountingCounter counter(log);
  // Only "/a" ("one two", 2 pieces) and "/c/1" ("three", 1 piece) are strings. The number, the
  // missing member, the null and the malformed pointer each add nothing and are never encoded.
  FixedPointerAdapter adapter({"/a", "/b", "/missing", "/c/0", "/c/1", "not a pointer"});
  const StageContext context = make_context(R"({"a":"one two","b":7,"c":[null,"three"]})");
  TokenMemo memo;
  EXPECT_EQ(count_text_tokens(context, adapter, counter, memo), 3u);
  EXPECT_EQ(log->total, 2);
}

TEST(CountTextTokens, NoTextsNoToolsCountZero) {
  auto log = std::make_shared<CountLog>();
  CountingCounter counter(log);
  TestAdapter adapter;
  const StageContext context = make_context(R"({"model":"m","messages":[]})");
  TokenMemo memo;
  EXPECT_EQ(count_text_tokens(context, adapter, counter, memo), 0u);
  // Without a "tools" member the tool count is zero and nothing is encoded.
  EXPECT_EQ(count_tool_tokens(context, counter), 0u);
  EXPECT_EQ(log->total, 0);
}

TEST(CountToolTokens, AnyKindOfToolsIsCountedFromItsCompactText) {
  struct Case {
    const char* body;
    const char* counted;
  };
  // The counted text is the compact form of whatever "tools" holds, of any JSON type. Whitespace
  // is removed, while member order, number spellings such as 1.50 and 1e3, and string escapes stay
  // as written.
  const Case cases[] = {
      {R"({"tools": []})", "[]"},
      {R"({"tools": {"b": 1.50, "a": [1, 2, "x y"]}})", R"({"b":1.50,"a":[1,2,"x y"]})"},
      {R"({"tools": "get weather"})", R"("get weather")"},
      {R"({"tools": null})", "null"},
      {R"({"tools": 1e3})", "1e3"},
      {R"({"tools": [{"name": "f", "description": "say \"hi\"\n"}]})",
       R"([{"name":"f","description":"say \"hi\"\n"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto log = std::make_shared<CountLog>();
    CountingCounter counter(log);
    const StageContext context = make_context(c.body);
    EXPECT_EQ(count_tool_tokens(context, counter), CountingCounter::pieces(c.counted));
    EXPECT_EQ(log->total, 1);
    EXPECT_EQ(log->calls_for(c.counted), 1);
  }
}

TEST(CountToolTokens, NonObjectBodyOrNoToolsCountsZero) {
  // Covers an array body, a string body, and a member named "tool" without the s.
  for (const char* body : {R"([{"tools":[]}])", R"("tools")", R"({"tool":[1]})"}) {
    auto log = std::make_shared<CountLog>();
    CountingCounter counter(log);
    EXPECT_EQ(count_tool_tokens(make_context(body), counter), 0u) << body;
    EXPECT_EQ(log->total, 0) << body;
  }
}

// Every pointer shape a body can produce, whatever its values.
const std::vector<std::string> ALL_POINTERS = {
    "/system",
    "/system/0/text",
    "/system/1/text",
    "/systemInstruction/parts/0/text",
    "/system_instruction/parts/0/text",
    "/instructions",
    "/messages/0/content",
    "/messages/1/content/0/text",
    "/messages/2/content/1/text",
    "/messages/3/content",
    "/messages/x/content",
    "/input/0/content",
    "/contents/0/parts/0/text",
};

TEST(FrozenPointers, SystemMarkerAndMessageMarkerFreezeThroughTheLastMarkedMessage) {
  FixedPointerAdapter adapter(ALL_POINTERS);
  const StageContext context = make_context(R"({
      "system":[{"type":"text","text":"a"},
                {"type":"text","text":"b","cache_control":{"type":"ephemeral"}}],
      "messages":[{"role":"user","content":"m0"},{"role":"assistant","content":"m1"},
                  {"role":"user","content":[{"type":"text","text":"x"},
                     {"type":"text","text":"y","cache_control":{"type":"ephemeral"}}]},
                  {"role":"user","content":"m3"}]})");
  // The last marker is in message 2, so messages 0 to 2 are frozen by their pointer shapes,
  // whether or not those elements exist, along with every system pointer. Message 3,
  // "/messages/x/content" and the other top-level shapes stay unfrozen.
  const std::vector<std::string> expected = {"/messages/0/content",
                                             "/messages/1/content/0/text",
                                             "/messages/2/content/1/text",
                                             "/system",
                                             "/system/0/text",
                                             "/system/1/text"};
  EXPECT_EQ(sorted(frozen_pointers(context, adapter)), expected);
}

TEST(FrozenPointers, StringSystemWithMarkerInFirstMessageFreezesOnlyThatMessage) {
  FixedPointerAdapter adapter(ALL_POINTERS);
  // A cache_control member counts as a marker even when its value is null. The string system has
  // no marker, so only message 0 is frozen.
  const StageContext context = make_context(R"({"system":"plain",
      "messages":[{"role":"user","content":"m0","cache_control":null},
                  {"role":"user","content":"m1"}]})");
  EXPECT_EQ(sorted(frozen_pointers(context, adapter)),
            std::vector<std::string>{"/messages/0/content"});
}

TEST(FrozenPointers, SystemMarkerAloneFreezesOnlySystemPointers) {
  FixedPointerAdapter adapter(ALL_POINTERS);
  // "/system/1/text" is frozen although the body has only one system entry, because pointers are
  // judged by their shape.
  const StageContext context = make_context(
      R"({"system":[{"text":"s","cache_control":{}}],"messages":[{"role":"user","content":"m"}]})");
  EXPECT_EQ(sorted(frozen_pointers(context, adapter)),
            (std::vector<std::string>{"/system", "/system/0/text", "/system/1/text"}));
}

TEST(FrozenPointers, NoMarkerOutsideToolsGivesNothingWithoutAskingForPointers) {
  // Covers a marker only inside tools, a body whose messages is not an array, an array body, and
  // "cache_control" as a value rather than a key.
  const char* bodies[] = {
      R"({"system":"s","messages":[{"role":"user","content":"m"}],
          "tools":[{"name":"t","cache_control":{"type":"ephemeral"}}]})",
      R"({"messages":"not an array","cache_control":{}})",
      R"([{"system":[{"cache_control":{}}]}])",
      R"({"system":"cache_control","messages":[]})",
  };
  for (const char* body : bodies) {
    FixedPointerAdapter adapter(ALL_POINTERS);
    EXPECT_TRUE(frozen_pointers(make_context(body), adapter).empty()) << body;
    // None of these bodies makes frozen_pointers ask the adapter for pointers at all.
    EXPECT_EQ(adapter.pointer_calls, 0) << body;
  }
}

TEST(FrozenTokens, CountsFrozenStringsFromTheMemo) {
  auto log = std::make_shared<CountLog>();
  CountingCounter counter(log);
  TestAdapter adapter;
  const StageContext context = make_context(R"({
      "system":[{"type":"text","text":"one two","cache_control":{}}],
      "messages":[{"role":"user","content":"three four five","cache_control":{}},
                  {"role":"user","content":"six"}]})");
  TokenMemo memo;
  // Counts 2 for "one two", 3 for "three four five" and 1 for "six". The frozen texts are the
  // first two, 5 tokens.
  EXPECT_EQ(count_text_tokens(context, adapter, counter, memo), 6u);
  const int calls = log->total;
  const PointerSet frozen = frozen_pointers(context, adapter);
  EXPECT_EQ(count_frozen_tokens(context, frozen, counter, memo), 5u);
  EXPECT_EQ(log->total, calls);  // every frozen text came from the memo

  // Without the memo the texts are counted and not remembered.
  TokenMemo empty;
  // A memo without the texts still gives the right count, but it gains no entries.
  EXPECT_EQ(count_frozen_tokens(context, frozen, counter, empty), 5u);
  EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
}  // namespace quobrel
