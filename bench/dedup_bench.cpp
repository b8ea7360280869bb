// The dedup and json-crush stages. Each pair of runs is meant to be read as a ratio within one run:
// - dedup on 10 MB of log-like prose against 1 MB (linear: within 12x), and the text-kind test
//   alone on the same texts (the share of dedup's time it takes);
// - dedup of 100,000 distinct lines with near-duplicate detection on (distance 3) against off
//   (within 3x);
// - 100,000 nested tag lines against flat lines of the same size (within 3x);
// - json-crush on a 20 MB array of objects against 1 MB (within 25x) and 10 MB against 1 MB
//   (within 12x); rows that are all error rows, or that all share every word pair, against
//   ordinary rows of the same size (within 3x).
// The Savings benchmarks run the pipeline with only the stage on over realistic requests and
// report the input tokens before and after as counters. On a shared machine, read the ratios from
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=6 (medians), so both sides
// of a pair see the same load.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/dense_config.h"
#include "engine.h"
#include "json/parse.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "stages/dedup.h"
#include "stages/json_crush.h"
#include "stages/shared/text_kind.h"

namespace {

using namespace quobrel;

// Log-like prose: build steps, warnings that repeat anywhere, and distinct progress lines.
std::string log_text(std::size_t bytes) {
  const char* repeats[] = {
      "warning: unused variable 'result' in function handle_request",
      "note: consider using the newer interface for better performance",
      "Downloading dependencies from the package mirror",
      "retrying connection to the artifact cache after a short delay",
  };
  std::string text;
  text.reserve(bytes + 128);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i % 3 == 0) {
      text += repeats[(i / 3) % 4];
    } else {
      text += "step " + std::to_string(i) + " compiled module m" + std::to_string(i * 7 % 1009) +
              " in " + std::to_string(i % 97) + " ms";
    }
    text += '\n';
  }
  return text;
}

void BM_DedupLog(benchmark::State& state) {
  const std::string text = log_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(dedup_text(text, false, 3));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DedupLog)->ArgName("MB")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The text-kind test alone on the same texts: its share of BM_DedupLog.
void BM_DedupLogKindOnly(benchmark::State& state) {
  const std::string text = log_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(text_kind(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DedupLogKindOnly)->ArgName("MB")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

std::string distinct_lines(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += "request " + std::to_string(i) + " served from shard " + std::to_string(i * 31 % 997) +
            " after " + std::to_string(i * 7 % 1000) + " ms\n";
  return text;
}

// Lines of eight words drawn from a vocabulary of 5,000, so they share few words.
std::string varied_lines(std::size_t n) {
  std::string text;
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i < n; ++i) {
    for (int w = 0; w < 8; ++w) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      text += "w" + std::to_string(x % 5000) + (w < 7 ? " " : "\n");
    }
  }
  return text;
}

// Template lines (one shape, varying numbers: their signatures share most bits, the hard case for
// the near-duplicate tables) or varied lines, near detection off or on.
void BM_DedupDistinctLines(benchmark::State& state) {
  const bool near = state.range(0) != 0;
  const std::string text = state.range(1) != 0 ? varied_lines(100'000) : distinct_lines(100'000);
  for (auto _ : state)
    benchmark::DoNotOptimize(dedup_text(text, near, 3));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DedupDistinctLines)
    ->ArgNames({"near", "varied"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_DedupTags(benchmark::State& state) {
  const bool nested = state.range(0) != 0;
  std::string text;
  for (int i = 0; i < 50'000; ++i)
    text += nested ? "<a>\n" : "abc\n";
  for (int i = 0; i < 50'000; ++i)
    text += nested ? "</a>\n" : "wxyz\n";
  for (auto _ : state)
    benchmark::DoNotOptimize(dedup_text(text, false, 3));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DedupTags)->ArgName("nested")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

enum class Rows { Ordinary, Errors, Same };

std::string row_of(Rows kind, std::size_t i) {
  switch (kind) {
    case Rows::Errors:
      return R"({"id":)" + std::to_string(i) + R"(,"host":"web-)" + std::to_string(i % 97) +
             R"(","status":"error","message":"request failed: timeout after retries"})";
    case Rows::Same:
      return R"({"id":"x","host":"web","status":"ok","message":"served from the cache layer"})";
    case Rows::Ordinary:
      break;
  }
  return R"({"id":)" + std::to_string(i) + R"(,"host":"web-)" + std::to_string(i % 97) +
         R"(","status":"ok","message":"served )" + std::to_string(i % 1013) + R"( items in )" +
         std::to_string(i % 89) + R"( ms"})";
}

// A chat request whose one user text is an array of rows, about `bytes` long.
std::string crush_request(std::size_t bytes, Rows kind) {
  std::string rows = "[";
  for (std::size_t i = 0; rows.size() < bytes; ++i) {
    if (i > 0) rows += ',';
    rows += row_of(kind, i);
  }
  rows += ']';
  return R"({"model":"gpt-4o","messages":[{"role":"user","content":"Which requests failed?"},)"
         R"({"role":"user","content":)" +
         json::to_compact(json::Value(rows)) + "}]}";
}

