/*
 * Checks that is_valid accepts exactly the texts parse accepts. It first uses a table of
 * hand-picked edge cases, including the nesting limit kMaxParseDepth, then thirty thousand random
 * small edits of one valid document. The mutation loop runs its own xorshift generator from a
 * fixed seed, so every run tries the same texts.
 */
#include "json/validate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/parse.h"

namespace quobrel::json {
namespace {

std::string nested(std::size_t depth) {
  // depth opening brackets, then as many closing ones; nested(2) is "[[]]".
  return std::string(depth, '[') + std::string(depth, ']');
}

// The validator is the parser without values: every case is checked against parse() too.
TEST(JsonValidate, AgreesWithTheParserOnEdgeCases) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"{}", true},
      {" \t\r\n[1, -0, 2.5e-3, 1E+2, true, false, null]\n", true},
      {R"({"a":{"b":[{"c":"x\u00e9\ud83d\ude00\n\"\\\/"}]},"a":1})", true},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", true},
      {"42", true},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", false},  // byte-order mark
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"[01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[1e]", false},
      {"[-]", false},
      {"[tru]", false},
      {"[nul", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {"[1 2]", false},
      {"[1]]", false},
      {"[1] x", false},
      {"\"a\tb\"", false},  // raw control character
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\udc00")", false},  // lone trailing surrogate
      {R"("\ud800")", false},  // lone leading surrogate
      {R"("\ud800\u0041")", false},
      {R"("\ud800x")", false},
      {"\"\xC3\"", false},              // truncated sequence
      {"\"\xED\xA0\x80\"", false},      // encoded surrogate
      {"\"\xC0\xAF\"", false},          // overlong
      {"\"\xF4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\"abc", false},
      {nested(kMaxParseDepth), true},
      {nested(kMaxParseDepth + 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(parse(c.text).ok(), c.valid) << c.text;
  }
}

TEST(JsonValidate, AgreesWithTheParserOnMutatedInputs) {
  const std::string seed =
      "{\"a\":[1,-2.5e+3,true,false,null,{\"b\":\"x\\u00e9\\ud83d\\ude00\\n\xC3\xA9\"}],"
      "\"c\":{\"d\":[[],{}],\"e\":\"\xF0\x9F\x98\x80/\\\\\"},\"a\":0}";
  // Replacement bytes mix JSON syntax characters with raw bytes, so edits produce both near-valid
  // and malformed text.
  const char bytes[] = {'{',    '}',    '[',    ']',    '"', '\\', ',',    ':',    '0',
                        '-',    'e',    '.',    'u',    ' ', '\n', '\x00', '\x1f', '\x80',
                        '\xC3', '\xED', '\xF4', '\xFF', 'd', '8',  'c'};
  std::uint64_t s = 0x2545F4914F6CDD1Dull;
  // An xorshift64 step with shifts 13, 7 and 17.
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  int valid = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string text = seed;
    // One to three edits per text, each of which replaces, inserts or erases one byte at a
    // position below the current size.
    for (int k = 1 + static_cast<int>(next() % 3); k > 0; --k) {
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          text[at] = bytes[next() % sizeof bytes];
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), bytes[next() % sizeof bytes]);
          break;
        default:
          text.erase(at, 1);
      }
    }
    const bool parsed = parse(text).ok();
    ASSERT_EQ(is_valid(text), parsed) << text;
    valid += parsed ? 1 : 0;
  }
  // Some mutants must still be valid, so the agreement is checked on both outcomes.
  EXPECT_GT(valid, 0);
}

}  // namespace
}  // namespace quobrel::json
