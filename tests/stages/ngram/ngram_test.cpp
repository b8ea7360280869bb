/*
 * Tests the ngram stage from its parts up to whole requests. choose_phrases is checked against
 * reference_phrases, a plain step-by-step oracle, on fixed cases, on random prose with real and
 * simple counters, and on a degenerate text. The word sequence, the cost estimate and the two
 * substring searches are each checked against a plain equivalent; the whole-word rewrite, sigil
 * choice and glossary line are checked on fixed cases. run_glossary, the stage list and
 * run_pipeline are then run on chat bodies built by chat and read back with text_at. Random tests
 * use fixed seeds, so a failure repeats and prints its round.
 */
#include "stages/ngram/ngram.h"
#include "stages/ngram/costs.h"
#include "stages/ngram/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/driver.h"
#include "provider/adapter.h"
#include "stages/registry.h"
#include "text/unicode.h"
#include "tokens/select_tokenizer.h"

namespace quobrel::ngram {
namespace {

// One token per piece between spaces.
class WordCounter : public TokenCounter {
 public:
  // Adds a token at each start of a run of non-space bytes, so "a  b" and " a b " both give 2;
  // only the byte ' ' separates, so "a\nb" is one piece.
  std::uint64_t count(std::string_view text) const override {
    std::uint64_t n = 0;
    bool in_piece = false;
    for (char c : text) {
      if (c != ' ' && !in_piece) ++n;
      in_piece = c != ' ';
    }
    return n;
  }
  bool is_exact() const override { return false; }
  std::string_view label() const override { return "words"; }
};

// One token per byte.
class ByteCounter : public TokenCounter {
 public:
  // Under this counter the alias "§1" costs three tokens, because "§" takes two bytes in UTF-8.
  std::uint64_t count(std::string_view text) const override { return text.size(); }
  bool is_exact() const override { return false; }
  std::string_view label() const override { return "bytes"; }
};

// Hides the concrete type of a counter, so the stage counts whole texts with it.
class Opaque : public TokenCounter {
 public:
  // Only a reference is kept, so the wrapped counter must outlive this one; the tests below build
  // it as a temporary inside the call that uses it.
  explicit Opaque(const TokenCounter& inner) : inner_(inner) {}
  std::uint64_t count(std::string_view text) const override { return inner_.count(text); }
  bool is_exact() const override { return inner_.is_exact(); }
  std::string_view label() const override { return inner_.label(); }

