// The hygiene stage: its cost on mixed prose and JSON at two sizes (it should grow linearly), the
// JSON path on a large pretty-printed document against reading and writing the document alone,
// and crafted texts (unclosed brackets, fence openings, near-threshold base64 runs) against
// ordinary prose of the same size. Compare the figures within one run.
#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "json/parse.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "request/stage_context.h"
#include "stages/hygiene.h"

namespace {

using quobrel::HygieneStage;
using quobrel::Provider;
using quobrel::StageContext;

constexpr std::size_t kMiB = 1 << 20;

const HygieneStage& all_options() {
  static const HygieneStage stage(3, true, true);
  return stage;
}

std::string repeat_to(std::string_view piece, std::size_t size) {
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size)
    out += piece;
  return out;
}

// Ordinary prose: sentences with a few brackets and numbers, no JSON.
std::string prose(std::size_t size) {
  return repeat_to(
      "The deploy of cluster 7 (region eu-west) finished in 3.25 minutes; see the runbook [step 4] "
      "for the rollback plan, and ask the on-call engineer before touching the database.\n",
      size);
}

// Prose with embedded JSON, a fenced json block, an escaped-unicode snippet and a data URI.
std::string mixed_piece() {
  std::string piece = prose(2048);
  piece += "The service answered {\"id\": 42, \"status\": \"ok\", \"items\": [1, 2, 3]} today.\n";
  piece +=
      "```json\n{\n  \"name\": \"caf\\u00e9\",\n  \"tags\": [\"a\", \"b\"],\n  \"ratio\": "
      "0.12345\n}\n```\n";
  piece += "Inline icon: data:image/png;base64," + repeat_to("iVBORw0KGgo", 300) + " end.\n";
  piece += "A\xC2\xA0non-breaking space and a zero\xE2\x80\x8Bwidth one.\n";
  return piece;
}

// An OpenAI Chat body whose user messages hold `size` bytes of mixed text in 128 KiB texts.
StageContext mixed_body(std::size_t size) {
  const std::string text = repeat_to(mixed_piece(), 128 * 1024);
  std::string body = R"({"model":"gpt-4o","messages":[)";
  for (std::size_t total = 0; total < size; total += text.size()) {
    if (total > 0) body += ",";
    body += R"({"role":"user","content":)";
    quobrel::json::write_string(text, body);
    body += "}";
  }
  body += "]}";
  StageContext context;
  context.body = quobrel::json::parse(body).value();
  context.provider = Provider::OpenAi;
  return context;
}

void BM_StageMixed(benchmark::State& state) {
  const StageContext base = mixed_body(static_cast<std::size_t>(state.range(0)) * kMiB);
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(Provider::OpenAi);
  for (auto _ : state) {
    state.PauseTiming();
    StageContext context = base;
    quobrel::Extras extras;
    state.ResumeTiming();
    HygieneStage stage = all_options();
    benchmark::DoNotOptimize(stage.run(context, adapter, extras).ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0) * kMiB));
}
BENCHMARK(BM_StageMixed)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// A pretty-printed document of about 5 MiB: records with strings, numbers and nested arrays.
const std::string& pretty_document() {
  static const std::string doc = [] {
    std::string out = "{\n  \"records\": [\n";
    for (int i = 0; out.size() < 5 * kMiB; ++i) {
      if (i > 0) out += ",\n";
      const std::string n = std::to_string(i);
      out += "    {\n      \"id\": " + n + ",\n      \"name\": \"record number " + n +
             "\",\n      \"score\": 0." + n + "7,\n      \"tags\": [\"alpha\", \"beta\", \"" + n +
             "\"],\n      \"active\": " + (i % 2 ? "true" : "false") + "\n    }";
    }
    return out + "\n  ]\n}\n";
  }();
  return doc;
}

void BM_ReadWriteDocument(benchmark::State& state) {
  const std::string& doc = pretty_document();
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::json::to_compact(quobrel::json::parse(doc).value()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ReadWriteDocument)->Unit(benchmark::kMillisecond);

void BM_JsonPathDocument(benchmark::State& state) {
  const std::string& doc = pretty_document();
  const HygieneStage off;
  const HygieneStage& stage = state.range(0) ? all_options() : off;
  for (auto _ : state)
    benchmark::DoNotOptimize(stage.clean_text(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
// 0: every option off, 1: every option on.
BENCHMARK(BM_JsonPathDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One text of 1 MiB through every step, with every option on.
void clean_one(benchmark::State& state, const std::string& text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(all_options().clean_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Prose(benchmark::State& state) {
  static const std::string text = prose(kMiB);
  clean_one(state, text);
}
void BM_CraftedOpenArrays(benchmark::State& state) {
  static const std::string text = repeat_to("[1, ", kMiB);
  clean_one(state, text);
}
void BM_CraftedOpenObjects(benchmark::State& state) {
  static const std::string text = repeat_to("{\"", kMiB);
  clean_one(state, text);
}
void BM_CraftedFenceOpenings(benchmark::State& state) {
  static const std::string text = repeat_to("```json\n", kMiB);
  clean_one(state, text);
}
// Fence openings on one line: a pattern engine would search to the end from each.
void BM_CraftedFenceOpeningsOneLine(benchmark::State& state) {
  static const std::string text = repeat_to("```json ", kMiB);
  clean_one(state, text);
}
void BM_CraftedBase64Runs(benchmark::State& state) {
  static const std::string text = repeat_to(repeat_to("QUJD", 199).substr(0, 199) + " ", kMiB);
  clean_one(state, text);
}
BENCHMARK(BM_Prose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CraftedOpenArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CraftedOpenObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CraftedFenceOpenings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CraftedFenceOpeningsOneLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CraftedBase64Runs)->Unit(benchmark::kMillisecond);

// What the pattern engine alone spends on the near-threshold runs, for comparison with the scan.
void BM_Base64RunsByPattern(benchmark::State& state) {
  static const std::string text = repeat_to(repeat_to("QUJD", 199).substr(0, 199) + " ", kMiB);
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::base64_blob_re().count(text).ok());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64RunsByPattern)->Unit(benchmark::kMillisecond);

}  // namespace
