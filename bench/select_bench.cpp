// Selection routines: the keep-count estimate on 10,000 and 100,000 distinct log lines, with a
// small maximum (the tool-output condensers) and with a maximum of a third of the lines (the
// retrieve stage). Time should grow about linearly: the 100,000-line runs are meant to stay within
// 12x the 10,000-line ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "select/keep_count.h"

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

}  // namespace