 private:
  const TokenCounter& inner_;
};

// The selection written out step by step, with a plain map of every repeated phrase, as an
// oracle for the suffix-array and heap based one.
std::vector<std::string> reference_phrases(const std::vector<std::string>& prose,
                                           const TokenCounter& counter, std::string_view sigil,
                                           std::uint64_t max_entries) {
  // Each distinct word gets an id in order of first appearance, and names maps the id back to the
  // word; emplace keeps the first id for a word seen again.
  std::map<std::string, std::uint32_t> ids;
  std::vector<std::string> names;
  std::vector<std::int64_t> s;  // -1 for each text end
  for (const std::string& text : prose) {
    for (std::string_view word : text::split_white_space(text)) {
      auto [it, fresh] = ids.emplace(std::string(word), static_cast<std::uint32_t>(names.size()));
      if (fresh) names.emplace_back(word);
      s.push_back(it->second);
    }
    // The -1 after every text makes the scan below stop at a text end, so no repeat can span two
    // texts.
    s.push_back(-1);
  }
  // No prose leaves s empty, and one two-word text gives exactly three entries, none of which can
  // repeat.
  if (s.size() < 3 || max_entries == 0) return {};
  // m is the phrase length in words, retained the starts kept once overlaps are dropped, text the
  // words joined by single spaces, and tokens that text's cost under counter.
  struct Candidate {
    std::size_t m;
    std::vector<std::size_t> retained;
    std::string text;
    std::int64_t tokens;
    bool used = false;
  };
  // Maps every word sequence of 2 to 32 words to its starts, which come out ascending because p
  // only grows.
  std::map<std::vector<std::int64_t>, std::vector<std::size_t>> seen;
  for (std::size_t p = 0; p < s.size(); ++p)
    for (std::size_t m = 2; s[p] >= 0 && m <= 32 && p + m <= s.size(); ++m) {
      std::vector<std::int64_t> key(s.begin() + p, s.begin() + p + m);
      // A key ending in -1 has reached a text end, and every longer key from this p would hold it
      // too, so the loop stops.
      if (key.back() < 0) break;
      seen[key].push_back(p);
    }
  std::vector<Candidate> candidates;
  for (const auto& [key, starts] : seen) {
    Candidate c;
    c.m = key.size();
    // Greedy from the left: a start is kept only if it begins at or after the end of the last kept
    // one, so "a b a b" at starts 0 and 2 keeps just 0 and is dropped.
    for (std::size_t start : starts)
      if (c.retained.empty() || start >= c.retained.back() + c.m) c.retained.push_back(start);
    if (c.retained.size() < 2) continue;
    for (std::size_t i = 0; i < key.size(); ++i)
      c.text += (i ? " " : "") + names[key[i]];
    // The cost is taken on the space-joined text, so "a  b" and "a\nb" in the prose are both
    // priced as "a b".
    c.tokens = static_cast<std::int64_t>(counter.count(c.text));
    candidates.push_back(std::move(c));
  }
  // mask marks word positions already covered by a chosen phrase; span_free tells whether a whole
  // occurrence is still uncovered.
  std::vector<char> mask(s.size(), 0);
  auto span_free = [&](std::size_t start, std::size_t m) {
    for (std::size_t i = start; i < start + m; ++i)
      if (mask[i]) return false;
    return true;
  };
  std::vector<std::string> chosen;
  while (chosen.size() < max_entries) {
    // The alias is numbered by how many phrases are already chosen, "§1" then "§2", so its cost
    // may change as entries are added.
    const std::string alias = std::string(sigil) + std::to_string(chosen.size() + 1);
    const auto a = static_cast<std::int64_t>(counter.count(alias));
    Candidate* best = nullptr;
    std::int64_t best_benefit = 0;
    for (Candidate& c : candidates) {
      if (c.used) continue;
      // Only retained occurrences still wholly uncovered can be rewritten, and at least two are
      // needed.
      std::int64_t avail = 0;
      for (std::size_t start : c.retained)
        avail += span_free(start, c.m);
      if (avail < 2) continue;
      const auto e = static_cast<std::int64_t>(counter.count(alias + "=" + c.text + "; "));
      // Each rewritten occurrence saves the phrase's cost minus the alias's, and the glossary
      // entry is paid once; with WordCounter, "x y" three times gives (2-1)*3-2 = 1.
      const std::int64_t benefit = (c.tokens - a) * avail - e;
      if (benefit <= 0) continue;
      // Equal benefits go to more words, then to the earlier first retained start.
      const bool wins =
          best == nullptr || benefit > best_benefit ||
          (benefit == best_benefit &&
           (c.m > best->m ||
            (c.m == best->m && (c.retained[0] < best->retained[0] ||
                                (c.retained[0] == best->retained[0] && c.text > best->text)))));
      if (wins) {
        best = &c;
        best_benefit = benefit;
      }
    }
    // Stops once nothing saves a token, so fewer than max_entries phrases may come back.
    if (best == nullptr) break;
    best->used = true;
    // Retained starts never overlap each other, so marking one occurrence leaves the check for the
    // next unchanged.
    for (std::size_t start : best->retained)
      if (span_free(start, best->m)) std::fill_n(mask.begin() + start, best->m, 1);
    chosen.push_back(best->text);
  }
  return chosen;
}

// Passes views over the strings of prose to choose_phrases with 32 entries and "§" by default, the
// values also given to reference_phrases below; max_entries comes before sigil here but after it
// in the call.
std::vector<std::string> choose(const std::vector<std::string>& prose, const TokenCounter& counter,
                                std::uint64_t max_entries = 32, std::string_view sigil = "§") {
  std::vector<std::string_view> views(prose.begin(), prose.end());
  return choose_phrases(views, counter, sigil, max_entries);
}

using Phrases = std::vector<std::string>;

TEST(NgramSelection, MoreWordsWinsATie) {
  // "x y" thrice and "a b c" twice both save one token.
  const WordCounter words;
  // Under WordCounter "a b c" gives (3-1)*2-3 = 1 and "x y" gives (2-1)*3-2 = 1, so the three-word
  // phrase comes first; with two entries "x y" still has all three spans free.
  EXPECT_EQ(choose({"x y K x y L x y M a b c N a b c"}, words, 1), Phrases{"a b c"});
  EXPECT_EQ(choose({"x y K x y L x y M a b c N a b c"}, words, 2), (Phrases{"a b c", "x y"}));
}

TEST(NgramSelection, EarlierFirstOccurrenceWinsATie) {
  // "s t u" sorts first by word id, but "p q r" occurs first.
  const WordCounter words;
  // Both save (3-1)*2-3 = 1 with three words; "p q r" first starts at word 4 and "s t u" at word
  // 8.
  EXPECT_EQ(choose({"u t s X p q r Y s t u Z p q r W s t u"}, words, 1), Phrases{"p q r"});
}

TEST(NgramSelection, GreaterBenefitWinsOverLength) {
  const WordCounter words;
  // "m n" five times saves 3, "c d e" twice saves 1.
  EXPECT_EQ(choose({"m n 1 m n 2 m n 3 m n 4 m n 5 c d e 6 c d e"}, words, 1), Phrases{"m n"});
}

TEST(NgramSelection, OverlappingRepeatsAreDropped) {
  // In "a b a b a b" the phrase "a b a b" starts at 0 and 2, which overlap: it keeps one
  // occurrence and is dropped, although counted in bytes it would save the most.
  const ByteCounter bytes;
  // The oracle is run on the same input to show that it drops the overlapping phrase as well.
  EXPECT_EQ(choose({"alpha beta alpha beta alpha beta"}, bytes), Phrases{"alpha beta"});
  EXPECT_EQ(reference_phrases({"alpha beta alpha beta alpha beta"}, bytes, "§", 32),
            Phrases{"alpha beta"});
}

TEST(NgramSelection, PhrasesStayInsideOneText) {
  const WordCounter words;
  // Once per text still makes two occurrences.
  EXPECT_EQ(choose({"one two three four five", "one two three four five"}, words),
            Phrases{"one two three four five"});
  // "y z" would span the end of the first text.
  EXPECT_EQ(choose({"w x y", "z w x y", "z"}, words), Phrases{"w x y"});
  // Read across the end of the first text, "m n o p" would occur twice and save the most.
  EXPECT_TRUE(choose({"k l m n", "o p", "m n o p"}, words).empty());
  // "p q r s" opens the first text and follows "t" in the second, saving (4-1)*2-4 = 2.
  EXPECT_EQ(choose({"p q r s", "t p q r s"}, words), Phrases{"p q r s"});
}

TEST(NgramSelection, NothingToChoose) {
  const WordCounter words;
  EXPECT_TRUE(choose({"a b"}, words).empty());                 // fewer than three symbols
  EXPECT_TRUE(choose({"a b c d e f g"}, words).empty());       // nothing repeats
  // Twice "a b" gives (2-1)*2-2 = 0, and a benefit of zero is never chosen.
  EXPECT_TRUE(choose({"a b x a b"}, words).empty());           // saves nothing
  EXPECT_TRUE(choose({"a b c d a b c d"}, words, 0).empty());  // no entries allowed
  EXPECT_TRUE(choose({}, words).empty());
}

TEST(NgramSelection, LongPhrasesAreCutAtThirtyTwoWords) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "w" + std::to_string(i) + " ";
  const WordCounter words;
  // Forty distinct words written twice with "X" between: every repeat is longer than the 32-word
  // cap, and the nine 32-word windows tie at (32-1)*2-32 = 30, so the one starting at "w0" wins by
  // earliest start.
  const Phrases chosen = choose({text + "X " + text}, words, 1);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(text::split_white_space(chosen[0]).size(), 32u);
  EXPECT_TRUE(chosen[0].starts_with("w0 w1 "));
}

// Random prose over a vocabulary with punctuation, digits, non-ASCII letters and a special
// token, so that every counter's piece rules get exercised.
std::vector<std::string> random_prose(std::mt19937& rng) {
  static const std::vector<std::string> vocabulary = {
      "the",           "cat",     "sat",     "on",    "mat",
      "end.",          "'s",      "x,",      "(a",    "42",
      "3.14",          "ä",       "naïve",   "—",     "日本語",
      "don't",         "a-b",     "/path/x", "!!",    "=",
      "Über",          "1234567", "A",       "IS",    "emoji😀",
      "<|endoftext|>", "co-op;",  "...",     "ok)",   "\"quoted\"",
      "x=y",           "0x1F",    "über",    "ÉCOLE", "s",
      "'ll",           "  ",      "12,345",  "é.",    ";"};
  std::vector<std::string> base;
  // Every text is cut from one base of 20 to 49 words, so slices of it repeat across pieces and
  // texts; one word in 15 is swapped for a random one and one join in 10 is a newline instead of a
  // space.
  const std::size_t base_words = 20 + rng() % 30;
  for (std::size_t i = 0; i < base_words; ++i)
    base.push_back(vocabulary[rng() % vocabulary.size()]);
  std::vector<std::string> texts(1 + rng() % 3);
  for (std::string& text : texts) {
    const std::size_t pieces = 2 + rng() % 6;
    for (std::size_t p = 0; p < pieces; ++p) {
      const std::size_t from = rng() % base.size();
      // The length is at most base.size() - from, which keeps the slice inside base.
      const std::size_t length = 1 + rng() % (base.size() - from);
      for (std::size_t i = from; i < from + length; ++i) {
        if (!text.empty()) text += (rng() % 10 == 0) ? "\n" : " ";
        text += (rng() % 15 == 0) ? vocabulary[rng() % vocabulary.size()] : base[i];
      }
    }
  }
  return texts;
}

TEST(NgramSelection, MatchesTheStepByStepSelectionWithEveryCounter) {
  std::vector<std::unique_ptr<TokenCounter>> counters;
  // Five OpenAI model names and the Anthropic default give real tokenizers, and the two counters
  // above add simple rules.
  for (const char* model : {"gpt-4o", "gpt-4", "gpt2", "text-davinci-003", "gpt-oss-120b"})
    counters.push_back(select_tokenizer(Provider::OpenAi, std::string_view(model)));
  counters.push_back(select_tokenizer(Provider::Anthropic, std::nullopt));
  counters.push_back(std::make_unique<WordCounter>());
  counters.push_back(std::make_unique<ByteCounter>());
  // Fixed seed: a failing round repeats, with its number and the counter's label printed.
  std::mt19937 rng(2024);
  for (int round = 0; round < 200; ++round) {
    const std::vector<std::string> prose = random_prose(rng);
    const std::uint64_t max_entries = 1 + rng() % 8;
    for (const auto& counter : counters) {
      const Phrases expected = reference_phrases(prose, *counter, "§", max_entries);
      ASSERT_EQ(choose(prose, *counter, max_entries), expected)
          << "round " << round << " counter " << counter->label();
      // Behind Opaque the concrete type is hidden, so this second call must reach the same phrases
      // by counting whole texts.
      ASSERT_EQ(choose(prose, Opaque(*counter), max_entries), expected)
          << "round " << round << " counter " << counter->label();
    }
  }
}

// The estimate's per-word costs must agree with the estimating counter on any text, whitespace
// runs included.
TEST(NgramCosts, RawEstimateAgreesWithTheEstimatingCounter) {
  const ApproxTokenCounter approx("approx");
  for (const char* text :
       {"", "a", "abcd abcde", "a  b", "a   b", "a    b", "a     b", "a\t\n\n\n\nb", "  ", "x=y; ",
        "\u00e9t\u00e9  \u65e5\u672c\u8a9e \u3000\u3000 42", "!!  ??     ..",
        "word\u00a0\u00a0\u00a0\u00a0\u00a0next"}) {
    // The summed raw cost, scaled by scale_estimate, must equal what ApproxTokenCounter counts for
    // the same text, the empty text and runs of one to five spaces included.
    EXPECT_EQ(static_cast<std::uint64_t>(detail::scale_estimate(approx_raw_cost(text))),
              approx.count(text))
        << text;
  }
}

// Two words in random order: everything repeats and overlaps, and the short phrases occur
// hundreds of times each.
TEST(NgramSelection, MatchesTheStepByStepSelectionOnADegenerateText) {
  std::mt19937 rng(99);
  std::string text;
  // 3000 words each "ab" or "cd", with a space after every one, the last included.
  for (int i = 0; i < 3000; ++i)
    text += rng() % 2 ? "ab " : "cd ";
  const std::unique_ptr<TokenCounter> o200k =
      select_tokenizer(Provider::OpenAi, std::string_view("gpt-4o"));
  const WordCounter words;
  for (const TokenCounter* counter :
       {static_cast<const TokenCounter*>(o200k.get()), static_cast<const TokenCounter*>(&words)}) {
    const Phrases expected = reference_phrases({text}, *counter, "§", 12);
    // Guards that the oracle chose something, so the comparison below is not between two empty
    // lists.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(choose({text}, *counter, 12), expected) << counter->label();
  }
}

// The words of a text by Unicode White_Space, read character by character: the oracle for the
// word sequence, which reads ASCII blocks by their blank bytes.
std::vector<std::string> plain_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    // decode_utf8 reads one character at pos and moves pos past it; a word keeps the original
    // bytes from at to pos rather than a re-encoding.
    const bool space = text::is_white_space(text::decode_utf8(text, pos));
    if (space) {
      if (in_word) words.push_back(word);
      in_word = false;
      word.clear();
    } else {
      word.append(text.substr(at, pos - at));
      in_word = true;
    }
  }
  // A text not ending in white space still yields its last word.
  if (in_word) words.push_back(word);
  return words;
}

