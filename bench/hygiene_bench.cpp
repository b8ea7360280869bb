// The hygiene stage: its cost on mixed prose and JSON at two sizes (it should grow linearly), the
// JSON path on a large pretty-printed document against reading and writing the document alone,
// and crafted texts (unclosed brackets, fence openings, near-threshold base64 runs) against
// ordinary prose of the same size. Compare the figures within one run.
#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "request/stage_context.h"
#include "stages/hygiene.h"
#include "tokens/select_tokenizer.h"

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

// A realistic request: a pretty-printed tool result, an answer with a fenced json block, a text
// with JSON inline and a pasted image as a data URI. Reports the request texts' o200k token count
// before and after the stage with every option on (the time is of no interest here).
StageContext realistic_request() {
  std::string records = "{\n  \"results\": [\n";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) records += ",\n";
    records += "    {\n      \"id\": \"ord_" + n + "\",\n      \"customer\": \"Customer " + n +
               "\",\n      \"total\": " + n + "9.98765,\n      \"currency\": \"EUR\",\n" +
               "      \"items\": [\n        {\"sku\": \"A-" + n +
               "\", \"qty\": 2},\n        {\"sku\": \"B-" + n + "\", \"qty\": 1}\n      ]\n    }";
  }
  records += "\n  ],\n  \"page\": 1,\n  \"has_more\": false\n}";
  const std::string answer =
      "Here is the order you asked for:\n\n```json\n{\n  \"id\": \"ord_7\",\n  \"total\": "
      "79.98765,\n  \"status\": \"shipped\"\n}\n```\n\nThe customer paid\u00a0in EUR.";
  const std::string question =
      "Compare it with {\"id\": \"ord_9\", \"total\": 99.98765} and look at this screenshot: "
      "![shot](data:image/png;base64," +
      repeat_to("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk", 4000) +
      ") \xE2\x80\x8Bthanks.";
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"List orders."},)";
  body += R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)";
  body += R"("function":{"name":"orders","arguments":"{\"page\": 1}"}}]},)";
  body += R"({"role":"tool","tool_call_id":"c1","content":)";
  quobrel::json::write_string(records, body);
  body += R"(},{"role":"assistant","content":)";
  quobrel::json::write_string(answer, body);
  body += R"(},{"role":"user","content":)";
  quobrel::json::write_string(question, body);
  body += "}]}";
  StageContext context;
  context.body = quobrel::json::parse(body).value();
  context.provider = Provider::OpenAi;
  return context;
}

std::uint64_t text_tokens(const StageContext& context, const quobrel::TokenCounter& counter) {
  std::uint64_t total = 0;
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(Provider::OpenAi);
  for (const std::string& pointer : adapter.text_pointers(context))
    if (const quobrel::json::Value* v = quobrel::json::pointer_get(context.body, pointer))
      if (const std::string* s = v->if_string()) total += counter.count(*s);
  return total;
}

void BM_RealisticTokens(benchmark::State& state) {
  const StageContext base = realistic_request();
  const auto counter = quobrel::select_tokenizer(Provider::OpenAi, "gpt-4o");
  const std::uint64_t before = text_tokens(base, *counter);
  std::uint64_t after = 0;
  for (auto _ : state) {
    StageContext context = base;
    quobrel::Extras extras;
    HygieneStage stage = state.range(0) ? all_options() : HygieneStage();
    benchmark::DoNotOptimize(stage.run(context, *quobrel::adapter_for(Provider::OpenAi), extras));
    state.PauseTiming();
    after = text_tokens(context, *counter);
    state.ResumeTiming();
  }
  state.counters["tokens_before"] = static_cast<double>(before);
  state.counters["tokens_after"] = static_cast<double>(after);
}
// 0: every option off (JSON compaction only), 1: every option on.
BENCHMARK(BM_RealisticTokens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
