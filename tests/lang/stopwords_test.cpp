/*
 * Tests the stop-word sets and how one is chosen for a text. The embedded lists are compared word
 * by word with the stopwords-iso JSON in node_modules, and StopWordSet membership is checked
 * against std::set. stopwords_for_text is driven both through real detection and through a fixed
 * detector held in globals, which shows the strict 0.9 confidence threshold, the fallback to
 * English and the 8,192-byte cut at a UTF-8 boundary. Each list resolves to one shared set
 * instance, compared by address.
 */
#include "lang/stopwords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/parse.h"

namespace quobrel {
namespace {

// Sample texts long enough for confident detection; Hebrew and Bulgarian are detected but have no
// embedded list, so they select English.
const char* const FRENCH =
    "Le renard brun rapide saute par-dessus le chien paresseux pendant que le fermier regarde "
    "depuis le vieux porche en bois et boit son café lentement au soleil du matin. Ensuite il "
    "retourne travailler dans les champs jusqu'au soir.";
const char* const GERMAN =
    "Der schnelle braune Fuchs springt über den faulen Hund, während der Bauer von der alten "
    "Holzveranda aus zusieht und langsam seinen Kaffee in der Morgensonne trinkt. Danach geht er "
    "wieder auf die Felder.";
const char* const HEBREW =
    "שלום, מה שלומך היום? אני רוצה לדעת מה מזג האוויר מחר בתל אביב ובירושלים, כי אנחנו מתכננים "
    "טיול משפחתי ארוך לצפון הארץ בסוף השבוע הקרוב ואני לא רוצה שנירטב בגשם.";
const char* const BULGARIAN =
    "Здравейте, искам да знам какво ще бъде времето утре в София и в Пловдив, защото планираме "
    "дълго семейно пътуване до планината през следващия уикенд и не искаме да ни вали.";
const char* const CHINESE_TRADITIONAL =
    "今天天氣怎麼樣？我想知道明天台北的天氣情況，會不會下雨。我們計劃週末去山上旅行，"
    "所以需要知道天氣預報，如果下雨的話我們就改天再去。";

// The published lists, read independently of the generated tables.
std::map<std::string, std::vector<std::string>> published_lists() {
  // QUOBREL_NODE_MODULES is a path given by the build; the whole JSON file is read into memory and
  // parsed with the project's own parser.
  std::ifstream in(std::string(QUOBREL_NODE_MODULES) + "/stopwords-iso/stopwords-iso.json");
  std::stringstream buffer;
  buffer << in.rdbuf();
  Result<json::Value> doc = json::parse(buffer.str());
  EXPECT_TRUE(doc.ok());
  std::map<std::string, std::vector<std::string>> lists;
  // On a parse failure the test is already marked failed and the map is empty, so the later at()
  // lookups throw instead of comparing words.
  if (!doc.ok()) return lists;
  // The document maps each language code to an array of word strings; the array order is kept so
  // the lists can be compared position by position.
  for (const auto& [code, words] : doc->as_object())
    for (const json::Value& w : words.as_array())
      lists[code].push_back(w.as_string());
  return lists;
}

TEST(StopWordLists, EmbeddedListsAreThePublishedOnesWithTheTableCounts) {
  const std::map<std::string_view, std::size_t> counts = {
      {"ru", 559}, {"zh", 794}, {"es", 732}, {"pt", 560}, {"it", 632}, {"fr", 691}, {"de", 620},
      {"uk", 73},  {"ar", 480}, {"hi", 225}, {"ja", 134}, {"pl", 329}, {"ko", 679}, {"da", 170},
      {"sv", 418}, {"fi", 847}, {"tr", 504}, {"nl", 413}, {"hu", 789}, {"cs", 423}, {"el", 847},
      {"ro", 434}, {"vi", 645}, {"id", 758}, {"en", 1298}};
  const auto published = published_lists();
  ASSERT_EQ(embedded::STOPWORD_LISTS.size(), counts.size());
  EXPECT_EQ(embedded::STOPWORD_LISTS.back().code, "en");
  for (const embedded::StopWordList& list : embedded::STOPWORD_LISTS) {
    SCOPED_TRACE(std::string(list.code));
    ASSERT_TRUE(counts.contains(list.code));
    EXPECT_EQ(list.words.size(), counts.at(list.code));
    // at() here requires every embedded code to be present in the published file.
    const std::vector<std::string>& want = published.at(std::string(list.code));
    ASSERT_EQ(list.words.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(list.words[i], want[i]) << i;
    // The set built from a list has the list's full count, so these lists hold no duplicate words.
    EXPECT_EQ(stopwords_for_language(list.code).size(), counts.at(list.code));
  }
  const auto& en = embedded::STOPWORD_LISTS.back().words;
  EXPECT_EQ(std::vector<std::string_view>(en.begin(), en.begin() + 7),
            (std::vector<std::string_view>{"'ll", "'tis", "'twas", "'ve", "10", "39", "a"}));
}

TEST(StopWordSets, EmptyTextIsEnglish) {
  // Empty text yields no detection at all, and stopwords_for_text then falls back to English.
  EXPECT_FALSE(detect_language("").has_value());
  EXPECT_EQ(stopwords_for_text("").language(), "en");
  EXPECT_EQ(stopwords_for_text("").size(), 1298u);
}

TEST(StopWordSets, MembershipIsExact) {
  const StopWordSet& en = stopwords_for_language("en");
  EXPECT_TRUE(en.contains("the"));
  // Lookups compare bytes exactly: no case folding and no trimming of spaces.
  EXPECT_FALSE(en.contains("The"));
  EXPECT_FALSE(en.contains(" the"));
  EXPECT_FALSE(en.contains("weather"));
  EXPECT_TRUE(stopwords_for_language("ko").contains("\\"));
}

// Every list's set answers as a std::set of its words does, for its words, for near misses of
// them (cut, extended, upper-cased first byte), for the other lists' words and for the empty word;
// and a list holding the empty word and duplicates counts each word once.
TEST(StopWordSets, MembershipAgreesWithAnOrderedSet) {
  std::vector<std::string> probes = {"", "a", "zzzzzzzz", "\xC3\xA9"};
  for (const embedded::StopWordList& list : embedded::STOPWORD_LISTS)
    for (std::string_view word : list.words) {
      // Each word adds four probes: itself, itself plus s, its first half (empty for one-byte
      // words), and a copy whose ASCII lower-case first byte is made upper-case by subtracting 32,
      // e.g. the to The.
      probes.emplace_back(word);
      probes.push_back(std::string(word) + "s");
      probes.push_back(std::string(word.substr(0, word.size() / 2)));
      std::string upper(word);
      if (!upper.empty() && upper[0] >= 'a' && upper[0] <= 'z')
        upper[0] = static_cast<char>(upper[0] - 32);
      probes.push_back(upper);
    }
  for (const embedded::StopWordList& list : embedded::STOPWORD_LISTS) {
    // std::set is the reference: duplicates collapse there too, so the sizes must match as well as
    // every membership answer.
    const std::set<std::string_view> oracle(list.words.begin(), list.words.end());
    const StopWordSet& set = stopwords_for_language(list.code);
    EXPECT_EQ(set.size(), oracle.size()) << list.code;
    for (const std::string& probe : probes)
      ASSERT_EQ(set.contains(probe), oracle.contains(probe)) << list.code << " " << probe;
  }
  const std::vector<std::string_view> words = {"b", "", "a", "b", "", "c"};
  // Six entries with two repeats give four distinct words: b, the empty word, a and c.
  const StopWordSet odd(embedded::StopWordList{"xx", words});
  EXPECT_EQ(odd.size(), 4u);
  for (std::string_view w : {"a", "b", "c", ""})
    EXPECT_TRUE(odd.contains(w)) << w;
  EXPECT_FALSE(odd.contains("d"));
  EXPECT_FALSE(odd.contains("ab"));
}

// A detector whose answer the test sets.
std::string g_code = "fr";
// Globals let a plain function pointer serve as detector: each test sets code and confidence
// before calling, and g_seen captures the text the detector received.
double g_confidence = 0;
std::string g_seen;
std::optional<DetectedLanguage> fixed_detector(std::string_view text) {
  g_seen = std::string(text);
  return DetectedLanguage{g_code, g_confidence};
}

TEST(StopWordSets, ConfidenceMustExceedTheThreshold) {
  g_code = "fr";
  g_confidence = 0.9;
  EXPECT_EQ(stopwords_for_text("anything", &fixed_detector).language(), "en");
  // A confidence of exactly 0.9 selects English; nextafter gives the smallest double above 0.9,
  // which already selects French, so the comparison is strict.
  g_confidence = std::nextafter(0.9, 1.0);
  EXPECT_EQ(stopwords_for_text("anything", &fixed_detector).language(), "fr");
  g_confidence = 1.0;
  EXPECT_EQ(stopwords_for_text("anything", &fixed_detector).language(), "fr");
  // A confident language without a list of its own, and an unknown code, select English.
  for (const char* code : {"iw", "bg", "no", "xx-Qaai", ""}) {
    // Even at confidence 1.0, a code with no embedded list, or an empty code, selects English.
    g_code = code;
    EXPECT_EQ(stopwords_for_text("anything", &fixed_detector).language(), "en") << code;
  }
}

TEST(StopWordSets, DetectionSeesAtMost8192BytesCutAtACharacterBoundary) {
  g_code = "en";
  g_confidence = 1.0;
  struct Case {
    std::string text;
    std::size_t seen;
  };
  const std::string a8191(8191, 'a');
  // é is two bytes and € three; the cut lands at 8,192 bytes unless that splits a character, and
  // then backs up to that character's first byte, e.g. 8,190 a's plus € at bytes 8,190 to 8,192
  // keep only 8,190 bytes.
  const std::vector<Case> cases = {
      {std::string(8192, 'a'), 8192},
      {std::string(8193, 'a'), 8192},
      {std::string(8190, 'a') + "é", 8192},        // exactly 8,192 bytes: whole
      {std::string(8191, 'a') + "é", 8191},        // 8,193 bytes, byte 8,192 inside é
      {std::string(8190, 'a') + "€" + "b", 8190},  // € spans 8,190..8,192
      {std::string(8189, 'a') + "€" + "b", 8192},  // € ends at byte 8,191: kept whole
      {"short", 5},
  };
  for (const Case& c : cases) {
    stopwords_for_text(c.text, &fixed_detector);
    EXPECT_EQ(g_seen.size(), c.seen) << c.text.size();
    EXPECT_EQ(g_seen, c.text.substr(0, c.seen));
  }
}

TEST(StopWordSets, DetectedLanguages) {
  EXPECT_EQ(stopwords_for_text(FRENCH).language(), "fr");
  EXPECT_EQ(stopwords_for_text(FRENCH).size(), 691u);
  EXPECT_EQ(stopwords_for_text(GERMAN).language(), "de");
  EXPECT_EQ(stopwords_for_text(CHINESE_TRADITIONAL).language(), "zh");
  // Confidently detected, but without a list of their own.
  ASSERT_TRUE(detect_language(HEBREW).has_value());
  // Hebrew passes the threshold yet still gets English, so the fallback depends on having a list,
  // not only on confidence.
  EXPECT_GT(detect_language(HEBREW)->confidence, 0.9);
  EXPECT_EQ(stopwords_for_text(HEBREW).language(), "en");
  EXPECT_EQ(stopwords_for_text(HEBREW).size(), 1298u);
  ASSERT_TRUE(detect_language(BULGARIAN).has_value());
  EXPECT_EQ(detect_language(BULGARIAN)->code, "bg");
  EXPECT_EQ(stopwords_for_text(BULGARIAN).language(), "en");
}

TEST(StopWordSets, ShortTextsAndCodeAreNotConfident) {
  for (const char* text :
       {"Bonjour, je voudrais savoir quel temps", "What is the weather in Paris?",
        "for (int i = 0; i < n; ++i) { sum += a[i]; }", "the of and", "x = f(a, b);",
        "Quelle est la capitale de la France ?"}) {
    const std::optional<DetectedLanguage> d = detect_language(text);
    // Detection may return nothing or a low confidence for these; both lead to English.
    if (d) EXPECT_LE(d->confidence, 0.9) << text;
    EXPECT_EQ(stopwords_for_text(text).language(), "en") << text;
  }
}

TEST(StopWordSets, DetectorHandlesHostileInput) {
  // Three bytes that do not form valid UTF-8 produce no detection.
  EXPECT_FALSE(detect_language(std::string("\xff\xfe\xc3", 3)).has_value());
  const std::string zeros(10000, '\0');
  EXPECT_EQ(stopwords_for_text(zeros).language(), "en");
  std::string mixed;
  for (int i = 0; i < 3000; ++i)
    mixed += "\xc3\xa9<>&;{}";
  // Three thousand repeats of a two-byte é and markup characters; the test only asks that the call
  // finish without a fatal failure.
  EXPECT_NO_FATAL_FAILURE(stopwords_for_text(mixed));
}

TEST(StopWordSets, OneInstancePerList) {
  const StopWordSet& fr1 = stopwords_for_text(FRENCH);
  const StopWordSet& fr2 = stopwords_for_language("fr");
  const StopWordSet& de = stopwords_for_text(GERMAN);
  // Detecting French and asking for fr by code return the same object, compared by address.
  EXPECT_EQ(&fr1, &fr2);
  EXPECT_NE(&fr1, &de);
  EXPECT_EQ(&stopwords_for_text(""), &stopwords_for_language("en"));
}

}  // namespace
}  // namespace quobrel
