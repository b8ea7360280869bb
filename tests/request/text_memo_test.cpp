#include "request/text_memo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A key taken once serves find and insert as the text itself does, in both directions.
TEST(TextMemo, KeysAgreeWithTexts) {
  TextMemo memo;
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "first text",
                                          "first text ",
                                          std::string(300, 'x'),
                                          std::string(300, 'x') + "y",
                                          "caf\u00e9"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint64_t key = TextMemo::key_of(texts[i]);
    EXPECT_FALSE(memo.find_key(key)) << i;
    if (i % 2 == 0) {
      memo.insert_key(key, static_cast<std::uint8_t>(i));
    } else {
      memo.insert(texts[i], static_cast<std::uint8_t>(i));
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(memo.find(texts[i]), static_cast<std::uint8_t>(i)) << i;
    EXPECT_EQ(memo.find_key(TextMemo::key_of(texts[i])), static_cast<std::uint8_t>(i)) << i;
  }
  EXPECT_EQ(memo.size(), texts.size());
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
