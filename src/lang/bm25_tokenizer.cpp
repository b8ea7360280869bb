/*
 * Maps detected language codes onto one of the seventeen Bm25Language values through a fixed
 * table, and from there to a Snowball algorithm name and, where the table allows, a shared
 * stop-word set. The tokenizer lower-cases the text once, splits it into words, drops stop words
 * and stems the rest with the stemmer built in its constructor.
 */
#include "lang/bm25_tokenizer.h"

#include <array>

#include "lang/stopwords.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

struct LanguageRow {
  Bm25Language language;
  std::string_view code;       // the detector's code
  std::string_view algorithm;  // Snowball's name
  bool has_stop_list;          // whether the embedded set has the language's own list
};

// row_of indexes this table by the enum's numeric value, so rows must stay in exactly the order of
// Bm25Language; reordering would hand a language another one's algorithm and list.
constexpr std::array<LanguageRow, 17> LANGUAGES = {{
    {Bm25Language::Arabic, "ar", "arabic", true},
    {Bm25Language::Danish, "da", "danish", true},
    {Bm25Language::Dutch, "nl", "dutch", true},
    {Bm25Language::English, "en", "english", true},
    {Bm25Language::French, "fr", "french", true},
    {Bm25Language::German, "de", "german", true},
    {Bm25Language::Greek, "el", "greek", true},
    {Bm25Language::Hungarian, "hu", "hungarian", true},
    {Bm25Language::Italian, "it", "italian", true},
    {Bm25Language::Norwegian, "no", "norwegian", false},
    {Bm25Language::Portuguese, "pt", "portuguese", true},
    {Bm25Language::Romanian, "ro", "romanian", true},
    {Bm25Language::Russian, "ru", "russian", true},
    {Bm25Language::Spanish, "es", "spanish", true},
    {Bm25Language::Swedish, "sv", "swedish", true},
    {Bm25Language::Tamil, "ta", "tamil", false},
    {Bm25Language::Turkish, "tr", "turkish", true},
}};

const LanguageRow& row_of(Bm25Language language) {
  return LANGUAGES[static_cast<std::size_t>(language)];
}

}  // namespace

// No row carries "nb", so it is checked before the loop; any code matching no row, the empty one
// included, gives English.
Bm25Language bm25_language_for_code(std::string_view code) {
  // Norwegian Bokmål goes by either code, depending on the detector.
  if (code == "nb") return Bm25Language::Norwegian;
  for (const LanguageRow& row : LANGUAGES)
    if (row.code == code) return row.language;
  return Bm25Language::English;
}

std::string_view snowball_algorithm(Bm25Language language) {
  return row_of(language).algorithm;
}

const StopWordSet* bm25_stop_words(Bm25Language language) {
  const LanguageRow& row = row_of(language);
  // A language without a list gets nullptr, which tokenize treats as having no stop words.
  return row.has_stop_list ? &stopwords_for_language(row.code) : nullptr;
}

Bm25Tokenizer::Bm25Tokenizer(Bm25Language language)
    : language_(language),
      stop_(bm25_stop_words(language)),
      stemmer_(Stemmer::create(snowball_algorithm(language))) {}

std::vector<std::string> Bm25Tokenizer::tokenize(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  const std::vector<std::string_view> words = text::words(lowered);
  std::vector<std::string> tokens;
  tokens.reserve(words.size());
  for (std::string_view word : words) {
    // The stop check sees the lower-cased word before stemming, so the list's words are matched as
    // written.
    if (stop_ != nullptr && stop_->contains(word)) continue;
    tokens.push_back(stemmer_ ? stemmer_->stem(word) : std::string(word));
  }
  return tokens;
}

}  // namespace quobrel
