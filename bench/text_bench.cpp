/*
 * Times the library's word and sentence boundaries, word splitting, lowercasing, NFKC
 * normalisation and UTF-8 validation on repeated English, non-ASCII and measurement texts. ICU
 * break iterators run on the same bytes as the reference for the boundary passes. Each benchmark
 * reports throughput as input bytes per second, so runs on texts of different lengths compare
 * directly.
 */
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <string>

#include "text/unicode.h"

namespace {

// Two sentences with abbreviations, a decimal, a contraction, quotes, parentheses and an
// underscore, repeated 200 times so each run works on several kilobytes.
std::string english() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "The quick brown fox can't jump over 3.14 lazy dogs, e.g. in the \"U.S.\" today. "
         "Then it rested (for a while) near the river_bank!\n";
  }
  return s;
}

// Non-ASCII UTF-8 written as byte escapes with short ASCII words between them, repeated 200 times.
std::string mixed() {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    s += "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln. \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
         "\xD0\xBC\xD0\xB8\xD1\x80! \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 ok. ";
  }
  return s;
}

void BM_WordBoundaries(benchmark::State& state, std::string text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::word_boundaries(text));
  // The product is taken in 64 bits so large iteration counts on long text cannot overflow int.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Words(benchmark::State& state, std::string text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::words(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SentenceBoundaries(benchmark::State& state, std::string text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::sentence_boundaries(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Peer: ICU's (tailored) break iterators over the same UTF-8, iterator created once.
void BM_IcuBoundaries(benchmark::State& state, std::string text, bool sentences) {
  UErrorCode status = U_ZERO_ERROR;
  // Created once outside the timed loop so that only segmentation is timed, not building the
  // iterator's rules.
  std::unique_ptr<icu::BreakIterator> it(
      sentences ? icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status)
                : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  // Wrapping the string's bytes in a UText lets ICU read the UTF-8 in place without converting it
  // to UTF-16, and its boundaries come back as byte offsets, as the library's do.
  UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
  for (auto _ : state) {
    // Calling setText on each pass rewinds the iterator, so every iteration segments the whole
    // text from its start.
    it->setText(ut, status);
    // A fresh vector per pass makes ICU pay for storing its boundaries too, not only for finding
    // them.
    std::vector<std::size_t> out;
    // first() yields offset 0 and next() each later boundary until it returns DONE past the end.
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
      out.push_back(p);
    benchmark::DoNotOptimize(out);
  }
  utext_close(ut);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ToLower(benchmark::State& state, std::string text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::to_lower(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_Nfkc(benchmark::State& state, std::string text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::nfkc(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// NFKC that keeps superscripts, subscripts, fractions and the ellipsis: against BM_Nfkc on the
// same text.
void BM_NfkcKeeping(benchmark::State& state, std::string text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::nfkc_keeping_meaningful_forms(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Measurements in running text: "12 m\u00B2 of H\u2082O at \u00BD price\u2026".
std::string units() {
  std::string s;
  for (int i = 0; i < 200; ++i)
    s += "Die Fl\u00E4che betr\u00E4gt 12 m\u00B2, dazu \u00BD l H\u2082O \u2026 und x\u00B2 + "
         "y\u00B2 = r\u00B2; \uFB01nal \uFF21\uFF22\uFF23. ";
  return s;
}

void BM_Validate(benchmark::State& state, std::string text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::is_valid_utf8(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Each text is built once at registration and captured by value; each ICU run is registered right
// after the library run on the same text so their times sit side by side.
BENCHMARK_CAPTURE(BM_WordBoundaries, english, english());
BENCHMARK_CAPTURE(BM_IcuBoundaries, words_english, english(), false);
BENCHMARK_CAPTURE(BM_WordBoundaries, mixed, mixed());
BENCHMARK_CAPTURE(BM_IcuBoundaries, words_mixed, mixed(), false);
BENCHMARK_CAPTURE(BM_Words, english, english());
BENCHMARK_CAPTURE(BM_SentenceBoundaries, english, english());
BENCHMARK_CAPTURE(BM_IcuBoundaries, sentences_english, english(), true);
BENCHMARK_CAPTURE(BM_SentenceBoundaries, mixed, mixed());
BENCHMARK_CAPTURE(BM_IcuBoundaries, sentences_mixed, mixed(), true);
BENCHMARK_CAPTURE(BM_ToLower, english, english());
BENCHMARK_CAPTURE(BM_ToLower, mixed, mixed());
// NFKC is timed only on the non-ASCII texts, since it leaves ASCII text such as english unchanged.
BENCHMARK_CAPTURE(BM_Nfkc, mixed, mixed());
BENCHMARK_CAPTURE(BM_NfkcKeeping, mixed, mixed());
BENCHMARK_CAPTURE(BM_Nfkc, units, units());
BENCHMARK_CAPTURE(BM_NfkcKeeping, units, units());
// Validation runs on both the all-ASCII and the multi-byte text.
BENCHMARK_CAPTURE(BM_Validate, english, english());
BENCHMARK_CAPTURE(BM_Validate, mixed, mixed());

}  // namespace
