// The tool-output stage on realistic and crafted tool outputs. Read the figures as ratios within
// one run:
//   - GitLogP/10 against GitLogP/1 (10 MB against 1 MB of `git log -p`): at most 12x; likewise
//     GitLogPRepeated (the output twice, so the shape test templates both);
//   - each crafted input against ordinary grep output of the same size (ColonPoorLine and
//     DriveLetterLine against Grep/256060, BlankLines against Grep/64000, CrProgress against
//     Grep/10485760): at most 3x;
//   - Diff3000Files against Diff30Files (the same size): at most 3x;
//   - FoldTemplates against FoldTemplatesReference (the earlier folding, kept as the tests'
//     oracle) on the same text: the speed-up of template folding alone;
//   - NormalizeOutput against AnsiReplacePass (one PCRE2 pass of the escape pattern over the
//     same coloured text): at most 2x.
#include <string>

#include <benchmark/benchmark.h>

#include "bench_requests.h"
#include "json/value.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "stages/shared/line_patterns.h"
#include "stages/toolout/normalize.h"
#include "stages/toolout/template.h"
#include "stages/toolout/template_reference.h"
#include "stages/toolout/toolout.h"
#include "stages/toolout/toolout_fixtures.h"

namespace {

using quobrel::Provider;
using quobrel::StageContext;
namespace json = quobrel::json;

constexpr std::size_t kMiB = 1024 * 1024;

StageContext body_with(const std::string& tool_output) {
  return quobrel::bench::tool_output_request(tool_output);
}

// The stage over a copy of the body; the copy is not timed.
void run_stage_on(benchmark::State& state, const StageContext& base, std::size_t bytes) {
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(Provider::OpenAi);
  quobrel::ToolOutStage stage;
  quobrel::Extras extras;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext copy = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(copy, adapter, extras));
    state.PauseTiming();
    copy = StageContext();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void run_stage(benchmark::State& state, const std::string& tool_output) {
  run_stage_on(state, body_with(tool_output), tool_output.size());
}

void BM_GitLogP(benchmark::State& state) {
  run_stage(state, quobrel::testing::git_log_p(static_cast<std::size_t>(state.range(0)) * kMiB));
}
BENCHMARK(BM_GitLogP)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Grep(benchmark::State& state) {
  std::string grep = quobrel::testing::grep_output(static_cast<std::size_t>(state.range(0)));
  grep.resize(static_cast<std::size_t>(state.range(0)));
  run_stage(state, grep);
}
BENCHMARK(BM_Grep)->Arg(64000)->Arg(256060)->Arg(10 * kMiB)->Unit(benchmark::kMillisecond);

// The crafted line leads a text long enough to be classified (20 lines at least).
std::string with_short_lines(std::string line) {
  line += '\n';
  for (int i = 0; i < 20; ++i)
    line += "ok\n";
  return line;
}

void BM_ColonPoorLine(benchmark::State& state) {
  run_stage(state, with_short_lines(std::string(255998, 'a') + ":x"));
}
BENCHMARK(BM_ColonPoorLine)->Unit(benchmark::kMillisecond);

void BM_DriveLetterLine(benchmark::State& state) {
  run_stage(state, with_short_lines("C:" + std::string(255996, 'a') + ":x"));
}
BENCHMARK(BM_DriveLetterLine)->Unit(benchmark::kMillisecond);

void BM_BlankLines(benchmark::State& state) {
  run_stage(state, std::string(64000, '\n'));
}
BENCHMARK(BM_BlankLines)->Unit(benchmark::kMillisecond);

// A progress bar redrawn with carriage returns, a line feed every 100 updates.
std::string cr_progress(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 64);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += "downloading layer " + std::to_string(i / 100) + ": " + std::to_string(i % 100) + "%";
    out += i % 100 == 99 ? "\n" : "\r";
  }
  out.resize(bytes);
  return out;
}

void BM_CrProgress(benchmark::State& state) {
  run_stage(state, cr_progress(10 * kMiB));
}
BENCHMARK(BM_CrProgress)->Unit(benchmark::kMillisecond);

void BM_Diff3000Files(benchmark::State& state) {
  run_stage(state, quobrel::testing::git_diff(3000, 10, 6, 2));
}
BENCHMARK(BM_Diff3000Files)->Unit(benchmark::kMillisecond);

// 30 files of 10 hunks, their hunks as long as it takes to reach the 3,000-file diff's size.
void BM_Diff30Files(benchmark::State& state) {
  const std::size_t target = quobrel::testing::git_diff(3000, 10, 6, 2).size();
  std::size_t context = 600;
  std::string diff = quobrel::testing::git_diff(30, 10, context, 200);
  for (int round = 0; round < 4 && diff.size() < target; ++round) {
    context = context * target / diff.size() + 1;
    diff = quobrel::testing::git_diff(30, 10, context, 200);
  }
  state.counters["size_ratio"] = static_cast<double>(diff.size()) / static_cast<double>(target);
  run_stage(state, diff);
}
BENCHMARK(BM_Diff30Files)->Unit(benchmark::kMillisecond);

// The same output twice: the second repeats the first's shape, so both are templated.
void BM_GitLogPRepeated(benchmark::State& state) {
  const std::string log =
      quobrel::testing::git_log_p(static_cast<std::size_t>(state.range(0)) * kMiB);
  StageContext base = body_with(log);
  json::Object tool;
  tool.set("role", json::Value("tool"));
  tool.set("content", json::Value(log));
  base.body.get("messages")->as_array().emplace_back(std::move(tool));
  run_stage_on(state, base, 2 * log.size());
}
BENCHMARK(BM_GitLogPRepeated)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// A coloured build log with carriage-return redraws.
std::string coloured_log(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += "\x1b[1m\x1b[32m   Compiling\x1b[0m crate_" + std::to_string(i) + " v0.1.0\r";
    out += "\x1b[2K[" + std::to_string(i % 100) + "/100] building\r\n";
  }
  return out;
}

void BM_NormalizeOutput(benchmark::State& state) {
  const std::string text = coloured_log(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::normalize_output(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeOutput)->Arg(kMiB)->Unit(benchmark::kMillisecond);

void BM_AnsiReplacePass(benchmark::State& state) {
  const std::string text = coloured_log(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::ansi_re().replace_all(text, ""));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnsiReplacePass)->Arg(kMiB)->Unit(benchmark::kMillisecond);

// Texts for template folding alone: 0 a build log, 1 `git log -p`, 2 grep output, 3 lines of
// one letter; about 4 MB each.
std::string fold_input(std::int64_t which) {
  switch (which) {
    case 0:
      return quobrel::testing::build_log(60000);
    case 1:
      return quobrel::testing::git_log_p(4 * kMiB);
    case 2:
      return quobrel::testing::grep_output(4 * kMiB);
    default: {
      std::string out;
      for (std::size_t i = 0; i < 2 * kMiB; ++i)
        out += "a\n";
      return out;
    }
  }
}

const std::optional<std::string> kNoTelemetry;

void BM_FoldTemplates(benchmark::State& state) {
  const std::string text = fold_input(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        quobrel::fold_templates(text, quobrel::TelemetryTarget{&kNoTelemetry}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FoldTemplates)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_FoldTemplatesReference(benchmark::State& state) {
  const std::string text = fold_input(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::reference::reference_fold_templates(
        text, quobrel::TelemetryTarget{&kNoTelemetry}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FoldTemplatesReference)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
