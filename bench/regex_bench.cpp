// The dialect wrapper against bare PCRE2 (UTF+UCP+JIT, native \w \b \s) on the same text.
// The native figures are the floor: they show what the Unicode \w/\b/\s rewrite and the wrapper
// cost, not a semantically equal alternative.
#include <benchmark/benchmark.h>

// Must be defined before including pcre2.h to select the 8-bit code-unit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "text/regex.h"

namespace {

const std::string& corpus() {
  // The mixed-script paragraph repeats until the text reaches at least 1 MiB.
  static const std::string text = [] {
    const std::string para =
        "The quick brown fox jumps over the lazy dog. Ünïcödé wörds, naïve café, 東京 "
        "and Ελληνικά; numbers 12345 and ٣٤٥; code: let x_1 = foo(bar, \"baz\");\n";
    std::string s;
    while (s.size() < (1u << 20))
      s += para;
    return s;
  }();
  return text;
}

void run_wrapper(benchmark::State& state, const char* pattern) {
  auto re = quobrel::text::Regex::must(pattern);
  const std::string& s = corpus();
  for (auto _ : state)
    benchmark::DoNotOptimize(*re.count(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void run_native(benchmark::State& state, const char* pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  // UTF and UCP make \w, \b, \s and \p match by Unicode properties.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
  // JIT code, once compiled, is what pcre2_match runs.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  const std::string& s = corpus();
  auto* data = reinterpret_cast<PCRE2_SPTR>(s.data());
  for (auto _ : state) {
    std::size_t n = 0;
    std::size_t pos = 0;
    // PCRE2_NO_UTF_CHECK avoids revalidating the whole subject on every one of the repeated calls.
    while (pos <= s.size() &&
           pcre2_match(code, data, s.size(), pos, PCRE2_NO_UTF_CHECK, md, nullptr) > 0) {
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      ++n;
      // An empty match moves on one byte, e.g. ov[0]=ov[1]=5 gives pos 6; otherwise matching
      // resumes at the match end.
      pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  pcre2_match_data_free(md);
  pcre2_code_free(code);
}

constexpr const char* kWords = R"(\w+)";
constexpr const char* kBoundedWord = R"(\bthe\b)";
constexpr const char* kSpaces = R"(\s+)";
// Contractions, then letter runs, digit runs or other symbols with an optional leading space, then
// whitespace.
constexpr const char* kPretoken =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// A double-quoted string whose backslash escapes may hide quotes.
constexpr const char* kQuoted = R"("(?:[^"\\]|\\.)*")";

// Wrapper and native runs of each pattern are registered in pairs so their results print side by
// side.
BENCHMARK_CAPTURE(run_wrapper, quoted, kQuoted);
BENCHMARK_CAPTURE(run_native, quoted, kQuoted);
BENCHMARK_CAPTURE(run_wrapper, words, kWords);
BENCHMARK_CAPTURE(run_native, words, kWords);
BENCHMARK_CAPTURE(run_wrapper, bounded_word, kBoundedWord);
BENCHMARK_CAPTURE(run_native, bounded_word, kBoundedWord);
BENCHMARK_CAPTURE(run_wrapper, spaces, kSpaces);
BENCHMARK_CAPTURE(run_native, spaces, kSpaces);
BENCHMARK_CAPTURE(run_wrapper, pretoken, kPretoken);
BENCHMARK_CAPTURE(run_native, pretoken, kPretoken);

}  // namespace
