#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/stemmer.h"

// The tokenizer behind BM25 ranking: lower-case, Unicode words, stop words out, Snowball stems.
namespace quobrel {

class StopWordSet;

// The seventeen languages the BM25 tokenizer has a Snowball stemmer for.
enum class Bm25Language : std::uint8_t {
  Arabic,
  Danish,
  Dutch,
  English,
  French,
  German,
  Greek,
  Hungarian,
  Italian,
  Norwegian,
  Portuguese,
  Romanian,
  Russian,
  Spanish,
  Swedish,
  Tamil,
  Turkish,
};

// The tokenizer language of a detected language code (ISO 639-1 as the detector names it):
// itself when it is one of the seventeen, Norwegian for "no" and "nb", English otherwise.
Bm25Language bm25_language_for_code(std::string_view code);

// The Snowball algorithm name of a language ("english", ...).
std::string_view snowball_algorithm(Bm25Language language);

// The stop words the tokenizer drops for a language: the shared stop-word set of the language's
// own published list; none (nullptr) for Norwegian and Tamil, which have no list in the embedded
// set.
const StopWordSet* bm25_stop_words(Bm25Language language);

// Turns a text into BM25 tokens: the text is lower-cased as a whole (full mapping, final sigma),
// split into its Unicode words (UAX #29 segments holding a letter or number), stop words are
// dropped and the rest stemmed. Tokens come in text order, repetitions kept. Holds a stemmer, so
// one instance serves one thread at a time.
class Bm25Tokenizer {
 public:
  explicit Bm25Tokenizer(Bm25Language language);

  Bm25Language language() const { return language_; }
  std::vector<std::string> tokenize(std::string_view text);

 private:
  Bm25Language language_;
  const StopWordSet* stop_;
  // Absent only when libstemmer cannot build the stemmer; words then stay unstemmed.
  std::unique_ptr<Stemmer> stemmer_;
};

}  // namespace quobrel
