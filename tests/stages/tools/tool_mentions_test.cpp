/*
 * Checks mentioned_names, which says for each tool name whether any text holds it as a whole word,
 * against a direct character-by-character version of the same rule. A mention is an exact,
 * case-sensitive byte match that starts at a character start. On each side it must meet the text's
 * edge or a character that is not a letter, a number or an underscore by the Unicode tables. The
 * tests use a hand-written table, duplicate and empty names, and random inputs over a small
 * mixed-script alphabet.
 */
#include "stages/tools/tool_mentions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace quobrel {
namespace {

using Texts = std::vector<std::string_view>;

bool word_character(char32_t cp) {
  return cp == U'_' || text::is_alphabetic(cp) || text::is_numeric(cp);
}

// The rule written out directly: try every character position of every text.
bool mentioned_naively(std::string_view name, const Texts& texts) {
  // An empty name would match at every position, so it counts as not mentioned.
  if (name.empty()) return false;
  for (std::string_view t : texts) {
    std::vector<std::size_t> starts;  // character starts, and the end
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < t.size();) {
      starts.push_back(pos);
      chars.push_back(text::decode_utf8(t, pos));
    }
    // The final start at t.size() stops the while loop below, because a match never ends past the
    // text.
    starts.push_back(t.size());
    for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
      if (t.substr(starts[c]).substr(0, name.size()) != name) continue;
      const std::size_t end = starts[c] + name.size();
      // after moves to the first character that starts at or beyond the match end, which is the
      // character checked for the right-hand boundary.
      std::size_t after = c;
      while (starts[after] < end)
        ++after;
      const bool before_ok = c == 0 || !word_character(chars[c - 1]);
      const bool after_ok = after >= chars.size() || !word_character(chars[after]);
      if (before_ok && after_ok) return true;
    }
  }
  return false;
}

// 'research' is followed by '_' and fails, while 'x-ray' and 'ray' pass because '-' is not a word
// character. Every bare 'fetch' touches a non-ASCII letter or digit and fails, but the name ending
// in that digit sits after a space at the text end and passes. 'see:' passes while 'see: (' fails
// because 'g' follows it.
TEST(MentionedNames, Table) {
  const Texts texts = {"use search now", "the research_tool, see: (get)", "x-ray get_all",
                       "éfetch fetché ٣fetch fetch٣ 日本fetch"};
  struct Case {
    std::string_view name;
    bool found;
  };
  const Case cases[] = {
      {"search", true},     {"research", false}, {"get", true},     {"get_all", true},
      {"ray", true},        {"x-ray", true},     {"fetch", false},  {"research_tool", true},
      {"see: (", false},    {"", false},         {"Search", false}, {"now", true},
      {"use search", true}, {"se", false},       {"h now", false},  {"日本", false},
      {"fetch٣", true},     {"see:", true},
  };
  std::vector<std::string_view> names;
  for (const Case& c : cases)
    names.push_back(c.name);
  const std::vector<bool> got = mentioned_names(names, texts);
  ASSERT_EQ(got.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].found) << names[i];
    EXPECT_EQ(mentioned_naively(names[i], texts), cases[i].found) << names[i];
  }
}

TEST(MentionedNames, EqualNamesShareTheAnswer) {
  // 'b' appears only as 'b_', so it fails. Each duplicate gets the same answer in its own slot,
  // and the result has one entry per name, also when there are no texts.
  const std::vector<bool> got = mentioned_names({"a", "b", "a", "", "b"}, {"a b_"});
  EXPECT_EQ(got, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(mentioned_names({}, {"x"}), std::vector<bool>{});
  EXPECT_EQ(mentioned_names({"x"}, {}), std::vector<bool>{false});
}

// Random names and texts over a small alphabet, so that names overlap, nest and sit against
// word characters of several kinds, checked against the direct rule.
TEST(MentionedNames, AgreesWithTheDirectRule) {
  // A fixed seed makes any failure repeatable. Names can come out empty, because the piece count
  // can be zero.
  std::mt19937 random(11);
  const std::string_view pieces[] = {"a", "b", "ab", "_", " ", "-", "é", "1", "日", "٣", ".", "ba"};
  auto random_text = [&](int max_pieces) {
    std::string s;
    const int n = static_cast<int>(random() % static_cast<unsigned>(max_pieces + 1));
    for (int k = 0; k < n; ++k)
      s += pieces[random() % std::size(pieces)];
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> name_store, text_store;
    for (int i = 0; i < 12; ++i)
      name_store.push_back(random_text(4));
    for (int i = 0; i < 3; ++i)
      text_store.push_back(random_text(30));
    std::vector<std::string_view> names(name_store.begin(), name_store.end());
    const Texts texts(text_store.begin(), text_store.end());
    const std::vector<bool> got = mentioned_names(names, texts);
    for (std::size_t i = 0; i < names.size(); ++i)
      ASSERT_EQ(got[i], mentioned_naively(names[i], texts))
          << "name '" << names[i] << "' texts '" << texts[0] << "' '" << texts[1] << "' '"
          << texts[2] << "'";
  }
}

}  // namespace
}  // namespace quobrel
