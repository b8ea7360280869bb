// Cost of the text-kind test against the pipeline: for each sample request of examples/ (under
// the preset scripts/run.sh --all gives it), one whole pipeline run against one classification
// of every string of the request, and that classification split into its rules (each rule on
// every string, also those an earlier rule would have decided). The ratios printed at the end
// are shares of the pipeline's time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "stages/shared/structured.h"
#include "stages/shared/text_kind.h"
#include "times_reporter.h"

namespace {

using namespace quobrel;

struct Sample {
  const char* file;
  Provider provider;
  const char* preset;
};

// As examples/samples.txt lists them.
constexpr Sample kSamples[] = {
    {"agent_chat.json", Provider::OpenAi, "auto"},
    {"ops_responses.json", Provider::OpenAi, "aggressive"},
    {"rag_anthropic.json", Provider::Anthropic, "rag"},
    {"code_google.json", Provider::Google, "code"},
};

std::string read_sample(const char* file) {
  std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/" + file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void collect_strings(const json::Value& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.as_string());
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array())
      collect_strings(item, out);
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object())
      collect_strings(member.second, out);
  }
}

// Every string of the request: more than the stages classify (model names, roles, keys' values
// they never edit), so the share measured is an upper bound for one call per text.
const std::vector<std::string>& sample_strings(std::size_t index) {
  static const std::vector<std::vector<std::string>> all = [] {
    std::vector<std::vector<std::string>> out;
    for (const Sample& sample : kSamples) {
      out.emplace_back();
      collect_strings(json::parse(read_sample(sample.file)).value(), out.back());
    }
    return out;
  }();
  return all[index];
}

void BM_Pipeline(benchmark::State& state) {
  const Sample& sample = kSamples[state.range(0)];
  const std::string body = read_sample(sample.file);
  const auto config = resolve_preset(sample.preset);
  for (auto _ : state) {
    auto result = run_pipeline(body, sample.provider, *config);
    if (!result.ok()) state.SkipWithError("pipeline failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(sample.file);
}

template <class Fn>
void classify_all(benchmark::State& state, Fn fn) {
  const std::vector<std::string>& texts = sample_strings(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (const std::string& text : texts)
    bytes += text.size();
  for (auto _ : state)
    for (const std::string& text : texts)
      benchmark::DoNotOptimize(fn(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(kSamples[state.range(0)].file);
}

void BM_TextKind(benchmark::State& state) {
  classify_all(state, [](const std::string& t) { return text_kind(t); });
}
void BM_IsJsonDocument(benchmark::State& state) {
  classify_all(state, [](const std::string& t) { return is_json_document(t); });
}
void BM_LooksLikeDiff(benchmark::State& state) {
  classify_all(state, [](const std::string& t) { return looks_like_diff(t); });
}
void BM_LooksLikeCode(benchmark::State& state) {
  classify_all(state, [](const std::string& t) { return looks_like_code(t); });
}
void BM_LooksLikeLog(benchmark::State& state) {
  classify_all(state, [](const std::string& t) { return looks_like_log(t).ok(); });
}
void BM_LooksStructured(benchmark::State& state) {
  classify_all(state, [](const std::string& t) { return looks_structured(t); });
}

constexpr int kSampleCount = static_cast<int>(std::size(kSamples));
BENCHMARK(BM_Pipeline)->DenseRange(0, kSampleCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextKind)->DenseRange(0, kSampleCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IsJsonDocument)->DenseRange(0, kSampleCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LooksLikeDiff)->DenseRange(0, kSampleCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LooksLikeCode)->DenseRange(0, kSampleCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LooksLikeLog)->DenseRange(0, kSampleCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LooksStructured)->DenseRange(0, kSampleCount - 1)->Unit(benchmark::kMicrosecond);

// Shares by real time and, steadier on a busy machine, by CPU time.
class ShareReporter : public bench::TimesReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    TimesReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration)
        cpu_.emplace(run.benchmark_name(), run.GetAdjustedCPUTime());
      else if (run.aggregate_name == "median")
        cpu_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (int i = 0; i < kSampleCount; ++i) {
      const std::string arg = "/" + std::to_string(i);
      const double pipeline = time_of("BM_Pipeline" + arg);
      const double pipeline_cpu = cpu_of("BM_Pipeline" + arg);
      if (pipeline <= 0 || pipeline_cpu <= 0) continue;
      std::printf("%-20s text_kind of every string / pipeline = %5.2f %% (CPU %5.2f %%)",
                  kSamples[i].file, 100.0 * time_of("BM_TextKind" + arg) / pipeline,
                  100.0 * cpu_of("BM_TextKind" + arg) / pipeline_cpu);
      for (const char* part : {"BM_IsJsonDocument", "BM_LooksLikeDiff", "BM_LooksLikeCode",
                               "BM_LooksLikeLog", "BM_LooksStructured"})
        if (const double t = cpu_of(part + arg); t > 0)
          std::printf("  %s %.2f %%", part + 3, 100.0 * t / pipeline_cpu);
      std::printf("\n");
    }
  }

 private:
  double cpu_of(const std::string& name) const {
    auto it = cpu_.find(name);
    return it == cpu_.end() ? -1 : it->second;
  }
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  return quobrel::bench::run_benchmarks<ShareReporter>(argc, argv);
}
