/*
 * Unit tests for the TOON encoder's parts: the quoting rules for values and keys, the escaping
 * done by append_quoted, and the output of encode_table for whole tables and for inputs it
 * refuses. encode_table takes a parsed json::Value. The two helpers parse and encode while
 * recording a failure rather than stopping, so one bad case still lets the cases after it run.
 */
#include "stages/serialize_toon/toon_encode.h"

#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"

namespace quobrel::toon {
namespace {

// On a parse failure the failure is recorded and a default Value is returned, so the caller can go
// on.
json::Value parse_ok(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// Returns an empty string when encoding fails, so the caller's comparison with the expected text
// fails as well; the error detail is printed beside the input.
std::string encode_ok(std::string_view json_text) {
  Result<std::string> out = encode_table(parse_ok(json_text));
  EXPECT_TRUE(out.ok()) << json_text << ": " << (out.ok() ? "" : out.error().detail());
  return out.ok() ? out.value() : std::string();
}

// A value needs quotes when it is empty, starts or ends with a blank, equals true, false or null,
// looks like a number, starts with "-" or "#", or holds a colon, comma, bracket, brace, quote,
// backslash or control character. "1.", ".5" and "12a" stay bare because they are not read as
// numbers, and "True", "Infinity" and "NaN" stay bare too.
TEST(ToonQuoting, StringValues) {
  struct Case {
    std::string text;
    bool quoted;
  };
  const Case cases[] = {
      {"", true},           {"plain", false},       {"two words", false},
      {" padded", true},    {"padded ", true},      {"\tx", true},
      {"x\t", true},        {"true", true},         {"false", true},
      {"null", true},       {"True", false},        {"nullable", false},
      {"42", true},         {"-7", true},           {"+7", true},
      {"3.14", true},       {"1e5", true},          {"1E-5", true},
      {"007", true},        {"1.", false},          {".5", false},
      {"1e", false},        {"12a", false},         {"a:b", true},
      {"say \"hi\"", true}, {"back\\slash", true},  {"[x", true},
      {"x]", true},         {"{x", true},           {"x}", true},
      {"a,b", true},        {"line\nbreak", true},  {"bell\x07", true},
      {"-dash", true},      {"#hash", true},        {"in-dash", false},
      {"in#hash", false},   {"caf\xc3\xa9", false}, {"\xe2\x80\x94", false},
      {"a|b", false},       {"a\x7f", false},       {"Infinity", false},
      {"NaN", false},       {"\xd9\xa3", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_needs_quotes(c.text), c.quoted) << '"' << c.text << '"';
}

// A bare key starts with a letter or underscore and goes on with letters, digits, underscores and
// dots. Anything else is quoted, including the empty key, a leading digit or dot, a hyphen, and
// bytes beyond ASCII.
TEST(ToonQuoting, Keys) {
  struct Case {
    std::string key;
    bool quoted;
  };
  const Case cases[] = {
      {"id", false},         {"_x", false}, {"a.b", false}, {"A9_.z", false}, {"", true},
      {"9a", true},          {".a", true},  {"a-b", true},  {"a b", true},    {"a,b", true},
      {"caf\xc3\xa9", true}, {"a:b", true}, {"x\"y", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(key_needs_quotes(c.key), c.quoted) << '"' << c.key << '"';
}

TEST(ToonQuoting, EscapesBackslashQuoteAndControls) {
  std::string out;
  append_quoted("a\\b\"c\nd\re\tf\bg\fh\x01i\x1f", out);
  EXPECT_EQ(out, R"("a\\b\"c\nd\re\tf\u0008g\u000ch\u0001i\u001f")");
  out.clear();
  append_quoted(std::string("\0", 1), out);
  EXPECT_EQ(out, R"("\u0000")");
}

// A header "[N]{keys}:" comes first, then one line per row indented by two spaces, with cells
// joined by commas and no trailing newline.
TEST(ToonEncode, TabularForm) {
  EXPECT_EQ(
      encode_ok(R"([{"id":1,"name":"Ada","admin":true},{"id":2,"name":"Bob Li","admin":null}])"),
      "[2]{id,name,admin}:\n  1,Ada,true\n  2,Bob Li,null");
  // Quoted keys and values inside the header and rows.
  EXPECT_EQ(encode_ok(R"([{"first name":"","a,b":"x,y"}])"),
            "[1]{\"first name\",\"a,b\"}:\n  \"\",\"x,y\"");
}

// Every row is written in the first row's key order, whatever order its own members come in.
TEST(ToonEncode, RowsInAnotherOrderFollowTheHeader) {
  EXPECT_EQ(encode_ok(R"([{"a":1,"b":2,"c":3},{"c":6,"a":4,"b":5},{"a":7,"b":8,"c":9}])"),
            "[3]{a,b,c}:\n  1,2,3\n  4,5,6\n  7,8,9");
}

// With no keys the header has no braces, and each row becomes a bare "-" line.
TEST(ToonEncode, EmptyObjectsUseTheListForm) {
  EXPECT_EQ(encode_ok("[{},{},{}]"), "[3]:\n  -\n  -\n  -");
  EXPECT_EQ(encode_ok("[{}]"), "[1]:\n  -");
}

TEST(ToonEncode, NumbersKeepTheirSourceText) {
  // No detour through a double: long integers stay exact and huge exponents stay short.
  EXPECT_EQ(
      encode_ok(R"([{"n":12345678901234567891},{"n":1e999999999},{"n":1.50},{"n":-0},{"n":1E+2}])"),
      "[5]{n}:\n  12345678901234567891\n  1e999999999\n  1.50\n  -0\n  1E+2");
}

// Each input breaks one requirement: an array of at least one object, every row carrying exactly
// the first row's keys, and only scalar cells.
TEST(ToonEncode, RefusesWhatIsNotATable) {
  const char* cases[] = {
      "{}",                                // not an array
      "[]",                                // no rows
      "[1,2]",                             // rows are not objects
      R"([{"a":1},2])",                    // a later row is not an object
      R"([{"a":1},{"b":1}])",              // another key set
      R"([{"a":1},{"a":1,"b":2}])",        // more keys
      R"([{"a":1,"b":2},{"b":1,"c":2}])",  // same size, other names, other order
      R"([{"a":[1]}])",                    // an array cell
      R"([{"a":1},{"a":{}}])",             // an object cell
      R"([{},{"a":1}])",                   // empty first row, then members
  };
  for (const char* text : cases) {
    Result<std::string> out = encode_table(parse_ok(text));
    EXPECT_FALSE(out.ok()) << text;
  }
}

// Row b holds the same 300 keys in reverse order, each value equal to its key's index, so after
// reordering both rows must print identically.
TEST(ToonEncode, WideRowsInShuffledOrder) {
  std::string a = "{";
  std::string b = "{";
  const int width = 300;
  for (int i = 0; i < width; ++i) {
    a += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
    const int j = width - 1 - i;
    b += (i ? "," : "") + std::string("\"k") + std::to_string(j) + "\":" + std::to_string(j);
  }
  const std::string out = encode_ok("[" + a + "}," + b + "}]");
  // The output is a header, then row one, then row two, with no trailing newline. The text between
  // the two newlines is row one, and the rest is row two.
  const std::size_t first = out.find('\n');
  const std::size_t second = out.find('\n', first + 1);
  EXPECT_EQ(out.substr(first + 1, second - first - 1), out.substr(second + 1));
}

}  // namespace
}  // namespace quobrel::toon
