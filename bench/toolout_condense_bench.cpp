// The log, grep and plain condensers, template folding and the generated-file test on realistic
// and crafted tool outputs. Read the figures as ratios within one run:
//   - CondenseLog/10 against CondenseLog/1 (10 MB against 1 MB of build log, each mode): at
//     most 12x;
//   - FoldTemplates against LineTemplates (the same 1 MB of log lines): at most 3x;
//   - FoldDistinctShapes and FoldNearIdentical (100,000 lines each) against FoldOrdinaryLog of
//     the same size: at most 3x;
//   - FoldLongConsensus (a few long lines whose consensus is long, among 100,000 short lines of
//     the same token set) against FoldOrdinaryLogOfLongConsensusSize: at most 3x;
//   - CondenseGrepColonPoor (one 256,000-character line without a colon among ordinary hits)
//     against CondenseGrep of the same size: at most 3x;
//   - IsGenerated/10 against IsGenerated/1: at most 12x.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/condense.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/template.h"
#include "stages/toolout/toolout_fixtures.h"

namespace {

using namespace quobrel;

constexpr std::size_t kMiB = 1024 * 1024;
const std::optional<std::string> kNoTelemetry;

// A build log: compile lines, a few warnings, test results and a failure with its trace, the
// stamps without dates (so that the lines do not read as grep hits).
std::string build_log(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string stamp = "[" + std::to_string(10 + i / 3600 % 14) + ":" +
                              std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50) +
                              "] ";
    switch (i % 97) {
      case 13:
        out += stamp + "WARN unused variable `handle_" + std::to_string(i) + "` in src/lib.rs\n";
        break;
      case 50:
        out += stamp + "ERROR test handler_" + std::to_string(i) +
               " failed: assertion left == right\n";
        out += "    at src/handler.rs:" + std::to_string(i % 400) + "\n";
        out += "    at src/main.rs:12\n";
        break;
      case 70:
        out += stamp + "test suite::case_" + std::to_string(i) + " ... ok (" +
               std::to_string(i % 300) + "ms)\n";
        break;
      default:
        out += stamp + "INFO compiling crate_" + std::to_string(i % 700) + " v0." +
               std::to_string(i % 9) + "." + std::to_string(i % 4) + " (" + std::to_string(i % 50) +
               " units)\n";
    }
  }
  return out;
}

std::string pseudo_word(std::uint64_t seed, std::size_t letters) {
  std::string word;
  for (std::size_t k = 0; k < letters; ++k) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    word += static_cast<char>('a' + (seed >> 33) % 26);
  }
  return word;
}

// Lines of made-up words, each line its own shape and template.
std::string distinct_shapes(std::size_t lines) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t words = 3 + i % 7;
    for (std::size_t w = 0; w < words; ++w) {
      if (w > 0) out += ' ';
      out += pseudo_word(i * 131 + w, 3 + (i + w) % 6);
    }
    out += '\n';
  }
  return out;
}

// Lines equal but for two words (letters only, so their templates differ).
std::string near_identical(std::size_t lines) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    out += "user " + pseudo_word(i, 6) + " requested resource " + pseudo_word(i * 7 + 3, 8) +
           " from the primary cluster node\n";
  }
  return out;
}