// Texts from pieces that put blanks, word bytes and characters beyond ASCII (White_Space or not,
// malformed or cut) on every side of the 64-byte blocks, in texts of every length up to a few
// blocks; the sequence holds each text's words in order and then the text's sentinel.
TEST(NgramWords, SequenceAgreesWithAPlainSplit) {
  // The 60-byte and 63-byte pieces, mixed with short ones, shift where blanks and words fall
  // against the 64-byte boundaries; "\xe2\x80" is a cut sequence and "\xff" a malformed byte.
  const std::vector<std::string> pieces = {"a",
                                           "word",
                                           "longerword",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\n",
                                           "\r\n",
                                           "\v\f",
                                           ".",
                                           "x1_y",
                                           "\u00a0",
                                           "\u3000",
                                           "\u0085",
                                           "\u00e9t\u00e9",
                                           "\xe2\x80",
                                           "\xff",
                                           "\x1c",
                                           "\x7f",
                                           std::string(60, 'q'),
                                           std::string(63, ' ')};
  std::mt19937_64 rng(64);
  std::size_t words_seen = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> texts(1 + rng() % 3);
    for (std::string& text : texts) {
      // Every fourth round allows up to 119 pieces per text, for texts several blocks long; the
      // others up to 29.
      const std::size_t count = rng() % (round % 4 == 0 ? 120 : 30);
      for (std::size_t i = 0; i < count; ++i)
        text += pieces[rng() % pieces.size()];
    }
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const detail::WordSequence sequence(views);
    std::vector<std::string> got;
    std::vector<std::string> expected;
    for (std::size_t t = 0; t < texts.size(); ++t) {
      for (std::string& w : plain_words(texts[t]))
        expected.push_back(std::move(w));
      // The sentinel for text t is written "<end t>", the same form the loop below gives symbols
      // from distinct() upward.
      expected.push_back("<end " + std::to_string(t) + ">");
    }
    for (const std::uint32_t symbol : sequence.symbols()) {
      // Symbols below distinct() are word ids read back with word(); one at distinct() + t is the
      // end of text t.
      got.push_back(symbol < sequence.distinct()
                        ? std::string(sequence.word(symbol))
                        : "<end " + std::to_string(symbol - sequence.distinct()) + ">");
    }
    words_seen += expected.size();
    ASSERT_EQ(got, expected) << round;
  }
  // Checks the random texts held many words in all, not mostly blanks.
  EXPECT_GT(words_seen, 30000u);
}

