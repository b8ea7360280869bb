// The tool stage (selection and schema minifying) and the output-control stage on realistic
// first-turn requests, each measured against a copy plus compact write of the same body: the
// driver pays a snapshot copy and a final write on every call anyway.
#include <string>

#include <benchmark/benchmark.h>

#include "json/parse.h"
#include "json/write.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "stages/output.h"
#include "stages/tools/tools.h"

namespace {

using quobrel::Provider;
using quobrel::StageContext;

// The second index uses (i*7+3)%10, and 7 is coprime with 10, so it visits all ten words every ten
// sentences. For example, i=0 pairs invoice with branch, and i=1 pairs weather with invoice.
std::string sentence(int i) {
  static const char* const words[] = {"invoice", "weather", "deploy",  "branch", "customer",
                                      "report",  "latency", "cluster", "ticket", "schedule"};
  std::string s = "Please look at the ";
  s += words[i % 10];
  s += " and the ";
  s += words[(i * 7 + 3) % 10];
  s += " numbers from last week, then summarise what changed. ";
  return s;
}

// A first-turn OpenAI Chat body: one long user text and `tools` declared functions.
StageContext openai_body(int tools, int text_sentences) {
  // The text is spliced into the JSON unescaped; the sentences hold no quote or backslash, so the
  // body stays valid.
  std::string user;
  for (int i = 0; i < text_sentences; ++i)
    user += sentence(i);
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"You help."},)";
  body += R"({"role":"user","content":")" + user + R"("}],"tools":[)";
  // Tools whose number is a multiple of 3 are named ..._weather and the rest ..._lookup. Each
  // schema carries $schema, titles, a one-element type array and a per-tool field_n property.
  for (int t = 0; t < tools; ++t) {
    // A comma goes before every tool except the first.
    if (t) body += ",";
    const std::string n = std::to_string(t);
    body += R"({"type":"function","function":{"name":"tool_)" + n + R"(_)" +
            (t % 3 ? "lookup" : "weather") + R"(","description":"Looks up record )" + n +
            R"( in the system of record and returns its fields.","parameters":{"$schema":"x",)" +
            R"("title":"Args","type":"object","properties":{"record_id":{"type":["string"],)" +
            R"("description":"The id."},"field_)" + n + R"(":{"type":"string","title":"F",)" +
            R"("description":"The id."}},"required":["record_id"]}}})";
  }
  body += "]}";
  StageContext context;
  // The body is parsed once, outside any timed loop.
  context.body = quobrel::json::parse(body).value();
  context.provider = Provider::OpenAi;
  return context;
}

// The baseline: the same copy and compact write that the stage benchmarks pay, without any stage.
void BM_CopyAndWrite(benchmark::State& state) {
  const StageContext base = openai_body(static_cast<int>(state.range(0)), 300);
  for (auto _ : state) {
    // A fresh copy on every iteration, so each run starts from the untouched body that the stage
    // then changes.
    StageContext copy = base;
    benchmark::DoNotOptimize(quobrel::json::to_compact(copy.body));
  }
}

void BM_ToolStage(benchmark::State& state) {
  const StageContext base = openai_body(static_cast<int>(state.range(0)), 300);
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(Provider::OpenAi);
  // These arguments differ from the many-tools benchmark only in the last flag.
  quobrel::ToolStage stage(300, true, false, true);
  quobrel::Extras extras;
  for (auto _ : state) {
    StageContext copy = base;
    benchmark::DoNotOptimize(stage.run(copy, adapter, extras));
    // The write is timed too, so the figure reads directly against BM_CopyAndWrite.
    benchmark::DoNotOptimize(quobrel::json::to_compact(copy.body));
  }
}

// Many declared tools and many short texts: the name-mention walk must not cost texts x tools.
StageContext anthropic_many_tools(int count) {
  // There are count text blocks and count tools. No text contains a tool's name, since texts say
  // "thing number" and tools are named tool_number_.
  std::string body = R"({"messages":[{"role":"user","content":[)";
  for (int m = 0; m < count; ++m) {
    if (m) body += ",";
    body += R"({"type":"text","text":"please do the thing number )" + std::to_string(m) + R"("})";
  }
  body += R"(]}],"tools":[)";
  for (int t = 0; t < count; ++t) {
    if (t) body += ",";
    body += R"({"name":"tool_number_)" + std::to_string(t) + R"(","description":"does thing )" +
            std::to_string(t) + R"("})";
  }
  body += "]}";
  StageContext context;
  context.body = quobrel::json::parse(body).value();
  context.provider = Provider::Anthropic;
  return context;
}

// Nothing is written after the stage. Going from 500 to 2000 quadruples each count, so a walk
// costing texts x tools would grow sixteenfold rather than about fourfold.
void BM_ToolSelectionManyTools(benchmark::State& state) {
  const StageContext base = anthropic_many_tools(static_cast<int>(state.range(0)));
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(Provider::Anthropic);
  quobrel::ToolStage stage(300, true, false, false);
  quobrel::Extras extras;
  for (auto _ : state) {
    StageContext copy = base;
    benchmark::DoNotOptimize(stage.run(copy, adapter, extras));
  }
}

void BM_OutputControlStage(benchmark::State& state) {
  const StageContext base = openai_body(static_cast<int>(state.range(0)), 300);
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(Provider::OpenAi);
  // Concise output with a 512 token cap is applied to the same OpenAI bodies as the tool stage.
  quobrel::OutputControlStage::Options options;
  options.concise = true;
  options.max_tokens = 512;
  quobrel::OutputControlStage stage(options);
  quobrel::Extras extras;
  for (auto _ : state) {
    StageContext copy = base;
    benchmark::DoNotOptimize(stage.run(copy, adapter, extras));
    benchmark::DoNotOptimize(quobrel::json::to_compact(copy.body));
  }
}

// 10 and 60 declared tools, each body also carrying 300 sentences of user text.
BENCHMARK(BM_CopyAndWrite)->Arg(10)->Arg(60);
BENCHMARK(BM_ToolStage)->Arg(10)->Arg(60);
BENCHMARK(BM_OutputControlStage)->Arg(10)->Arg(60);
// The larger sizes run in milliseconds, so results are shown in that unit.
BENCHMARK(BM_ToolSelectionManyTools)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
