/*
 * Checks the BM25 text path end to end: Snowball stemmers created by algorithm name, the mapping
 * from detected language codes onto the supported languages, and Bm25Tokenizer, which lower-cases
 * the whole text, splits it into words, drops the language's stop words when it has a list and
 * stems what is left. Each test builds its own tokenizer or stemmer from a language, so no state
 * is shared between them.
 */
#include "lang/bm25_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/stemmer.h"
#include "lang/stopwords.h"

namespace quobrel {
namespace {

using Tokens = std::vector<std::string>;

TEST(Stemmer, StemsWithTheNamedSnowballAlgorithm) {
  struct Case {
    const char* algorithm;
    const char* word;
    const char* stem;
  };
  // The empty word stems to the empty word rather than failing, and the German and French cases
  // show that non-ASCII UTF-8 input passes through the stemmer.
  const Case cases[] = {
      {"english", "running", "run"},   {"english", "dogs", "dog"},
      {"english", "quickly", "quick"}, {"german", "häuser", "haus"},
      {"french", "chevaux", "cheval"}, {"english", "", ""},
  };
  for (const Case& c : cases) {
    // ASSERT ends the test on a null stemmer, so stem is never called through nullptr.
    std::unique_ptr<Stemmer> stemmer = Stemmer::create(c.algorithm);
    ASSERT_NE(stemmer, nullptr) << c.algorithm;
    EXPECT_EQ(stemmer->stem(c.word), c.stem) << c.algorithm << " " << c.word;
  }
}

TEST(Stemmer, UnknownAlgorithmGivesNothing) {
  EXPECT_EQ(Stemmer::create("klingon"), nullptr);
  EXPECT_EQ(Stemmer::create(""), nullptr);
}

TEST(Stemmer, EverySeventeenLanguageHasItsStemmer) {
  // Walks the enum by its integer values from zero up to Turkish, which counts on them running
  // without gaps and on Turkish being the highest.
  for (int i = 0; i <= static_cast<int>(Bm25Language::Turkish); ++i) {
    const auto language = static_cast<Bm25Language>(i);
    EXPECT_NE(Stemmer::create(snowball_algorithm(language)), nullptr)
        << snowball_algorithm(language);
  }
}

TEST(Bm25Language, DetectedCodesMapOntoTheSeventeen) {
  struct Case {
    const char* code;
    Bm25Language language;
  };
  // Both nb and no give Norwegian, while codes with no entry of their own, including nn and the
  // empty code, fall back to English.
  const Case cases[] = {
      {"ar", Bm25Language::Arabic},    {"da", Bm25Language::Danish},
      {"nl", Bm25Language::Dutch},     {"en", Bm25Language::English},
      {"fr", Bm25Language::French},    {"de", Bm25Language::German},
      {"el", Bm25Language::Greek},     {"hu", Bm25Language::Hungarian},
      {"it", Bm25Language::Italian},   {"no", Bm25Language::Norwegian},
      {"nb", Bm25Language::Norwegian}, {"pt", Bm25Language::Portuguese},
      {"ro", Bm25Language::Romanian},  {"ru", Bm25Language::Russian},
      {"es", Bm25Language::Spanish},   {"sv", Bm25Language::Swedish},
      {"ta", Bm25Language::Tamil},     {"tr", Bm25Language::Turkish},
      {"zh", Bm25Language::English},   {"nn", Bm25Language::English},
      {"fi", Bm25Language::English},   {"", Bm25Language::English},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bm25_language_for_code(c.code), c.language) << c.code;
}

TEST(Bm25Tokenizer, LowerCasesDropsStopWordsAndStems) {
  struct Case {
    Bm25Language language;
    const char* text;
    Tokens tokens;
  };
  // In the first case "The" and "were" are dropped as stop words and both spellings of running
  // lower-case to the same stem, so "run" appears twice; punctuation-only text yields no tokens at
  // all.
  const Case cases[] = {
      {Bm25Language::English,
       "The Running dogs were RUNNING swiftly!",
       {"run", "dog", "run", "swift"}},
      {Bm25Language::English, "", {}},
      {Bm25Language::English, "the and of", {}},
      {Bm25Language::English, "... --- !!!", {}},
      // UAX #29 keeps numbers and contractions whole.
      {Bm25Language::English, "Version 3.14 isn't parsing", {"version", "3.14", "pars"}},
      {Bm25Language::English, "cat's houses", {"cat", "hous"}},
      {Bm25Language::German, "Die Häuser und der Garten", {"haus", "gart"}},
  };
  for (const Case& c : cases) {
    Bm25Tokenizer tokenizer(c.language);
    EXPECT_EQ(tokenizer.tokenize(c.text), c.tokens) << c.text;
  }
}

TEST(Bm25Tokenizer, WholeTextLowerCasingKeepsTheFinalSigma) {
  // Lower-casing the text as a whole applies the final-sigma rule, as the query words get it.
  Bm25Tokenizer tokenizer(Bm25Language::English);
  const Tokens tokens = tokenizer.tokenize("ΚΡΟΝΟΣ");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0], "κρονος");
}

TEST(Bm25Tokenizer, NorwegianAndTamilKeepEveryWord) {
  // No stop list of their own in the embedded set: nothing is dropped, words are still stemmed.
  EXPECT_EQ(bm25_stop_words(Bm25Language::Norwegian), nullptr);
  EXPECT_EQ(bm25_stop_words(Bm25Language::Tamil), nullptr);
  Bm25Tokenizer norwegian(Bm25Language::Norwegian);
  // With no stop list every word survives, and these three are short enough that the Norwegian
  // stemmer leaves them unchanged.
  EXPECT_EQ(norwegian.tokenize("og i hus"), (Tokens{"og", "i", "hus"}));
  // The English list would have dropped "i"; the Danish one "og".
  EXPECT_TRUE(stopwords_for_language("en").contains("i"));
  EXPECT_TRUE(stopwords_for_language("da").contains("og"));
}

TEST(Bm25Tokenizer, StopListsAreTheSharedSetsOfEachLanguage) {
  // Pointer equality: the tokenizer's list is the very set instance that stopwords_for_language
  // returns, not a copy of it.
  EXPECT_EQ(bm25_stop_words(Bm25Language::English), &stopwords_for_language("en"));
  EXPECT_EQ(bm25_stop_words(Bm25Language::German), &stopwords_for_language("de"));
  EXPECT_EQ(bm25_stop_words(Bm25Language::Greek), &stopwords_for_language("el"));
  EXPECT_EQ(bm25_stop_words(Bm25Language::German)->language(), "de");
}

TEST(Bm25Tokenizer, SnowballIsNotIdempotent) {
  // The stem of a stem can differ: tokenizing tokens again is not a no-op.
  Bm25Tokenizer tokenizer(Bm25Language::English);
  EXPECT_EQ(tokenizer.tokenize("university"), (Tokens{"univers"}));
  EXPECT_EQ(tokenizer.tokenize("univers"), (Tokens{"univ"}));
}

}  // namespace
}  // namespace quobrel