TEST(NgramRewrite, WholeWordsOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A match is kept only when no letter or digit touches either end: "_", ".", "(" and "," don't
  // block it, while "n", "x", "ä" and "٣" do; "foo  bar" and "foo\nbar" are not matched, since the
  // phrase is compared byte for byte; after a rejected match the search goes on.
  for (const Case& c : {
           Case{"foo bar", "§1"},
           Case{"foo bar.", "§1."},
           Case{"(foo bar) foo bar, foo bar", "(§1) §1, §1"},
           Case{"foo barn", "foo barn"},
           Case{"xfoo bar", "xfoo bar"},
           Case{"foo barä", "foo barä"},
           Case{"äfoo bar", "äfoo bar"},
           Case{"foo bar٣", "foo bar٣"},
           Case{"foo bar_x", "§1_x"},
           Case{"foo  bar foo\nbar", "foo  bar foo\nbar"},
           Case{"xfoo bar foo bar", "xfoo bar §1"},
           Case{"foo barfoo bar", "foo barfoo bar"},
           Case{"", ""},
       })
    EXPECT_EQ(replace_whole_word(c.text, "foo bar", "§1"), c.expected) << c.text;
  // The first "a b" touches "é" on both sides and stays; only the last is rewritten, here with
  // "@@2".
  EXPECT_EQ(replace_whole_word("éa bé a b", "a b", "@@2"), "éa bé @@2");
  // Malformed bytes count as one non-letter character each.
  EXPECT_EQ(replace_whole_word("\x80\x80"
                               "a b\xff",
                               "a b", "§1"),
            "\x80\x80"
            "§1\xff");
}

