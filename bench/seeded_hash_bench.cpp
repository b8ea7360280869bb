// The keyed hash against libstdc++'s fixed one: raw speed on ordinary words, table inserts of
// ordinary words, and table inserts of words crafted to share one bucket under the fixed hash.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text/seeded_hash.h"

namespace {

std::vector<std::string> typical_words() {
  const char* base[] = {"the",     "quarterly", "revenue",  "report",
                        "for",     "northern",  "region",   "function",
                        "weather", "city",      "tomorrow", "parameters",
                        "a",       "is",        "of",       "get_current_weather"};
  std::vector<std::string> words;
  for (int i = 0; i < 4096; ++i)
    words.push_back(std::string(base[i % 16]) + (i % 3 == 0 ? std::to_string(i) : ""));
  return words;
}

constexpr std::size_t kCrafted = 2000;

// Words whose fixed hash all fall into bucket 0 of a table reserved for kCrafted entries: what an
// attacker who knows the hash can build offline.
const std::vector<std::string>& crafted_words() {
  // Built once on first use and shared by both crafted-word runs, so the search cost is never
  // timed.
  static const std::vector<std::string> words = [] {
    std::unordered_set<std::string> probe;
    // Reserving kCrafted gives the probe the same bucket count as the sets in BM_InsertWords,
    // which reserve words.size() == kCrafted.
    probe.reserve(kCrafted);
    const std::size_t buckets = probe.bucket_count();
    std::vector<std::string> out;
    // Candidates are kept only when their std::hash falls in bucket 0, and the loop stops at
    // exactly kCrafted words.
    for (std::uint64_t i = 0; out.size() < kCrafted; ++i) {
      std::string w = "k" + std::to_string(i);
      if (std::hash<std::string>{}(w) % buckets == 0) out.push_back(std::move(w));
    }
    return out;
  }();
  return words;
}

template <typename Hash>
void BM_HashWords(benchmark::State& state) {
  const std::vector<std::string> words = typical_words();
  // Byte total summed once outside the loop for SetBytesProcessed.
  std::size_t bytes = 0;
  for (const auto& w : words)
    bytes += w.size();
  const Hash hash;
  for (auto _ : state) {
    std::size_t acc = 0;
    // Both hashes take a string_view, and the summed result fed to DoNotOptimize keeps the calls
    // from being dropped.
    for (const std::string& w : words)
      acc += hash(std::string_view(w));
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HashWords<std::hash<std::string_view>>);
BENCHMARK(BM_HashWords<quobrel::SeededHash>);

template <typename Hash>
void BM_InsertWords(benchmark::State& state, const std::vector<std::string>& words) {
  for (auto _ : state) {
    // The set stores views into `words`, which outlives it. A new set each iteration means every
    // run inserts into an empty table.
    std::unordered_set<std::string_view, Hash> set;
    set.reserve(words.size());
    for (const std::string& w : words)
      set.insert(w);
    benchmark::DoNotOptimize(set.size());
  }
  // Counts every insert attempt, duplicates included.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}

void BM_InsertTypical_StdHash(benchmark::State& state) {
  static const std::vector<std::string> words = typical_words();
  BM_InsertWords<std::hash<std::string_view>>(state, words);
}
void BM_InsertTypical_SeededHash(benchmark::State& state) {
  static const std::vector<std::string> words = typical_words();
  BM_InsertWords<quobrel::SeededHash>(state, words);
}
void BM_InsertCrafted_StdHash(benchmark::State& state) {
  // These words are chosen only by their std::hash value.
  BM_InsertWords<std::hash<std::string_view>>(state, crafted_words());
}
void BM_InsertCrafted_SeededHash(benchmark::State& state) {
  BM_InsertWords<quobrel::SeededHash>(state, crafted_words());
}
BENCHMARK(BM_InsertTypical_StdHash);
BENCHMARK(BM_InsertTypical_SeededHash);
BENCHMARK(BM_InsertCrafted_StdHash);
BENCHMARK(BM_InsertCrafted_SeededHash);

}  // namespace
