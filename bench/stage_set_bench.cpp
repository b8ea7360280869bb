// Single stages of the aggressive preset and the first count of a request over the bench set
// (bench/make_bench_set.py), each on the requests as the stages before it leave them. The set's
// directory comes from QUOBREL_BENCH_SET. These use newer interfaces than bench_set_bench.cpp;
// bench/compare_bench_set.sh builds this file too when BENCH_SOURCE names it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_set.h"
#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "pipeline/accounting.h"
#include "pipeline/detect.h"
#include "pipeline/driver.h"
#include "provider/adapter.h"
#include "request/stage_context.h"
#include "request/text_memo.h"

namespace {

using namespace quobrel;
using bench::bench_set;
using bench::Request;
using bench::set_bytes;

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
