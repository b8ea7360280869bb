/*
 * Tests json::deep_equal on parsed texts and on values built in code. Object members compare
 * without regard to order, arrays in order, numbers by their written text (so 1.0 differs from 1),
 * and strings by decoded content. Each table case is checked in both directions.
 */
#include "json/equal.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace quobrel::json {
namespace {

Value p(std::string_view text) {
  Result<Value> r = parse(text);
  EXPECT_TRUE(r.ok()) << text;
  // A failed parse is recorded and an empty Value returned so the table keeps running.
  return r.ok() ? std::move(r).value() : Value();
}

TEST(JsonEqual, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"{\"a\":1,\"b\":[1,{\"c\":2,\"d\":3}]}", "{\"b\":[1,{\"d\":3,\"c\":2}],\"a\":1}", true},
      {"{}", "{}", true},
      {"[]", "[]", true},
      {"null", "null", true},
      {"\"\\u00e9\"", "\"\xC3\xA9\"", true},
      {"{\"a\":1}", "{\"a\":1,\"b\":2}", false},
      {"{\"a\":1,\"b\":2}", "{\"a\":1,\"c\":2}", false},
      {"{\"a\":1,\"b\":2}", "{\"b\":1,\"a\":2}", false},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {"1.0", "1", false},
      {"1e2", "1E2", false},
      {"0", "false", false},
      {"null", "false", false},
      {"\"a\"", "\"A\"", false},
      {"{\"a\":[]}", "{\"a\":{}}", false},
      {"true", "true", true},
      {"true", "false", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deep_equal(p(c.a), p(c.b)), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(deep_equal(p(c.b), p(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

// a and b share the same names but with counts x2, y1 against x1, y2, so they differ; c holds the
// same members as a in another order and is equal.
TEST(JsonEqual, RepeatedNamesBuiltByCodeCountAsAMultiset) {
  Object a;
  a.members().emplace_back("x", Value::number("1"));
  a.members().emplace_back("x", Value::number("1"));
  a.members().emplace_back("y", Value::number("2"));
  Object b;
  b.members().emplace_back("y", Value::number("2"));
  b.members().emplace_back("x", Value::number("1"));
  b.members().emplace_back("y", Value::number("2"));
  EXPECT_FALSE(deep_equal(Value(a), Value(b)));
  Object c;
  c.members().emplace_back("y", Value::number("2"));
  c.members().emplace_back("x", Value::number("1"));
  c.members().emplace_back("x", Value::number("1"));
  EXPECT_TRUE(deep_equal(Value(a), Value(c)));
}

TEST(JsonEqual, DeepValuesWithoutRecursion) {
  auto build = [](const char* leaf) {
    Value v = Value(leaf);
    for (int i = 0; i < 100000; ++i) {
      Array a;  // not Array{...}: an initializer list would copy
      a.push_back(std::move(v));
      // Each step wraps the previous value in a one-element array, giving 100000 levels with the
      // leaf at the bottom; comparing must reach it without a call per level.
      v = Value(std::move(a));
    }
    return v;
  };
  EXPECT_TRUE(deep_equal(build("x"), build("x")));
  EXPECT_FALSE(deep_equal(build("x"), build("y")));
}

}  // namespace
}  // namespace quobrel::json
