#include "json/value.h"

#include <gtest/gtest.h>

#include "json/equal.h"
#include "json/write.h"

namespace quobrel::json {
namespace {

// Alternating arrays and objects, `depth` levels, around a string leaf.
Value nested(int depth, const char* leaf) {
  Value v(leaf);
  for (int i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      Array a;  // not Array{...}: an initializer list would copy
      a.push_back(Value::number(std::int64_t{i}));
      a.push_back(std::move(v));
      v = Value(std::move(a));
    } else {
      Object o;
      o.set("k", std::move(v));
      o.set("n", Value(nullptr));
      v = Value(std::move(o));
    }
  }
  return v;
}

TEST(JsonValue, DeepCopyAndDestroyDoNotExhaustTheStack) {
  const int depth = 100000;
  Value original = nested(depth, "leaf");
  Value copy = original;
  EXPECT_TRUE(deep_equal(original, copy));
  // The copy is independent of the original.
  Value* leaf = &copy;
  while (!leaf->is_string())
    leaf = leaf->is_array() ? &leaf->as_array()[1] : leaf->get("k");
  *leaf = Value("changed");
  EXPECT_FALSE(deep_equal(original, copy));

  Value assigned;
  assigned = original;
  EXPECT_TRUE(deep_equal(original, assigned));
  assigned = Value(true);  // drops the deep value
  EXPECT_TRUE(assigned.as_bool());
}

TEST(JsonValue, CopySmallValuesExactly) {
  Value v = nested(7, "x");
  Value c(v);
  EXPECT_EQ(to_compact(c), to_compact(v));
  EXPECT_EQ(to_compact(v),
            "[6,{\"k\":[4,{\"k\":[2,{\"k\":[0,\"x\"],\"n\":null}],\"n\":null}],\"n\":null}]");
}

TEST(JsonValue, MoveAssignFromOwnChild) {
  Value v(Array{Value(Object{}), Value("x")});
  v.as_array()[0].as_object().set("inner", Value(Array{Value("kept")}));
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(to_compact(v), "{\"inner\":[\"kept\"]}");
  v = std::move(*v.get("inner"));
  EXPECT_EQ(to_compact(v), "[\"kept\"]");
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(to_compact(v), "\"kept\"");
  Value w(Array{Value(Array{Value::number("1")})});
  w = w.as_array()[0];  // copy from own child
  EXPECT_EQ(to_compact(w), "[1]");
}

TEST(JsonValue, ObjectSetReplacesInPlace) {
  Object o;
  o.set("a", Value::number("1"));
  o.set("b", Value::number("2"));
  o.set("a", Value::number("3"));
  EXPECT_EQ(to_compact(Value(o)), "{\"a\":3,\"b\":2}");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(to_compact(Value(o)), "{\"b\":2}");
}

}  // namespace
}  // namespace quobrel::json
