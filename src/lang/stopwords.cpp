#include "lang/stopwords.h"

#include <algorithm>
#include <cstdio>  // CLD2's headers use it without including it
#include <mutex>
#include <shared_mutex>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "text/fnv1a.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

// Detection never looks further than this into a text.
constexpr std::size_t DETECTION_CUT_BYTES = 8192;
// Only a confidence strictly above this selects a language other than English.
constexpr double CONFIDENCE_THRESHOLD = 0.9;
// Letters CLD2 must have scored before its answer is fully believed; see detect_language.
constexpr double FULL_CONFIDENCE_TEXT_BYTES = 160.0;

std::size_t english_index() {
  return embedded::STOPWORD_LIST_COUNT - 1;
}

// One slot per list; a set, once placed, is never replaced or freed.
struct StopWordCache {
  std::shared_mutex mutex;
  std::array<const StopWordSet*, embedded::STOPWORD_LIST_COUNT> sets{};
};

StopWordCache& cache() {
  // Never destroyed: the sets it hands out must outlive every caller, static destructors included.
  static StopWordCache* instance = new StopWordCache();
  return *instance;
}

const StopWordSet& set_for_list(std::size_t index) {
  StopWordCache& c = cache();
  {
    std::shared_lock lock(c.mutex);
    if (const StopWordSet* set = c.sets[index]) return *set;
  }
  std::unique_lock lock(c.mutex);
  // Another caller may have built it between the two locks.
  if (const StopWordSet* set = c.sets[index]) return *set;
  const StopWordSet* built = new StopWordSet(embedded::STOPWORD_LISTS[index]);
  c.sets[index] = built;
  return *built;
}

std::size_t list_index_for(std::string_view code) {
  for (std::size_t i = 0; i < embedded::STOPWORD_LIST_COUNT; ++i)
    if (embedded::STOPWORD_LISTS[i].code == code) return i;
  return english_index();
}

}  // namespace

StopWordSet::StopWordSet(const embedded::StopWordList& list) : code_(list.code) {
  std::size_t capacity = 16;
  while (capacity < 2 * list.words.size())
    capacity *= 2;
  slots_.assign(capacity, std::string_view());
  mask_ = capacity - 1;
  for (std::string_view word : list.words) {
    if (word.empty()) {
      size_ += has_empty_ ? 0 : 1;
      has_empty_ = true;
      continue;
    }
    for (std::size_t i = slot_of(word);; i = (i + 1) & mask_) {
      if (slots_[i] == word) break;
      if (slots_[i].empty()) {
        slots_[i] = word;
        ++size_;
        break;
      }
    }
  }
}

std::size_t StopWordSet::slot_of(std::string_view word) const {
  // FNV-1a, its high bits folded down: the low bits alone follow the last byte too closely.
  const std::uint64_t h = fnv1a64(word) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 32) & mask_;
}

// CLD2 gives a top language, the percentage of the scored text in it, the number of letter bytes
// it scored and an "is_reliable" flag. The percentage and the flag alone are no confidence: five
// English words, or a line of C code, come back as 96 % English and reliable. So the confidence
// is the top language's share of the text, scaled down linearly while CLD2 scored fewer than 160
// bytes of letters (about 25 English words or 50 CJK characters), and halved when CLD2 itself
// calls the answer unreliable:
//
//   confidence = percent / 100 * min(1, text_bytes / 160) * (is_reliable ? 1 : 0.5)
//
// A confidence above 0.9 therefore needs at least about 145 scored bytes, a share of 91 % or
// more, and a reliable answer. Texts shorter than that fall back to English, which is the safe
// answer for both callers (English stop words; an explicit reply-language instruction).
std::optional<DetectedLanguage> detect_language(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(CLD2::kMaxResultChunkBytes))
    return std::nullopt;
  CLD2::CLDHints hints = {nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  CLD2::Language language3[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE,
                                 CLD2::UNKNOWN_LANGUAGE};
  int percent3[3] = {0, 0, 0};
  double normalized_score3[3] = {0, 0, 0};
  int text_bytes = 0;
  bool is_reliable = false;
  int valid_prefix_bytes = 0;
  const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
      text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, &hints, /*flags=*/0,
      language3, percent3, normalized_score3, /*resultchunkvector=*/nullptr, &text_bytes,
      &is_reliable, &valid_prefix_bytes);
  if (language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE)
    return std::nullopt;
  int percent = 0;
  for (int i = 0; i < 3; ++i)
    if (language3[i] == language) percent = std::max(percent, percent3[i]);
  const double share = std::clamp(percent / 100.0, 0.0, 1.0);
  const double length = std::min(1.0, std::max(0, text_bytes) / FULL_CONFIDENCE_TEXT_BYTES);
  const double confidence = share * length * (is_reliable ? 1.0 : 0.5);
  // Both Chinese scripts share one list.
  std::string_view code =
      language == CLD2::CHINESE_T ? std::string_view("zh") : CLD2::LanguageCode(language);
  return DetectedLanguage{code, confidence};
}

const embedded::StopWordList& stopword_list_for(std::string_view code) {
  return embedded::STOPWORD_LISTS[list_index_for(code)];
}

const StopWordSet& stopwords_for_language(std::string_view code) {
  return set_for_list(list_index_for(code));
}

const StopWordSet& stopwords_for_text(std::string_view text, LanguageDetector detector) {
  if (text.size() > DETECTION_CUT_BYTES)
    text = text.substr(0, text::floor_char_boundary(text, DETECTION_CUT_BYTES));
  std::size_t index = english_index();
  if (const std::optional<DetectedLanguage> detected = detector(text);
      detected && detected->confidence > CONFIDENCE_THRESHOLD)
    index = list_index_for(detected->code);
  return set_for_list(index);
}

const StopWordSet& stopwords_for_text(std::string_view text) {
  return stopwords_for_text(text, &detect_language);
}

}  // namespace quobrel