// Long words that almost match a long phrase at every position: the search stays linear.
TEST(NgramRewrite, NearMatchesOfALongPhrase) {
  const std::string word(100000, 'a');
  const std::string phrase = word + " " + word;
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += word.substr(1) + "b " + word + "\n";
  text += phrase;
  const std::string out = replace_whole_word(text, phrase, "§1");
  // Only the final phrase is replaced, since "\n" before it is not a letter: the output loses the
  // phrase's bytes and gains the alias's.
  EXPECT_EQ(out.size(), text.size() - phrase.size() + std::string("§1").size());
  EXPECT_TRUE(out.ends_with("\n§1"));
}

TEST(NgramRewrite, PortableSearchAgreesWithFind) {
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    std::string haystack, needle;
    // Three-letter alphabet, needles of 1 to 6 bytes and a start anywhere from 0 to n.
    const std::size_t n = rng() % 60, m = 1 + rng() % 6;
    for (std::size_t i = 0; i < n; ++i)
      haystack.push_back("ab "[rng() % 3]);
    for (std::size_t i = 0; i < m; ++i)
      needle.push_back("ab "[rng() % 3]);
    const std::size_t from = rng() % (n + 1);
    ASSERT_EQ(detail::find_linear(haystack, needle, from), haystack.find(needle, from))
        << haystack << " / " << needle << " / " << from;
  }
  const std::string word(100000, 'a');
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += word.substr(1) + "b ";
  text += word + " " + word;
  // The expected start is where the final "word word" begins: the text's size minus both words and
  // the space.
  EXPECT_EQ(detail::find_linear(text, word + " " + word, 0), text.size() - 2 * word.size() - 1);
}

