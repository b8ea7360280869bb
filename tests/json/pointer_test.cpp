/*
 * Tests JSON Pointer lookup, replacement, creation and token escaping against one fixed document
 * whose member names need every escape form. doc() parses that document afresh for each test, and
 * at() turns a lookup into compact text or "(none)" so the results fit one table. The set and
 * replace tests compare the whole rewritten document to show which members changed, stayed in
 * place or were added.
 */
#include "json/pointer.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/write.h"

namespace quobrel::json {
namespace {

Value doc() {
  Result<Value> r =
      parse(R"({"a/b":1,"m~n":2,"~1":3,"":4,"x":{"y":[10,20,{"z":"deep"}]},"arr":[],"0":"zero",)"
            R"("s":"text"})");
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that return
  // void.
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

std::string at(const Value& v, std::string_view pointer) {
  const Value* p = pointer_get(v, pointer);
  return p ? to_compact(*p) : "(none)";
}

TEST(JsonPointer, Get) {
  const Value d = doc();
  struct Case {
    const char* pointer;
    const char* want;
  };
  // Tokens decode ~1 to / and ~0 to ~, and "/" names the empty member. Array indexes must be plain
  // decimal with no leading zero, sign, trailing text or overflow, and "-" never resolves for
  // reading. "/a~1b/" fails because its last, empty token is looked up inside the number 1.
  const Case cases[] = {
      {"/a~1b", "1"},
      {"/m~0n", "2"},
      {"/~01", "3"},
      {"/", "4"},
      {"/x/y/0", "10"},
      {"/x/y/2/z", "\"deep\""},
      {"/0", "\"zero\""},
      {"/x/y/3", "(none)"},
      {"/x/y/-", "(none)"},
      {"/x/y/01", "(none)"},
      {"/x/y/+1", "(none)"},
      {"/x/y/1x", "(none)"},
      {"/x/y/99999999999999999999999", "(none)"},
      {"/a/b", "(none)"},
      {"/missing", "(none)"},
      {"/s/0", "(none)"},
      {"/x/y/0/q", "(none)"},
      {"x", "(none)"},
      {"/m~2n", "(none)"},
      {"/m~", "(none)"},
      {"/a~1b/", "(none)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(at(d, c.pointer), c.want) << c.pointer;
  // The empty pointer yields the root itself, not a copy.
  EXPECT_EQ(pointer_get(d, ""), &d);
  Value m = doc();
  // The non-const overload gives a pointer that writes into the document.
  Value* p = pointer_get(m, "/x/y/1");
  ASSERT_NE(p, nullptr);
  *p = Value("changed");
  EXPECT_EQ(at(m, "/x/y/1"), "\"changed\"");
}

TEST(JsonPointer, ReplaceOnlyExisting) {
  Value d = doc();
  EXPECT_TRUE(pointer_replace(d, "/a~1b", Value("A")));
  EXPECT_TRUE(pointer_replace(d, "/x/y/2/z", Value::number("5")));
  // replace never adds: a missing name, an index one past the end and "-" all fail and leave the
  // document unchanged, as the full comparison below shows.
  EXPECT_FALSE(pointer_replace(d, "/new", Value(true)));
  EXPECT_FALSE(pointer_replace(d, "/x/y/3", Value(true)));
  EXPECT_FALSE(pointer_replace(d, "/x/y/-", Value(true)));
  EXPECT_FALSE(pointer_replace(d, "/m~2n", Value(true)));
  EXPECT_EQ(to_compact(d),
            R"({"a/b":"A","m~n":2,"~1":3,"":4,"x":{"y":[10,20,{"z":5}]},"arr":[],"0":"zero",)"
            R"("s":"text"})");
  Value root = Value::number("1");
  EXPECT_TRUE(pointer_replace(root, "", Value("whole")));
  EXPECT_EQ(to_compact(root), "\"whole\"");
}

TEST(JsonPointer, SetCreatesLastStepOnly) {
  Value d = doc();
  // Setting an existing name keeps its position, while new names go at the end, as "new/key" does
  // in the expected text.
  EXPECT_TRUE(pointer_set(d, "/m~0n", Value("kept place")));
  EXPECT_TRUE(pointer_set(d, "/new~1key", Value(Array{})));
  EXPECT_TRUE(pointer_set(d, "/new~1key/-", Value::number("1")));
  // Index 1 equals the array size here, so it appends like "-". Index 3 on the two-element array
  // fails.
  EXPECT_TRUE(pointer_set(d, "/new~1key/1", Value::number("2")));
  EXPECT_FALSE(pointer_set(d, "/new~1key/3", Value::number("3")));
  EXPECT_FALSE(pointer_set(d, "/new~1key/01", Value::number("3")));
  // Only the last step is created, so a missing parent or a string parent makes set fail.
  EXPECT_FALSE(pointer_set(d, "/no/such", Value(true)));
  EXPECT_FALSE(pointer_set(d, "/s/x", Value(true)));
  EXPECT_FALSE(pointer_set(d, "/bad~", Value(true)));
  EXPECT_FALSE(pointer_set(d, "relative", Value(true)));
  EXPECT_TRUE(pointer_set(d, "/x/y/2/w", Value(nullptr)));
  EXPECT_EQ(to_compact(d),
            R"({"a/b":1,"m~n":"kept place","~1":3,"":4,"x":{"y":[10,20,{"z":"deep","w":null}]},)"
            R"("arr":[],"0":"zero","s":"text","new/key":[1,2]})");
}

TEST(JsonPointer, EscapeAndUnescape) {
  EXPECT_EQ(pointer_escape("a/b"), "a~1b");
  EXPECT_EQ(pointer_escape("m~n"), "m~0n");
  // Each ~ becomes ~0 and each / becomes ~1 in one pass, so escaping "~1" gives "~01" and
  // unescaping that yields "~1", not "/".
  EXPECT_EQ(pointer_escape("~1"), "~01");
  EXPECT_EQ(pointer_escape("/~"), "~1~0");
  EXPECT_EQ(pointer_unescape("a~1b"), "a/b");
  EXPECT_EQ(pointer_unescape("m~0n"), "m~n");
  EXPECT_EQ(pointer_unescape("~01"), "~1");
  EXPECT_EQ(pointer_unescape("~10"), "/0");
  EXPECT_EQ(pointer_unescape("plain"), "plain");
  for (const char* s : {"", "a/b", "m~n", "~1", "~0~1//~~", "x"})
    EXPECT_EQ(pointer_unescape(pointer_escape(s)), s);
  const Value d = doc();
  for (const char* name : {"a/b", "m~n", "~1", ""})
    EXPECT_NE(pointer_get(d, "/" + pointer_escape(name)), nullptr) << name;
}

}  // namespace
}  // namespace quobrel::json
