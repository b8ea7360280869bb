#include "json/write.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/parse.h"

namespace quobrel::json {
namespace {

TEST(JsonWrite, EscapesOnlyWhatItMust) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c)
    all_controls.push_back(static_cast<char>(c));
  EXPECT_EQ(to_compact(Value(all_controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
            "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  EXPECT_EQ(to_compact(Value("say \"hi\" \\ then / done")), "\"say \\\"hi\\\" \\\\ then / done\"");
  EXPECT_EQ(to_compact(Value("\x7F \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 </script>")),
            "\"\x7F \xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 </script>\"");
  // Long strings go through the block scanner: escapes at every offset.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string s(40, 'x');
    s[at] = '\n';
    std::string want = "\"" + std::string(at, 'x') + "\\n" + std::string(39 - at, 'x') + "\"";
    EXPECT_EQ(to_compact(Value(s)), want) << at;
  }
}

TEST(JsonWrite, MembersInOrderAndNumbersAsStored) {
  Object o;
  o.set("z", Value::number("1.50"));
  o.set("a", Value(Array{Value(), Value(true), Value(false), Value::number("-0")}));
  o.set("m", Value(Object{}));
  o.set("z", Value::number("1E+2"));  // replaced in place
  o.set("e", Value(Array{}));
  EXPECT_EQ(to_compact(Value(std::move(o))),
            "{\"z\":1E+2,\"a\":[null,true,false,-0],\"m\":{},\"e\":[]}");
}

TEST(JsonWrite, AppendsToExistingText) {
  std::string out = "prefix:";
  write_compact(Value(Array{Value::number(std::int64_t{1}), Value("two")}), out);
  EXPECT_EQ(out, "prefix:[1,\"two\"]");
}

TEST(JsonWrite, DeepValuesWithoutRecursion) {
  const int depth = 100000;
  Value v = Value::number(std::int64_t{7});
  for (int i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      Array a;  // not Array{...}: an initializer list would copy
      a.push_back(std::move(v));
      v = Value(std::move(a));
    } else {
      Object o;
      o.set("k", std::move(v));
      v = Value(std::move(o));
    }
  }
  std::string text = to_compact(v);
  std::string expected;
  for (int i = depth - 1; i >= 0; --i)
    expected += (i % 2 == 0) ? "[" : "{\"k\":";
  expected += "7";
  for (int i = 0; i < depth; ++i)
    expected += (i % 2 == 0) ? "]" : "}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(compact_size(v), expected.size());
}

// The measured size is the size of the text written, escapes included; written into storage of
// that size, the text is the same.
TEST(JsonWrite, CompactSizeIsTheWrittenSize) {
  const char* bodies[] = {
      "null",
      "[]",
      "{}",
      R"({"a":[1,-2.5e3,true,false,null],"b":{"":""}})",
      R"(["quote \" backslash \\ slash \/ controls \b\f\n\r\t \u0001\u001f end"])",
      R"({"k\"ey\n":"é ✓ 😀 \ud83d\ude00","n":[[[[{"x":[]}]]]]})",
      R"({"messages":[{"role":"tool","content":"\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"}]})",
  };
  for (const char* text : bodies) {
    SCOPED_TRACE(text);
    Result<Value> parsed = parse(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(compact_size(*parsed), to_compact(*parsed).size());
    // Written into storage of that size, it is the same text.
    std::string in_place(compact_size(*parsed), '?');
    write_compact(*parsed, in_place.data());
    EXPECT_EQ(in_place, to_compact(*parsed));
  }
  const Value long_escapes(std::string(5000, '\n') + std::string(3000, '\x02'));
  EXPECT_EQ(compact_size(long_escapes), 2u + 5000u * 2 + 3000u * 6);
  EXPECT_EQ(to_compact(long_escapes).size(), compact_size(long_escapes));
  std::string in_place(compact_size(long_escapes), '?');
  write_compact(long_escapes, in_place.data());
  EXPECT_EQ(in_place, to_compact(long_escapes));
}

// Strings of any bytes, escapes at every offset of a 16-byte step and long runs of them: the
// measured size is the size of the text written.
TEST(JsonWrite, CompactSizeOfRandomStrings) {
  std::mt19937_64 rng(4242);
  const std::string likely = "\"\\\b\t\n\f\r\x01\x1f\x7f\x80 a/";
  for (int round = 0; round < 3000; ++round) {
    // Now and then long enough that a count per byte lane would pass 255.
    std::string s(round % 100 == 0 ? 4000 + rng() % 6000 : rng() % 100, ' ');
    for (char& c : s)
      c = rng() % 2 == 0 ? likely[rng() % likely.size()] : static_cast<char>(rng() % 256);
    const Value v(s);
    ASSERT_EQ(compact_size(v), to_compact(v).size()) << round;
    Object members;
    members.set(s, Value(Array{v, Value(s + s)}));
    const Value nested(std::move(members));
    ASSERT_EQ(compact_size(nested), to_compact(nested).size()) << round;
  }
}

}  // namespace
}  // namespace quobrel::json