// The search behind the rewrite against std::string::find: texts of few letters, where the first
// and last bytes of the needle meet often, on both sides of the sixteen bytes read at once; and
// texts full of near matches of a long needle, where the comparisons would read a needle per byte.
TEST(NgramRewrite, FilteredSearchAgreesWithFind) {
  std::mt19937 rng(31);
  for (int round = 0; round < 20000; ++round) {
    std::string haystack, needle;
    const std::size_t n = rng() % 200, m = 1 + rng() % 24;
    const char* alphabet = round % 2 ? "ab " : "abcdefgh ";
    const std::size_t letters = std::strlen(alphabet);
    for (std::size_t i = 0; i < n; ++i)
      haystack.push_back(alphabet[rng() % letters]);
    for (std::size_t i = 0; i < m; ++i)
      needle.push_back(alphabet[rng() % letters]);
    // from may be n+1, past the end, where std::string::find returns npos; the filtered search
    // must match that.
    const std::size_t from = rng() % (n + 2);
    ASSERT_EQ(detail::find_filtered(haystack, needle, from), haystack.find(needle, from))
        << haystack << " / " << needle << " / " << from;
  }
  const std::string word(100000, 'a');
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += word.substr(1) + "b " + word + "\n";
  const std::string needle = word + " " + word;
  text += needle;
  EXPECT_EQ(detail::find_filtered(text, needle, 0), text.size() - needle.size());
  EXPECT_EQ(detail::find_filtered(text, "a b", 0), text.find("a b"));
  // Every "b" in text is followed by a space, so "ab\n" never occurs.
  EXPECT_EQ(detail::find_filtered(text, "ab\n", 0), std::string::npos);
}

TEST(NgramRewrite, Sigils) {
  using Views = std::vector<std::string_view>;
  // The sigils are tried in the order "§", "⟦", "@@", "‡", and the first that occurs in none of
  // the texts is taken, nullopt when all do; all texts count together, and "@@" inside "x@@y"
  // counts.
  EXPECT_EQ(choose_sigil(Views{"plain"}), "§");
  EXPECT_EQ(choose_sigil(Views{"a § b"}), "⟦");
  EXPECT_EQ(choose_sigil(Views{"§", "⟦"}), "@@");
  EXPECT_EQ(choose_sigil(Views{"§ ⟦", "x@@y"}), "‡");
  EXPECT_EQ(choose_sigil(Views{"§ ⟦", "@@", "‡"}), std::nullopt);
  EXPECT_EQ(choose_sigil(Views{"@ @"}), "§");
}

TEST(NgramRewrite, GlossaryLine) {
  EXPECT_EQ(glossary_note("§", Phrases{"a b", "c d e"}),
            "Glossary (expand when reading): §1=a b; §2=c d e");
  EXPECT_EQ(glossary_note("@@", Phrases{"x y"}), "Glossary (expand when reading): @@1=x y");
}

// ---- The stage on whole requests ----

constexpr const char* kPhrase = "alpha beta gamma delta";
// The four-word phrase three times, each followed by a different word; with WordCounter it saves
// (4-1)*3-4 = 5.
const std::string kUser =
    std::string(kPhrase) + " one. " + kPhrase + " two. " + kPhrase + " three.";

// One message per (role, content) pair, in the given order, under model "gpt-4o".
json::Value chat(std::vector<std::pair<std::string, std::string>> messages) {
  json::Array list;
  for (auto& [role, content] : messages) {
    json::Object message;
    message.set("role", json::Value(role));
    message.set("content", json::Value(content));
    list.push_back(json::Value(std::move(message)));
  }
  json::Object body;
  body.set("model", json::Value("gpt-4o"));
  body.set("messages", json::Value(std::move(list)));
  return json::Value(std::move(body));
}

