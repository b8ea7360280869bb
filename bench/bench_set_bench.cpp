// Whole-pipeline cost per MB over the bench set (bench/make_bench_set.py: agent sessions, RAG
// documents, code reads and JSON listings in the four API shapes) under the presets agent,
// aggressive and lossless, warm; the quality gate alone, comparing each request with what the
// agent preset made of it; and single stages of the aggressive preset. The set's directory comes
// from QUOBREL_BENCH_SET. Only interfaces that older trees have too are used, so
// bench/compare_bench_set.sh can build this file against an older build and report ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "pipeline/accounting.h"
#include "pipeline/detect.h"
#include "pipeline/driver.h"
#include "pipeline/quality_gate.h"
#include "provider/adapter.h"
#include "request/stage_context.h"
#include "request/text_memo.h"
#include "stages/toolout/toolout.h"

namespace {

using namespace quobrel;

struct Request {
  std::string name;
  std::string body;
};

const std::vector<Request>& bench_set() {
  static const std::vector<Request> set = [] {
    std::vector<Request> out;
    const char* dir = std::getenv("QUOBREL_BENCH_SET");
    if (dir == nullptr) return out;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".json") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      out.push_back({path.filename().string(), buffer.str()});
    }
    return out;
  }();
  return set;
}

std::int64_t set_bytes() {
  std::int64_t total = 0;
  for (const Request& request : bench_set())
    total += static_cast<std::int64_t>(request.body.size());
  return total;
}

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

// A request as parsed, with what counting it needs.
struct CountCase {
  StageContext context;
  const ProviderAdapter* adapter = nullptr;
  std::unique_ptr<TokenCounter> counter;
};

CountCase count_case(json::Value body) {
  CountCase c;
  c.context.body = std::move(body);
  c.context.body.share_long_strings();
  c.context.provider = *detect_provider(c.context.body);
  c.adapter = adapter_for(c.context.provider);
  const PipelineServices services = library_services();
  std::optional<std::string> model;
  if (const json::Value* m = c.context.body.get("model"); m && m->is_string())
    model = m->as_string();
  c.counter = services.select_tokenizer(
      c.context.provider, model ? std::optional<std::string_view>(*model) : std::nullopt);
  return c;
}

// The first count of each request: every text counted with a fresh memo, as a call begins.
void BM_Count(benchmark::State& state) {
  if (bench_set().empty()) {
    state.SkipWithError("QUOBREL_BENCH_SET names no directory of requests");
    return;
  }
  std::vector<CountCase> cases;
  for (const Request& request : bench_set())
    cases.push_back(count_case(json::parse(request.body).value()));
  std::uint64_t tokens = 0;
  for (auto _ : state) {
    for (const CountCase& c : cases) {
      TokenMemo memo;
      tokens += count_text_tokens(c.context, *c.adapter, *c.counter, memo);
    }
  }
  benchmark::DoNotOptimize(tokens);
  state.SetBytesProcessed(state.iterations() * set_bytes());
}
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);

// Each request of the set as the preset's stages before `stage` leave it.
std::vector<std::string> bodies_before(const DenseConfig& config, std::string_view stage) {
  PipelineServices services = library_services();
  const auto all_stages = services.build_stages;
  services.build_stages = [&](const DenseConfig& c) {
    StageList stages = all_stages(c);
    const auto at = std::find_if(stages.begin(), stages.end(),
                                 [&](const auto& s) { return s->name() == stage; });
    stages.erase(at, stages.end());
    return stages;
  };
  std::vector<std::string> bodies;
  for (const Request& request : bench_set())
    bodies.push_back(
        run_pipeline_with(request.body, std::nullopt, config, services).value().request_json);
  return bodies;
}

// The n-gram stage of the aggressive preset on each request as the stages before it leave it,
// with the recount of its edit from the counts before it (as the pipeline does after a stage).
void BM_Ngram(benchmark::State& state) {
  if (bench_set().empty()) {
    state.SkipWithError("QUOBREL_BENCH_SET names no directory of requests");
    return;
  }
  const DenseConfig config = *resolve_preset("aggressive");
  std::vector<CountCase> cases;
  for (const std::string& body : bodies_before(config, "ngram"))
    cases.push_back(count_case(json::parse(body).value()));
  std::unique_ptr<Stage> ngram;
  for (auto& stage : library_services().build_stages(config))
    if (stage->name() == "ngram") ngram = std::move(stage);
  std::uint64_t tokens = 0;
  Extras extras;
  for (auto _ : state) {
    for (CountCase& c : cases) {
      state.PauseTiming();
      TokenMemo memo;
      PointerCounts counts;
      count_text_tokens(c.context, *c.adapter, *c.counter, memo, nullptr, nullptr, &counts);
      StageContext edited{c.context.model_hint, c.context.body.share(), c.context.provider};
      state.ResumeTiming();
      if (!ngram->run(edited, *c.adapter, extras).ok()) std::abort();
      edited.body.share_long_strings();
      tokens += count_text_tokens(edited, *c.adapter, *c.counter, memo, &c.context.body, &counts,
                                  nullptr);
      state.PauseTiming();
      edited = StageContext();
      extras.clear();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(tokens);
  state.SetBytesProcessed(state.iterations() * set_bytes());
}
BENCHMARK(BM_Ngram)->Unit(benchmark::kMillisecond);

// The code stages of the aggressive preset (skeleton, then minify-code on what it made) on each
// request as the stages before them leave it, in one call's text memo as the pipeline runs
// them; the token gate keeps the skeleton's edit, as it does on the set's code request.
void BM_CodeStages(benchmark::State& state) {
  if (bench_set().empty()) {
    state.SkipWithError("QUOBREL_BENCH_SET names no directory of requests");
    return;
  }
  const DenseConfig config = *resolve_preset("aggressive");
  std::vector<StageContext> cases;
  for (const std::string& body : bodies_before(config, "skeleton")) {
    StageContext c;
    c.body = json::parse(body).value();
    c.provider = *detect_provider(c.body);
    cases.push_back(std::move(c));
  }
  StageList code_stages;
  for (auto& stage : library_services().build_stages(config))
    if (stage->name() == "skeleton" || stage->name() == "minify-code")
      code_stages.push_back(std::move(stage));
  if (code_stages.size() != 2) {
    state.SkipWithError("the aggressive preset runs no code stages");
    return;
  }
  Extras extras;
  for (auto _ : state) {
    for (const StageContext& base : cases) {
      state.PauseTiming();
      StageContext copy = base;
      auto memo = std::make_unique<TextMemo>();
      auto scope = std::make_unique<TextMemoScope>(*memo);
      state.ResumeTiming();
      for (const auto& stage : code_stages)
        if (!stage->run(copy, *adapter_for(copy.provider), extras).ok()) std::abort();
      state.PauseTiming();
      scope.reset();
      memo.reset();
      copy = StageContext();
      extras.clear();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * set_bytes());
}
BENCHMARK(BM_CodeStages)->Unit(benchmark::kMillisecond);

}  // namespace
