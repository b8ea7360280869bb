// Text shortener throughput. The sentence-boundary pass over the same text is the reference the
// shortener is compared with: shortening segments the text once and does little else.
#include <benchmark/benchmark.h>

#include <string>

#include "provider/shorten.h"
#include "provider/text_units.h"
#include "text/unicode.h"

namespace {

// A tool description of the usual shape: prose, a labelled term list, bullets and a code fence.
std::string description(int repeats) {
  std::string one =
      "Searches the repository for files matching a pattern. Results are sorted by path. "
      "Use it before editing unfamiliar code.\n"
      "Options:\n- max_results: how many matches to return\n- case_sensitive (optional)\n"
      "- include_glob: only files matching this glob\n\n"
      "- NOTE: very large repositories may time out.\n"
      "- Prefer narrow patterns; broad ones are slow.\n"
      "```\nsearch(\"foo\", max_results=10)\n```\n"
      "Returns a list of {path, line, text} objects. Lines are 1-based. \u00c9t\u00e9 "
      "\u65e5\u672c.\n";
  std::string out;
  for (int i = 0; i < repeats; ++i)
    out += one;
  return out;
}

void BM_SentenceBoundaries(benchmark::State& state) {
  std::string text = description(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::text::sentence_boundaries(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BuildTextUnits(benchmark::State& state) {
  std::string text = description(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::provider::build_text_units(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ShortenText(benchmark::State& state) {
  std::string text = description(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string copy = text;
    quobrel::provider::shorten_text(copy, 200);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_SentenceBoundaries)->Arg(1)->Arg(64);
BENCHMARK(BM_BuildTextUnits)->Arg(1)->Arg(64);
BENCHMARK(BM_ShortenText)->Arg(1)->Arg(64);

}  // namespace
