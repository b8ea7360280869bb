// Selection routines: the keep-count estimate on 10,000 and 100,000 distinct log lines, with a
// small maximum (the tool-output condensers) and with a maximum of a third of the lines (the
// retrieve stage). Time should grow about linearly: the 100,000-line runs are meant to stay within
// 12x the 10,000-line ones.
// Word-list signatures of 100,000 lines (eight words from a vocabulary of 5,000, and the lines of
// one template "request N served from shard M after K ms"): simhash_of_words against, in the same
// run, the general path (each word lower-cased and hashed alone by the two-piece SipHash, then
// counted; it shares the word scan) and simhash64 over lower_words, which also builds the list.
// Read as ratios per kind of line.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/request_text.h"
#include "select/keep_count.h"
#include "select/simhash.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace {

std::vector<std::string> distinct_log_lines(std::size_t n) {
  const char* verbs[] = {"started", "finished", "queued", "retried", "skipped", "loaded"};
  const char* nouns[] = {"worker", "shard", "request", "segment", "upload", "index"};
  std::vector<std::string> lines;
  lines.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    lines.push_back("2024-05-01 12:00:" + std::to_string(i % 60) + " INFO " + nouns[i % 6] + " w" +
                    std::to_string(i) + " " + verbs[(i / 6) % 6] + " batch b" +
                    std::to_string(i * 31 % 100003) + " in " + std::to_string(i % 997) + "ms");
  }
  return lines;
}

void BM_KeepCount(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool third = state.range(1) != 0;
  const std::vector<std::string> lines = distinct_log_lines(n);
  const std::uint64_t max = third ? n / 3 : 40;
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::estimate_keep_count(lines, 3, max));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_KeepCount)
    ->ArgNames({"lines", "max_third"})
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

std::vector<std::string> signature_lines(bool templated) {
  std::vector<std::string> lines;
  lines.reserve(100'000);
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i < 100'000; ++i) {
    if (templated) {
      lines.push_back("request " + std::to_string(i) + " served from shard " +
                      std::to_string(i * 31 % 997) + " after " + std::to_string(i * 7 % 1000) +
                      " ms");
      continue;
    }
    std::string line;
    for (int w = 0; w < 8; ++w) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      line += "w" + std::to_string(x % 5000) + (w < 7 ? " " : "");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The general path, the yardstick: words one by one, ASCII ones lower-cased on the stack, each
// hashed by the general two-piece SipHash (word, then 0xFF), counted byte-sliced (byte j of
// lanes[b] counts bit 8j+b) and compared bit by bit at the end.
std::optional<quobrel::SimHashSignature> generic_signature(std::string_view text) {
  constexpr std::uint64_t low_bits = 0x0101010101010101ULL;
  std::array<std::uint64_t, 64> ones{};
  std::array<std::uint64_t, 8> lanes{};
  std::uint64_t features = 0;
  unsigned pending = 0;
  const auto flush = [&] {
    for (std::size_t b = 0; b < 8; ++b) {
      for (std::size_t j = 0; j < 8; ++j)
        ones[8 * j + b] += (lanes[b] >> (8 * j)) & 0xFF;
      lanes[b] = 0;
    }
    pending = 0;
  };
  std::array<char, 64> buffer;
  quobrel::text::for_each_word(text, [&](std::string_view word) {
    std::string lower;
    std::string_view feature;
    if (word.size() <= buffer.size() && quobrel::text::is_ascii(word)) {
      for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      feature = std::string_view(buffer.data(), word.size());
    } else {
      lower = quobrel::text::to_lower(word);
      feature = lower;
    }
    const std::uint64_t h =
        quobrel::siphash(feature, std::string_view("\xff", 1), quobrel::kSimHashFeatureKey, 2, 4);
    for (std::size_t b = 0; b < 8; ++b)
      lanes[b] += (h >> b) & low_bits;
    ++features;
    if (++pending == 255) flush();
  });
  if (features == 0) return std::nullopt;
  flush();
  quobrel::SimHashSignature signature = 0;
  for (std::size_t i = 0; i < 64; ++i)
    if (2 * ones[i] < features) signature |= std::uint64_t{1} << i;
  return signature;
}

enum class SignaturePath { OfWords, Generic, LowerWordsList };

void BM_WordSignatures(benchmark::State& state) {
  const std::vector<std::string> lines = signature_lines(state.range(0) != 0);
  const auto path = static_cast<SignaturePath>(state.range(1));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::string& line : lines) {
      switch (path) {
        case SignaturePath::OfWords:
          sum += quobrel::simhash_of_words(line).value_or(0);
          break;
        case SignaturePath::Generic:
          sum += generic_signature(line).value_or(0);
          break;
        case SignaturePath::LowerWordsList:
          sum += quobrel::simhash64(quobrel::lower_words(line));
          break;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_WordSignatures)
    ->ArgNames({"template", "path"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
