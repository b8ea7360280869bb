// The glossary stage on repetitive prose (a long document pasted twice with small edits) of
// 128 KB and 1 MB, against counting the same text's tokens once with the same counter. After the
// runs it prints the two ratios that matter: stage(1 MB) / stage(128 KB), and
// stage(1 MB) / count(1 MB).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/value.h"
#include "provider/adapter.h"
#include "stages/ngram/ngram.h"
#include "times_reporter.h"
#include "tokens/select_tokenizer.h"

namespace {

using namespace quobrel;

// A document of `bytes` bytes made of two copies of one text, the second with about one word in
// sixty replaced. Words are drawn from a synthetic vocabulary with a skewed distribution, in
// sentences of 8 to 24 words.
std::string repetitive_prose(std::size_t bytes) {
  std::mt19937 rng(7);
  std::vector<std::string> vocabulary;
  const char* syllables[] = {"ka",  "lo",   "mi",  "ren", "sta", "the", "vor",  "qu",  "el", "an",
                             "dis", "ment", "pro", "ly",  "ing", "or",  "tion", "ble", "ex", "con"};
  for (int i = 0; i < 4000; ++i) {
    std::string word;
    const int parts = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < parts; ++p)
      word += syllables[rng() % 20];
    vocabulary.push_back(word);
  }
  std::geometric_distribution<int> zipfish(0.01);
  auto pick = [&]() -> const std::string& {
    return vocabulary[static_cast<std::size_t>(zipfish(rng)) % vocabulary.size()];
  };
  std::vector<std::string> words;
  std::size_t size = 0;
  while (size < bytes / 2) {
    const int length = 8 + static_cast<int>(rng() % 17);
    for (int i = 0; i < length; ++i) {
      std::string word = pick();
      if (i == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (i + 1 == length) word += rng() % 5 == 0 ? "," : ".";
      size += word.size() + 1;
      words.push_back(std::move(word));
    }
  }
  std::string out;
  out.reserve(bytes + 64);
  for (int copy = 0; copy < 2; ++copy) {
    for (const std::string& word : words) {
      out += copy == 1 && rng() % 60 == 0 ? pick() : word;
      out += rng() % 40 == 0 ? '\n' : ' ';
    }
  }
  out.resize(std::min(out.size(), bytes));
  return out;
}

const std::string& document(std::size_t bytes) {
  static std::map<std::size_t, std::string> cache;
  auto it = cache.find(bytes);
  if (it == cache.end()) it = cache.emplace(bytes, repetitive_prose(bytes)).first;
  return it->second;
}

StageContext request(const std::string& text, Provider provider) {
  json::Object system;
  system.set("role", json::Value("system"));
  system.set("content", json::Value("Summarise the document."));
  json::Object user;
  user.set("role", json::Value("user"));
  user.set("content", json::Value(text));
  json::Array messages;
  messages.push_back(json::Value(std::move(system)));
  messages.push_back(json::Value(std::move(user)));
  json::Object body;
  if (provider == Provider::OpenAi) body.set("model", json::Value("gpt-4o"));
  if (provider == Provider::Anthropic) body.set("system", json::Value("Summarise."));
  body.set("messages", json::Value(std::move(messages)));
  StageContext context;
  context.body = json::Value(std::move(body));
  context.provider = provider;
  return context;
}

std::unique_ptr<TokenCounter> counter_for(Provider provider) {
  return select_tokenizer(provider, provider == Provider::OpenAi
                                        ? std::optional<std::string_view>("gpt-4o")
                                        : std::nullopt);
}

void BM_NgramStage(benchmark::State& state, Provider provider) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  const ProviderAdapter& adapter = *adapter_for(provider);
  counter_for(provider)->count("warm up");
  NgramStage stage;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext context = request(text, provider);
    Extras extras;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(context, adapter, extras));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CountOnce(benchmark::State& state, Provider provider) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  const std::unique_ptr<TokenCounter> counter = counter_for(provider);
  for (auto _ : state)
    benchmark::DoNotOptimize(counter->count(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_NgramStage, o200k, Provider::OpenAi)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountOnce, o200k, Provider::OpenAi)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NgramStage, estimate, Provider::Anthropic)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountOnce, estimate, Provider::Anthropic)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// Degenerate inputs: one word repeated, and two words in random order. Everything repeats, and
// the repeats overlap.
std::string degenerate(std::size_t bytes, bool random_pairs) {
  std::mt19937 rng(3);
  std::string out;
  out.reserve(bytes + 8);
  while (out.size() < bytes)
    out += random_pairs ? (rng() % 2 ? "ab " : "cd ") : "ab ";
  return out;
}

void BM_NgramDegenerate(benchmark::State& state, bool random_pairs) {
  const std::string text = degenerate(static_cast<std::size_t>(state.range(0)), random_pairs);
  const ProviderAdapter& adapter = *adapter_for(Provider::OpenAi);
  NgramStage stage;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext context = request(text, Provider::OpenAi);
    Extras extras;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(context, adapter, extras));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_NgramDegenerate, one_word, false)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NgramDegenerate, two_words, true)
    ->Arg(128 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// Words picked so that a fixed, unseeded word hash (FNV-1a folded as h ^ h >> 29) sends them all
// into a few short runs of table slots, next to the same number of ordinary words: with such a
// table, interning becomes quadratic. The ratio colliding / ordinary shows whether the word table
// resists crafted input.
std::string crafted_words(std::size_t count, bool colliding) {
  auto fixed_hash = [](std::string_view word) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : word) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    return h ^ (h >> 29);
  };
  std::string out;
  std::uint64_t serial = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string word;
    do {
      word = "w" + std::to_string(serial++);
    } while (colliding && (fixed_hash(word) & ((1u << 17) - 1)) >= 128);
    out += word;
    out += ' ';
  }
  return out;
}

void BM_NgramCraftedWords(benchmark::State& state, bool colliding) {
  const std::string text = crafted_words(static_cast<std::size_t>(state.range(0)), colliding);
  const ProviderAdapter& adapter = *adapter_for(Provider::Anthropic);
  NgramStage stage;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext context = request(text, Provider::Anthropic);
    Extras extras;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(context, adapter, extras));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_NgramCraftedWords, ordinary, false)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NgramCraftedWords, colliding, true)->Arg(60000)->Unit(benchmark::kMillisecond);

// Prints the ratios after the usual console output.
class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* counter : {"o200k", "estimate"}) {
      const std::string stage = std::string("BM_NgramStage/") + counter + "/";
      const std::string count = std::string("BM_CountOnce/") + counter + "/";
      const double small = time_of(stage + std::to_string(128 << 10));
      const double large = time_of(stage + std::to_string(1 << 20));
      const double once = time_of(count + std::to_string(1 << 20));
      if (small <= 0 || large <= 0 || once <= 0) continue;
      std::printf("%-8s stage 1MB / stage 128KB = %.2fx   stage 1MB / count 1MB = %.2fx\n", counter,
                  large / small, large / once);
    }
    const double ordinary = time_of("BM_NgramCraftedWords/ordinary/60000");
    const double colliding = time_of("BM_NgramCraftedWords/colliding/60000");
    if (ordinary > 0 && colliding > 0)
      std::printf("crafted  colliding words / ordinary words = %.2fx\n", colliding / ordinary);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return quobrel::bench::run_benchmarks<RatioReporter>(argc, argv);
}