void run_crush(benchmark::State& state, const std::string& request) {
  const json::Value body = json::parse(request).value();
  const ProviderAdapter& adapter = *adapter_for(Provider::OpenAi);
  JsonCrushStage stage(50);
  Extras extras;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext context;
    context.body = body;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(context, adapter, extras));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}

void BM_JsonCrushSize(benchmark::State& state) {
  run_crush(state, crush_request(static_cast<std::size_t>(state.range(0)) << 20, Rows::Ordinary));
}
BENCHMARK(BM_JsonCrushSize)->ArgName("MB")->Arg(1)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_JsonCrushRows(benchmark::State& state) {
  run_crush(state, crush_request(2 << 20, static_cast<Rows>(state.range(0))));
}
BENCHMARK(BM_JsonCrushRows)
    ->ArgName("ordinary_errors_same")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// Realistic requests: tokens before and after with only the stage on.
void report_savings(benchmark::State& state, const std::string& request,
                    const DenseConfig& config) {
  std::optional<PipelineOutput> out;
  for (auto _ : state) {
    auto result = run_pipeline(request, Provider::OpenAi, config);
    if (!result.ok()) {
      state.SkipWithError("pipeline failed");
      return;
    }
    out = std::move(result).value();
  }
  state.counters["tokens_before"] = static_cast<double>(out->input_tokens_before);
  state.counters["tokens_after"] = static_cast<double>(out->input_tokens_after);
}

DenseConfig only(bool dedup, bool crush) {
  DenseConfig config;
  config.hygiene = false;
  config.serialize = false;
  config.dedup = dedup;
  config.json_crush = crush;
  return config;
}

// An agent turn: a CI log with repeated warnings and a scraped page with repeated boilerplate.
std::string dedup_request() {
  std::string log;
  for (int i = 0; i < 120; ++i) {
    log += "   Compiling crate_" + std::to_string(i) + " v0." + std::to_string(i % 9) + ".0\n";
    if (i % 4 == 0)
      log +=
          "warning: use of deprecated function `std::env::home_dir`: This function's behavior "
          "may be unexpected on Windows\n";
    if (i % 6 == 0) log += "  = note: `#[warn(deprecated)]` on by default\n";
  }
  log += "error[E0308]: mismatched types in src/main.rs:42:17\nerror: could not compile `app`\n";
  std::string page;
  for (int p = 1; p <= 12; ++p) {
    page += "ACME Corp Internal Handbook - Confidential\nHome | Policies | Benefits | Contact\n";
    page += "Section " + std::to_string(p) + ": each employee accrues " + std::to_string(p) +
            " extra days of leave per year of service, subject to manager approval.\n";
    page += "Questions about this section go to the people team.\n";
    page += "Printed copies are uncontrolled. Check the intranet for the latest version.\n\n";
  }
  return R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are a helpful assistant."},)"
         R"({"role":"user","content":"Why does the build fail?"},)"
         R"({"role":"user","content":)" +
         json::to_compact(json::Value(log)) + R"(},{"role":"user","content":)" +
         json::to_compact(json::Value(page)) + "}]}";
}

// An API listing of 300 orders, a few failed, and a question about them.
std::string crush_savings_request() {
  std::string rows = "[";
  const char* customers[] = {"Acme Ltd", "Globex", "Initech", "Umbrella", "Hooli", "Stark"};
  for (int i = 0; i < 300; ++i) {
    if (i > 0) rows += ',';
    const bool failed = i % 37 == 5;
    rows += R"({"order_id":"ORD-)" + std::to_string(100000 + i) + R"(","customer":")" +
            customers[i % 6] + R"(","status":")" + (failed ? "payment failed" : "shipped") +
            R"(","amount":)" + std::to_string(20 + i * 13 % 400) + "." +
            std::to_string(10 + i % 90) + R"(,"currency":"EUR","created_at":"2024-03-)" +
            std::to_string(10 + i % 19) + "T1" + std::to_string(i % 10) + R"(:22:05Z"})";
  }
  rows += "]";
  return R"({"model":"gpt-4o","messages":[{"role":"user","content":"Which orders failed and why?"},)"
         R"({"role":"user","content":)" +
         json::to_compact(json::Value(rows)) + "}]}";
}

void BM_SavingsDedup(benchmark::State& state) {
  report_savings(state, dedup_request(), only(true, false));
}
BENCHMARK(BM_SavingsDedup)->Unit(benchmark::kMillisecond);

// The same turn with near-duplicate lines folded too (distance 3).
void BM_SavingsDedupNear(benchmark::State& state) {
  DenseConfig config = only(true, false);
  config.dedup_near = true;
  config.dedup_near_max_distance = 3;
  report_savings(state, dedup_request(), config);
}
BENCHMARK(BM_SavingsDedupNear)->Unit(benchmark::kMillisecond);

void BM_SavingsJsonCrush(benchmark::State& state) {
  report_savings(state, crush_savings_request(), only(false, true));
}
BENCHMARK(BM_SavingsJsonCrush)->Unit(benchmark::kMillisecond);

}  // namespace