std::string first_bytes(const std::string& text, std::size_t bytes) {
  const std::size_t end = text.find('\n', bytes);
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

void condense_log_mode(benchmark::State& state, ToolOutMode mode) {
  const std::string log = build_log(static_cast<std::size_t>(state.range(0)) * kMiB);
  ToolOutStage stage;
  stage.mode = mode;
  const ContextTerms terms;
  for (auto _ : state)
    benchmark::DoNotOptimize(condense_log(stage, log, terms));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}

void CondenseLogAuto(benchmark::State& state) {
  condense_log_mode(state, ToolOutMode::Auto);
}
void CondenseLogAdaptive(benchmark::State& state) {
  condense_log_mode(state, ToolOutMode::Adaptive);
}
BENCHMARK(CondenseLogAuto)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(CondenseLogAdaptive)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void LineTemplates(benchmark::State& state) {
  const std::string log = build_log(kMiB);
  const std::vector<std::string_view> lines = text_lines(log);
  for (auto _ : state) {
    for (std::string_view line : lines)
      benchmark::DoNotOptimize(line_template(line));
  }
}
BENCHMARK(LineTemplates)->Unit(benchmark::kMillisecond);

void fold(benchmark::State& state, const std::string& text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(fold_templates(text, TelemetryTarget{&kNoTelemetry}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void FoldTemplates(benchmark::State& state) {
  fold(state, build_log(kMiB));
}
BENCHMARK(FoldTemplates)->Unit(benchmark::kMillisecond);

const std::string& distinct_text() {
  static const std::string text = distinct_shapes(100000);
  return text;
}
const std::string& near_identical_text() {
  static const std::string text = near_identical(100000);
  return text;
}

void FoldDistinctShapes(benchmark::State& state) {
  fold(state, distinct_text());
}
void FoldNearIdentical(benchmark::State& state) {
  fold(state, near_identical_text());
}
void FoldOrdinaryLogOfDistinctSize(benchmark::State& state) {
  fold(state, first_bytes(build_log(distinct_text().size() + 200), distinct_text().size()));
}
void FoldOrdinaryLogOfNearIdenticalSize(benchmark::State& state) {
  fold(state,
       first_bytes(build_log(near_identical_text().size() + 200), near_identical_text().size()));
}
// Five lines of 40,000 tokens and 100,000 short lines, all of the token set {"{}", "a", "b"}, so
// one cluster whose consensus has 40,000 literals; separator lines keep pass A from folding them.
const std::string& long_consensus_text() {
  static const std::string text = [] {
    std::string tail;
    for (int k = 0; k < 20000; ++k)
      tail += " a b";
    std::string out;
    for (int i = 1; i <= 5; ++i)
      out += std::to_string(i) + tail + "\ny\n";
    for (int i = 6; i < 100006; ++i)
      out += std::to_string(i) + " a b\nx\n";
    return out;
  }();
  return text;
}
void FoldLongConsensus(benchmark::State& state) {
  fold(state, long_consensus_text());
}
void FoldOrdinaryLogOfLongConsensusSize(benchmark::State& state) {
  fold(state,
       first_bytes(build_log(long_consensus_text().size() + 200), long_consensus_text().size()));
}

BENCHMARK(FoldDistinctShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldOrdinaryLogOfDistinctSize)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldNearIdentical)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldOrdinaryLogOfNearIdenticalSize)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldLongConsensus)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldOrdinaryLogOfLongConsensusSize)->Unit(benchmark::kMillisecond);

constexpr std::size_t kGrepBytes = 512000;

void grep(benchmark::State& state, const std::string& text) {
  const ToolOutStage stage;
  const ContextTerms terms;
  for (auto _ : state)
    benchmark::DoNotOptimize(condense_grep(stage, text, terms));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void CondenseGrep(benchmark::State& state) {
  grep(state, first_bytes(testing::grep_output(kGrepBytes), kGrepBytes));
}
void CondenseGrepColonPoor(benchmark::State& state) {
  std::string text = "src/" + std::string(256000, 'x') + "\n";
  text += first_bytes(testing::grep_output(kGrepBytes), kGrepBytes - text.size());
  grep(state, text);
}
BENCHMARK(CondenseGrep)->Unit(benchmark::kMillisecond);
BENCHMARK(CondenseGrepColonPoor)->Unit(benchmark::kMillisecond);

void IsGenerated(benchmark::State& state) {
  // Not generated, so every rule runs to its end.
  const std::string text = build_log(static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state)
    benchmark::DoNotOptimize(is_generated(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(IsGenerated)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