// Calls the stage function directly with the OpenAI adapter and WordCounter, so the worked numbers
// above apply; returns the edited body.
json::Value run_with_words(json::Value body, std::uint64_t max_entries = 32) {
  StageContext context;
  context.body = std::move(body);
  run_glossary(context, *adapter_for(Provider::OpenAi), WordCounter(), max_entries);
  return std::move(context.body);
}

std::string text_at(const json::Value& body, std::string_view pointer) {
  const json::Value* value = json::pointer_get(body, pointer);
  // Gives "<missing>" for an absent or non-string value, so a failed lookup shows in the
  // assertion's message.
  return value && value->is_string() ? value->as_string() : "<missing>";
}

TEST(NgramStage, ConstantAnswers) {
  NgramStage stage;
  EXPECT_EQ(stage.name(), "ngram");
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage.edit_scope(), EditScope::Content);
  EXPECT_FALSE(stage.needs_quality_gate());
  EXPECT_EQ(stage.max_entries, 32u);
}

TEST(NgramStage, RewritesAndAppendsTheGlossary) {
  const json::Value out = run_with_words(chat({{"system", "Be brief."}, {"user", kUser}}));
  EXPECT_EQ(text_at(out, "/messages/1/content"), "§1 one. §1 two. §1 three.");
  // The glossary is added to the system text after a newline, and in the user text each phrase
  // becomes "§1".
  EXPECT_EQ(text_at(out, "/messages/0/content"),
            "Be brief.\nGlossary (expand when reading): §1=alpha beta gamma delta");
}

TEST(NgramStage, SigilInAnEditableTextFallsBack) {
  const json::Value out = run_with_words(chat({{"system", "S"}, {"user", kUser + " §"}}));
  // The user text holds "§", so the next sigil, "⟦", is used; the lone "§" stays.
  EXPECT_EQ(text_at(out, "/messages/1/content"), "⟦1 one. ⟦1 two. ⟦1 three. §");
  EXPECT_EQ(text_at(out, "/messages/0/content"),
            "S\nGlossary (expand when reading): ⟦1=alpha beta gamma delta");
}

// The glossary is added to the system text, so a sigil already used there (legal text citing
// "§1") is ruled out too, although system texts are not rewritten.
TEST(NgramStage, SigilInTheSystemTextIsRuledOut) {
  const json::Value out =
      run_with_words(chat({{"system", "Apply §1 of the contract."}, {"user", kUser}}));
  EXPECT_EQ(text_at(out, "/messages/1/content"), "⟦1 one. ⟦1 two. ⟦1 three.");
  EXPECT_EQ(text_at(out, "/messages/0/content"),
            "Apply §1 of the contract.\nGlossary (expand when reading): ⟦1=alpha beta gamma "
            "delta");
}

// A text in the cached prefix is neither searched nor rewritten, but it is still part of the
// request the glossary is read with.
TEST(NgramStage, SigilInAFrozenTextIsRuledOut) {
  const std::string body =
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},)"
      R"({"role":"user","content":[{"type":"text","text":"See \u00a72.",)"
      R"("cache_control":{"type":"ephemeral"}}]},{"role":"assistant","content":"ok"},)"
      R"({"role":"user","content":")" +
      kUser + R"("}]})";
  Result<json::Value> parsed = json::parse(body);
  ASSERT_TRUE(parsed.ok());
  const json::Value out = run_with_words(std::move(parsed).value());
  EXPECT_EQ(text_at(out, "/messages/1/content/0/text"), "See §2.");
  // The last user message, at index 3, is the one rewritten, with "⟦".
  EXPECT_EQ(text_at(out, "/messages/3/content"), "⟦1 one. ⟦1 two. ⟦1 three.");
}

TEST(NgramStage, AllSigilsInUseLeavesTheRequest) {
  // "‡" in the system text and the other three in the assistant text use up every sigil, so the
  // body must serialize unchanged.
  const json::Value body =
      chat({{"system", "‡"}, {"user", kUser}, {"assistant", "§ and ⟦ and @@"}});
  EXPECT_EQ(json::to_compact(run_with_words(body)), json::to_compact(body));
}

TEST(NgramStage, StructuredTextsAreSkippedButRuleOutSigils) {
  // The second message is a JSON array of strings: it holds the phrase twice and stays unchanged,
  // while its "§" still moves the other user text to "⟦".
  const std::string table = std::string("[\"") + kPhrase + " §\", \"" + kPhrase + "\"]";
  const json::Value out = run_with_words(chat({{"system", "S"}, {"user", table}, {"user", kUser}}));
  EXPECT_EQ(text_at(out, "/messages/1/content"), table);
  EXPECT_EQ(text_at(out, "/messages/2/content"), "⟦1 one. ⟦1 two. ⟦1 three.");
}

