#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "lang/stopword_lists.h"

// Stop words by detected language, shared by the tool selection and relevance stages.
namespace quobrel {

// The stop words of one language's published list. Membership is exact byte equality (callers
// look up lower-cased words). The set refers to the list's own static texts and is never freed:
// every caller that selects a list receives the same instance.
class StopWordSet {
 public:
  explicit StopWordSet(const embedded::StopWordList& list);
  StopWordSet(const StopWordSet&) = delete;
  StopWordSet& operator=(const StopWordSet&) = delete;

  bool contains(std::string_view word) const {
    if (word.empty()) return has_empty_;
    for (std::size_t i = slot_of(word);; i = (i + 1) & mask_) {
      const std::string_view here = slots_[i];
      if (here.empty()) return false;
      if (here == word) return true;
    }
  }
  std::size_t size() const { return size_; }
  // The list's language code ("en", "fr", ...).
  std::string_view language() const { return code_; }

 private:
  std::size_t slot_of(std::string_view word) const;

  std::string_view code_;
  // An open-addressing table of the list's words (an empty view marks a free slot), at most half
  // full: one allocation to build, where a node-based set makes one per word. Keyed on the
  // constant list words only: no request can crowd it, so the fixed hash is safe, and the
  // process-wide sets do not depend on the process hash key.
  std::vector<std::string_view> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  bool has_empty_ = false;
};

// What a language detector answers: an ISO 639-1 code of the detector's own naming and a
// confidence in [0, 1].
struct DetectedLanguage {
  std::string_view code;
  double confidence = 0.0;
};

// A detector; the library's own is detect_language. Tests substitute their own.
using LanguageDetector = std::optional<DetectedLanguage> (*)(std::string_view text);

// The library's detector (CLD2), over valid UTF-8; absent for empty, undetectable or invalid
// text. See the definition for how the confidence is derived.
std::optional<DetectedLanguage> detect_language(std::string_view text);

// The stop words suiting a text: the detected language's list when the detection is confident
// (above 0.9) and the language has a list of its own, else English. Only the first 8,192 bytes
// (cut back to a character boundary) are examined. Never fails; thread-safe.
const StopWordSet& stopwords_for_text(std::string_view text);
// The same with another detector.
const StopWordSet& stopwords_for_text(std::string_view text, LanguageDetector detector);

// The set of one list by its code; English for a code without a list of its own.
const StopWordSet& stopwords_for_language(std::string_view code);

// The list a detected language uses: its own for the twenty-four languages with one (both
// Chinese scripts use "zh"), English for every other.
const embedded::StopWordList& stopword_list_for(std::string_view code);

}  // namespace quobrel
