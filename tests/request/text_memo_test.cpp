#include "request/text_memo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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

// A held text's fact is kept with it rather than by key: found for the held bytes themselves (the
// same first byte and length), kept while the text is held again, and let go with it.
TEST(TextMemo, HeldTextsKeepTheirFactsByAddress) {
  auto held = std::make_shared<const std::string>(std::string(2000, 'h') + "tail");
  const std::string copy = *held;
  TextMemo memo;
  memo.hold_only({held, held, nullptr});
  EXPECT_EQ(memo.held_count(), 1u);
  TextMemo::Place place = memo.place(*held);
  EXPECT_FALSE(place.find());
  place.insert(7);
  EXPECT_EQ(place.find(), 7);
  EXPECT_EQ(memo.find(*held), 7);
  EXPECT_EQ(memo.size(), 1u);
  // By key, the same bytes elsewhere are another entry, and a shorter view of the held bytes
  // is another text.
  EXPECT_FALSE(memo.find(copy));
  EXPECT_FALSE(memo.find(std::string_view(*held).substr(0, 100)));
  memo.insert(copy, 9);
  EXPECT_EQ(memo.find(copy), 9);
  EXPECT_EQ(memo.find(*held), 7);
  EXPECT_EQ(memo.size(), 2u);
  // Held again alongside a new text: the fact stays; the new text has none.
  auto other = std::make_shared<const std::string>(std::string(1500, 'o'));
  memo.hold_only({other, held});
  EXPECT_EQ(memo.find(*held), 7);
  EXPECT_FALSE(memo.find(*other));
  EXPECT_EQ(memo.size(), 2u);
  // Let go: the memo's share goes, the fact with it; the bytes are then found by key, as the
  // copy's.
  memo.hold_only({other});
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(memo.find(*held), 9);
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