TEST(NgramStage, MaxEntries) {
  // Adds a five-word phrase ending in "kappa." three times, saving (5-1)*3-5 = 7, more than the
  // first phrase's 5, so it becomes §1.
  const std::string two = kUser +
                          " zeta eta theta iota kappa. zeta eta theta iota kappa. zeta eta "
                          "theta iota kappa.";
  const json::Value none = chat({{"system", "S"}, {"user", two}});
  // Zero entries leave the body as it was.
  EXPECT_EQ(json::to_compact(run_with_words(none, 0)), json::to_compact(none));
  const json::Value one = run_with_words(chat({{"system", "S"}, {"user", two}}), 1);
  // With one entry, "§1=" appears and "§2" doesn't.
  EXPECT_EQ(text_at(one, "/messages/0/content").find("§2"), std::string::npos);
  EXPECT_NE(text_at(one, "/messages/0/content").find("§1="), std::string::npos);
  const json::Value all = run_with_words(chat({{"system", "S"}, {"user", two}}), 32);
  EXPECT_EQ(text_at(all, "/messages/0/content"),
            "S\nGlossary (expand when reading): §1=zeta eta theta iota kappa.; §2=alpha beta "
            "gamma delta");
}

TEST(NgramStage, PhraseSplitByLineBreaksIsListedButNotReplaced) {
  // The words split on "\n" as on spaces, so the phrase is counted and listed, but the rewrite
  // compares bytes with single spaces and leaves the user text as it was.
  const std::string user =
      "alpha beta\ngamma delta one. alpha beta\ngamma delta two. alpha beta\ngamma delta three.";
  const json::Value out = run_with_words(chat({{"system", "S"}, {"user", user}}));
  EXPECT_EQ(text_at(out, "/messages/1/content"), user);
  EXPECT_EQ(text_at(out, "/messages/0/content"),
            "S\nGlossary (expand when reading): §1=alpha beta gamma delta");
}

TEST(NgramStage, SystemTextsAreNotSearched) {
  // The phrase repeats only with the system text counted: nothing happens.
  const json::Value body =
      chat({{"system", std::string(kPhrase) + " x " + kPhrase}, {"user", std::string(kPhrase)}});
  EXPECT_EQ(json::to_compact(run_with_words(body)), json::to_compact(body));
}

TEST(NgramStage, BuiltInItsPlaceInTheStageList) {
  DenseConfig config;
  // at gives names.size() for a name missing from the list, so the assert below checks ngram is
  // present.
  config.ngram = config.cache = config.multimodal = config.tool_select = true;
  config.output_control = true;
  std::vector<std::string_view> names;
  const StageList stages = build_stage_list(config);
  for (const auto& stage : stages)
    names.push_back(stage->name());
  auto at = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  ASSERT_LT(at("ngram"), static_cast<std::ptrdiff_t>(names.size()));
  EXPECT_LT(at("image"), at("ngram"));
  EXPECT_LT(at("ngram"), at("tools"));
  EXPECT_LT(at("tools"), at("output-control"));
  EXPECT_EQ(names.back(), "cache");
}

TEST(NgramStage, RunsInThePipelineWithTheRequestCounter) {
  DenseConfig config;
  // With hygiene, serialize and dedup off, ngram is the only stage, so the before and after counts
  // reflect it alone.
  config.hygiene = config.serialize = config.dedup = false;
  config.ngram = true;
  const StageList stages = build_stage_list(config);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0]->name(), "ngram");

  std::string user;
  // Six sentences sharing a long opening and differing only in the item number give the stage a
  // phrase worth replacing.
  for (int i = 0; i < 6; ++i)
    user += "Please review the quarterly revenue report for the northern sales region item " +
            std::to_string(i) + ". ";
  const json::Value body = chat({{"system", "You are helpful."}, {"user", user}});
  Result<PipelineOutput> out = run_pipeline(json::to_compact(body), std::nullopt, config);
  ASSERT_TRUE(out.ok()) << out.error().detail();
  ASSERT_EQ(out->stages.size(), 1u);
  EXPECT_TRUE(out->stages[0].applied) << out->stages[0].note.value_or("");
  EXPECT_LT(out->input_tokens_after, out->input_tokens_before);
  EXPECT_NE(out->request_json.find("Glossary (expand when reading): §1=Please review the "),
            std::string::npos)
      << out->request_json;
}

}  // namespace
}  // namespace quobrel::ngram
