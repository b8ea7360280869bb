/*
 * Tests Value ownership: deep copies, assignment and destruction on very deep trees, moves from a
 * value's own child, Object member order, and share(). share() gives a second value whose long
 * strings use the same bytes as the first. The sharing tests build one request-like body, take a
 * snapshot with share(), then write through one side and check the other is unchanged. A non-null,
 * equal shared_string() and equal if_string() addresses are the tests' evidence of sharing.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include "json/equal.h"
#include "json/write.h"

namespace quobrel::json {
namespace {

// Alternating arrays and objects, `depth` levels, around a string leaf.
Value nested(int depth, const char* leaf) {
  // Each level wraps the previous value, even levels as [i, v] and odd levels as {"k": v, "n":
  // null}; nested(2, "x") is {"k":[0,"x"],"n":null}.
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
  // Deep enough that copying, comparing or destroying with one recursive call per level would be
  // expected to exhaust the stack.
  const int depth = 100000;
  Value original = nested(depth, "leaf");
  Value copy = original;
  EXPECT_TRUE(deep_equal(original, copy));
  // The copy is independent of the original.
  Value* leaf = &copy;
  // Arrays keep the child at index 1 and objects keep it under "k", matching nested().
  while (!leaf->is_string())
    leaf = leaf->is_array() ? &leaf->as_array()[1] : leaf->get("k");
  *leaf = Value("changed");
  EXPECT_FALSE(deep_equal(original, copy));

  Value assigned;
  assigned = original;
  EXPECT_TRUE(deep_equal(original, assigned));
  // Drops the 100000-level tree through assignment rather than at scope end.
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
  // The source lives inside v's current contents, so the child must be taken before v's old value
  // is released.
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
  // Setting an existing name replaces its value and keeps its position, and erase reports whether
  // a member was removed.
  o.set("a", Value::number("3"));
  EXPECT_EQ(to_compact(Value(o)), "{\"a\":3,\"b\":2}");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(to_compact(Value(o)), "{\"b\":2}");
}

// A request-like value with one long text, one short text and a long text nested deeper.
Value with_long_texts() {
  Object message;
  message.set("role", Value("tool"));
  // Lengths sit just above and just below SHARE_MIN_BYTES, plus one three times it inside an
  // array, so share() sees both sides of its threshold.
  message.set("content", Value(std::string(Value::SHARE_MIN_BYTES + 5, 'a')));
  Object other;
  other.set("role", Value("user"));
  other.set("content", Value(std::string(Value::SHARE_MIN_BYTES - 1, 'b')));
  Array parts;
  parts.push_back(Value(std::string(3 * Value::SHARE_MIN_BYTES, 'c')));
  Object body;
  body.set("messages", Value(Array{Value(std::move(message)), Value(std::move(other))}));
  body.set("parts", Value(std::move(parts)));
  body.set("n", Value::number("3"));
  return Value(std::move(body));
}

// Accessors into with_long_texts(): the long and short "content" strings and the array element
// under "parts".
Value& long_text(Value& v) {
  return v.get("messages")->as_array()[0].as_object().find("content")[0];
}
Value& short_text(Value& v) {
  return v.get("messages")->as_array()[1].as_object().find("content")[0];
}
Value& nested_text(Value& v) {
  return v.get("parts")->as_array()[0];
}

TEST(JsonValue, ShareHandsOutLongStringsWithoutCopyingThem) {
  Value body = with_long_texts();
  const std::string before = to_compact(body);
  Value snapshot = body.share();
  EXPECT_EQ(to_compact(body), before);
  EXPECT_EQ(to_compact(snapshot), before);
  EXPECT_TRUE(deep_equal(body, snapshot));
  for (Value& (*text)(Value&) : {long_text, nested_text}) {
    const Value& a = text(body);
    const Value& b = text(snapshot);
    ASSERT_TRUE(a.is_string());
    EXPECT_EQ(a.kind(), Kind::String);
    // A non-null shared_string marks the bytes as shared, and both sides report the same holder.
    ASSERT_NE(a.shared_string(), nullptr);
    EXPECT_EQ(a.shared_string(), b.shared_string());
    EXPECT_EQ(a.if_string(), b.if_string());  // the same bytes, not a copy
  }
  // A short string is copied as before.
  EXPECT_EQ(short_text(body).shared_string(), nullptr);
  EXPECT_NE(short_text(body).if_string(), short_text(snapshot).if_string());
}

// Every way of writing to a string leaves the other holder of shared bytes as it was.
TEST(JsonValue, WritingASharedStringLeavesTheOtherSideAlone) {
  struct Case {
    const char* name;
    void (*write)(Value&);
  };
  const Case cases[] = {
      {"if_string", [](Value& v) { v.if_string()->append("!"); }},
      {"as_string", [](Value& v) { v.as_string()[0] = 'z'; }},
      {"assign", [](Value& v) { v = Value("short"); }},
      {"move_out",
       [](Value& v) {
         Value taken = std::move(v);
         taken.as_string().clear();
       }},
  };
  for (const Case& c : cases) {
    // Each write is tried on the body and on the snapshot, so neither side is special.
    for (const bool write_snapshot : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (write_snapshot ? " on the snapshot" : " on the body"));
      Value body = with_long_texts();
      const std::string before = to_compact(body);
      Value snapshot = body.share();
      Value& written = write_snapshot ? snapshot : body;
      Value& kept = write_snapshot ? body : snapshot;
      c.write(long_text(written));
      c.write(nested_text(written));
      EXPECT_EQ(to_compact(kept), before);
      EXPECT_NE(to_compact(written), before);
      EXPECT_FALSE(deep_equal(written, kept));
    }
  }
}

TEST(JsonValue, PlainCopiesOfSharedStringsAreIndependent) {
  Value body = with_long_texts();
  Value snapshot = body.share();
  // A plain copy never shares, so a pointer taken from it may be written through later.
  Value copy = body;
  EXPECT_EQ(long_text(copy).shared_string(), nullptr);
  std::string* text = long_text(copy).if_string();
  // copy_of_copy is taken while text points into copy, and the write below changes only copy,
  // showing that plain copies got separate bytes.
  Value copy_of_copy = copy;
  text->assign("edited");
  EXPECT_EQ(long_text(copy).as_string(), "edited");
  EXPECT_EQ(long_text(copy_of_copy).as_string().size(), Value::SHARE_MIN_BYTES + 5);
  // body and snapshot still share and still agree.
  EXPECT_EQ(long_text(body).as_string(), long_text(snapshot).as_string());
  EXPECT_TRUE(deep_equal(body, snapshot));
}

TEST(JsonValue, AStringHeldOnceIsWrittenInPlace) {
  Value body = with_long_texts();
  // Turns long strings of body itself into shared ones without changing the text.
  body.share_long_strings();
  EXPECT_EQ(to_compact(body), to_compact(with_long_texts()));
  const std::string* before = long_text(body).if_string();
  ASSERT_NE(long_text(body).shared_string(), nullptr);
  {
    Value snapshot = body.share();
    // Shared: the first write goes to a copy.
    long_text(body).if_string()->push_back('x');
    // Read through const so that taking the address cannot itself count as a write.
    EXPECT_NE(static_cast<const Value&>(long_text(body)).if_string(), before);
    EXPECT_EQ(long_text(snapshot).as_string().size(), Value::SHARE_MIN_BYTES + 5);
  }
  // Held once: written where it is.
  const std::string* held = static_cast<const Value&>(long_text(body)).if_string();
  // Once the snapshot is gone only body holds the bytes, so non-const access returns the same
  // address.
  EXPECT_EQ(long_text(body).if_string(), held);
  EXPECT_EQ(long_text(body).as_string().size(), Value::SHARE_MIN_BYTES + 6);
}

TEST(JsonValue, ShareOfDeepValuesDoesNotExhaustTheStack) {
  const std::string leaf(Value::SHARE_MIN_BYTES, 'q');
  Value original = nested(100000, leaf.c_str());
  // share() on the 100000-level tree must also avoid per-level recursion.
  Value shared = original.share();
  EXPECT_TRUE(deep_equal(original, shared));
  Value* a = &original;
  Value* b = &shared;
  while (!a->is_string()) {
    a = a->is_array() ? &a->as_array()[1] : a->get("k");
    b = b->is_array() ? &b->as_array()[1] : b->get("k");
  }
  EXPECT_EQ(a->shared_string(), b->shared_string());
  // Writing through original leaves the shared copy's leaf unchanged.
  a->as_string() = "changed";
  EXPECT_EQ(b->as_string(), leaf);
  // share_long_strings also walks the whole deep tree.
  original.share_long_strings();
}

}  // namespace
}  // namespace quobrel::json
