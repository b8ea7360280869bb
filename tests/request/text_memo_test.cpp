#include "request/text_memo.h"

#include <gtest/gtest.h>

#include <string>

namespace quobrel {
namespace {

TEST(TextMemo, RemembersByContent) {
  TextMemo memo;
  const std::string a = "first text";
  EXPECT_FALSE(memo.find(a));
  memo.insert(a, 3);
  // Another buffer with the same bytes is the same text; an edit is another.
  EXPECT_EQ(memo.find(std::string("first text")), 3);
  EXPECT_FALSE(memo.find("first text "));
  EXPECT_FALSE(memo.find("First text"));
  memo.insert(a, 4);
  EXPECT_EQ(memo.find(a), 4);
  EXPECT_EQ(memo.size(), 1u);
}

TEST(TextMemo, ScopeInstallsAndRestores) {
  EXPECT_EQ(TextMemo::current(), nullptr);
  TextMemo outer;
  {
    const TextMemoScope outer_scope(outer);
    EXPECT_EQ(TextMemo::current(), &outer);
    TextMemo inner;
    {
      const TextMemoScope inner_scope(inner);
      EXPECT_EQ(TextMemo::current(), &inner);
    }
    EXPECT_EQ(TextMemo::current(), &outer);
  }
  EXPECT_EQ(TextMemo::current(), nullptr);
}

}  // namespace
}  // namespace quobrel
