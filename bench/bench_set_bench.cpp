// Whole-pipeline cost per MB over the bench set (bench/make_bench_set.py: agent sessions, RAG
// documents, code reads and JSON listings in the four API shapes) under the presets agent,
// aggressive and lossless, warm; and the quality gate alone, comparing each request with what the
// agent preset made of it. The set's directory comes from QUOBREL_BENCH_SET. Only interfaces
// that older trees have too are used, so bench/compare_bench_set.sh can build this file against
// an older build and report ratios (stage_set_bench.cpp holds the benchmarks of newer parts).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_set.h"
#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "pipeline/detect.h"
#include "pipeline/driver.h"
#include "pipeline/quality_gate.h"
#include "provider/adapter.h"
#include "stages/toolout/toolout.h"

namespace {

using namespace quobrel;
using bench::bench_set;
using bench::Request;
using bench::set_bytes;

void run_preset(benchmark::State& state, const char* preset) {
  if (bench_set().empty()) {
    state.SkipWithError("QUOBREL_BENCH_SET names no directory of requests");
    return;
  }
  const DenseConfig config = *resolve_preset(preset);
  const PipelineServices services = library_services();
  auto run_all = [&] {
    for (const Request& request : bench_set()) {
      Result<PipelineOutput> out = run_pipeline_with(request.body, std::nullopt, config, services);
      if (!out.ok()) std::abort();
      benchmark::DoNotOptimize(out.value().request_json.data());
    }
  };
  run_all();  // warm: tables built, caches filled
  for (auto _ : state)
    run_all();
  state.SetBytesProcessed(state.iterations() * set_bytes());
}

void BM_Agent(benchmark::State& state) {
  run_preset(state, "agent");
}
void BM_Aggressive(benchmark::State& state) {
  run_preset(state, "aggressive");
}
void BM_Lossless(benchmark::State& state) {
  run_preset(state, "lossless");
}
BENCHMARK(BM_Agent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aggressive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lossless)->Unit(benchmark::kMillisecond);

// The tool-output stage alone, as the agent preset sets it up; it is the pipeline's first stage,
// so it sees the bodies as parsed. Copying the bodies is not timed.
void BM_ToolOut(benchmark::State& state) {
  if (bench_set().empty()) {
    state.SkipWithError("QUOBREL_BENCH_SET names no directory of requests");
    return;
  }
  ToolOutStage stage = ToolOutStage::from_config(*resolve_preset("agent"));
  std::vector<StageContext> parsed;
  for (const Request& request : bench_set()) {
    StageContext context;
    context.body = json::parse(request.body).value();
    context.provider = *detect_provider(context.body);
    parsed.push_back(std::move(context));
  }
  Extras extras;
  auto run_all = [&] {
    for (const StageContext& base : parsed) {
      state.PauseTiming();
      StageContext copy = base;
      state.ResumeTiming();
      if (!stage.run(copy, *adapter_for(copy.provider), extras).ok()) std::abort();
      state.PauseTiming();
      copy = StageContext();
      extras.clear();
      state.ResumeTiming();
    }
  };
  for (auto _ : state)
    run_all();
  state.SetBytesProcessed(state.iterations() * set_bytes());
}
BENCHMARK(BM_ToolOut)->Unit(benchmark::kMillisecond);

struct GateCase {
  StageContext snapshot;
  StageContext edited;
  const ProviderAdapter* adapter = nullptr;
  std::vector<std::string> anchors;
};

// Each request against the agent preset's output for it, as the gate sees a stage's edit.
const std::vector<GateCase>& gate_cases() {
  static const std::vector<GateCase> cases = [] {
    std::vector<GateCase> out;
    const DenseConfig config = *resolve_preset("agent");
    const PipelineServices services = library_services();
    for (const Request& request : bench_set()) {
      GateCase c;
      c.snapshot.body = json::parse(request.body).value();
      const Provider provider = *detect_provider(c.snapshot.body);
      c.snapshot.provider = provider;
      c.adapter = adapter_for(provider);
      Result<PipelineOutput> result = run_pipeline_with(request.body, provider, config, services);
      c.edited.body = json::parse(result.value().request_json).value();
      c.edited.provider = provider;
      c.anchors = anchor_words(c.snapshot, *c.adapter);
      if (!c.anchors.empty()) out.push_back(std::move(c));
    }
    return out;
  }();
  return cases;
}

void BM_Gate(benchmark::State& state) {
  if (bench_set().empty()) {
    state.SkipWithError("QUOBREL_BENCH_SET names no directory of requests");
    return;
  }
  const std::vector<GateCase>& cases = gate_cases();
  int passed = 0;
  for (auto _ : state) {
    for (const GateCase& c : cases)
      passed += quality_gate_passes(c.snapshot, c.edited, *c.adapter, c.anchors) ? 1 : 0;
  }
  benchmark::DoNotOptimize(passed);
  state.counters["requests"] = static_cast<double>(cases.size());
  state.SetBytesProcessed(state.iterations() * set_bytes());
}
BENCHMARK(BM_Gate)->Unit(benchmark::kMillisecond);

// The same decisions through the texts joined into one string and split into word strings.
void BM_GateJoined(benchmark::State& state) {
  if (bench_set().empty()) {
    state.SkipWithError("QUOBREL_BENCH_SET names no directory of requests");
    return;
  }
  const std::vector<GateCase>& cases = gate_cases();
  int passed = 0;
  for (auto _ : state) {
    for (const GateCase& c : cases)
      passed += anchor_coverage(gate_context_text(c.snapshot, *c.adapter),
                                gate_context_text(c.edited, *c.adapter),
                                c.anchors) >= QUALITY_COVERAGE_THRESHOLD
                    ? 1
                    : 0;
  }
  benchmark::DoNotOptimize(passed);
  state.SetBytesProcessed(state.iterations() * set_bytes());
}
BENCHMARK(BM_GateJoined)->Unit(benchmark::kMillisecond);

}  // namespace
