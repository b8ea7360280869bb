// The code stages ("minify-code" and "skeleton") on fenced Rust code, against their peer: bare
// tree-sitter parses of the same fence bodies, one per fence, as many as each stage makes.
// Ordinary code at 1 MB and 10 MB shows how the stages scale; crafted inputs (every other line a
// string, 10,000 small functions in one fence, 50,000 levels of nesting, 20,000 fences in one
// text) are each compared with ordinary code of the same size.
#include <tree_sitter/api.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_requests.h"
#include "stages/code/fence.h"
#include "stages/code/minify.h"
#include "stages/code/skeleton.h"
#include "stages/code/tree_sitter_grammars.h"

namespace {

using quobrel::Extras;
using quobrel::StageContext;
namespace code = quobrel::code;

// One ordinary function of about 400 bytes.
std::string ordinary_function(int i) {
  const std::string n = std::to_string(i);
  return "/// Computes the running total for batch " + n +
         ".\n"
         "pub fn compute_total_" +
         n +
         "(items: &[Item], limit: usize) -> Result<u64, Error> {\n"
         "    let mut total = 0u64;\n"
         "    for (index, item) in items.iter().enumerate() {\n"
         "        if index >= limit {\n"
         "            return Err(Error::new(\"limit reached\"));\n"
         "        }\n"
         "        total += item.price * item.quantity as u64;\n"
         "    }\n"
         "    log::debug!(\"total {}\", total);\n"
         "    Ok(total)\n"
         "}\n\n";
}

// Fences of about 100 KB of ordinary code with prose between, `bytes` in all.
std::string ordinary_text(std::size_t bytes) {
  std::string text;
  int f = 0;
  while (text.size() < bytes) {
    text += "Here is part of the module:\n```rust\nuse crate::billing::Item;\n\n";
    std::size_t fence_start = text.size();
    while (text.size() - fence_start < 100 * 1024 && text.size() < bytes)
      text += ordinary_function(f++);
    text += "```\n\n";
  }
  return text;
}

std::string fence(std::string_view body) {
  return "```rust\n" + std::string(body) + "```\n";
}

std::string strings_text() {
  std::string body = "fn strings() {\n";
  for (int i = 0; body.size() < 1024 * 1024; ++i) {
    body += "    let s" + std::to_string(i) + " = \"value number " + std::to_string(i) + "\";\n";
    body += "    consume(s" + std::to_string(i) + ");\n";
  }
  return fence(body + "}\n");
}

std::string small_functions_text() {
  std::string body;
  for (int i = 0; i < 10000; ++i)
    body += "fn helper_" + std::to_string(i) + "(x: u32) -> u32 {\n    x + " + std::to_string(i) +
            "\n}\n";
  return fence(body);
}

std::string nesting_text() {
  std::string body = "fn deep() -> u32 {\n    let x = ";
  body.append(50000, '(');
  body += '1';
  body.append(50000, ')');
  return fence(body + ";\n    x\n}\n");
}

std::string many_fences_text() {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "step " + std::to_string(i) + ":\n" +
            fence("fn step_" + std::to_string(i) + "() {\n    run();\n}\n");
  return text;
}

const std::string& input(int which) {
  static const std::vector<std::string> inputs = [] {
    std::vector<std::string> v;
    v.push_back(ordinary_text(1024 * 1024));
    v.push_back(ordinary_text(10 * 1024 * 1024));
    v.push_back(strings_text());
    v.push_back(small_functions_text());
    v.push_back(nesting_text());
    v.push_back(many_fences_text());
    // Ordinary code of the size of each crafted input, in the same order.
    for (std::size_t i = 2; i < 6; ++i)
      v.push_back(ordinary_text(v[i].size()));
    return v;
  }();
  return inputs[static_cast<std::size_t>(which)];
}

const char* const kNames[] = {"ordinary_1MB",
                              "ordinary_10MB",
                              "strings",
                              "small_functions",
                              "nesting",
                              "many_fences",
                              "ordinary_as_strings",
                              "ordinary_as_functions",
                              "ordinary_as_nesting",
                              "ordinary_as_fences"};

StageContext request(const std::string& text) {
  return quobrel::bench::code_request(text,
                                      "Why does compute_total_7 return an error for helper 12?");
}

void set_label(benchmark::State& state) {
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(input(static_cast<int>(state.range(0))).size()));
}

template <class StageT>
void run_stage(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  quobrel::testing::TestAdapter adapter;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext context = request(text);
    Extras extras;
    StageT stage;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(context, adapter, extras));
    state.PauseTiming();
    context = StageContext();
    state.ResumeTiming();
  }
  set_label(state);
}

void BM_MinifyCode(benchmark::State& state) {
  run_stage<code::MinifyCodeStage>(state);
}

void BM_Skeleton(benchmark::State& state) {
  run_stage<code::SkeletonStage>(state);
}

// The peer: one bare parse of every fence body, as each stage makes.
void BM_BareParses(benchmark::State& state) {
  const std::string& text = input(static_cast<int>(state.range(0)));
  std::vector<std::string_view> bodies;
  code::for_each_code_fence(
      text, [&](const code::FenceMatch& m, std::size_t) { bodies.push_back(m.body); });
  for (auto _ : state) {
    for (std::string_view body : bodies) {
      TSParser* parser = ts_parser_new();
      ts_parser_set_language(parser, tree_sitter_rust());
      TSTree* tree = ts_parser_parse_string(parser, nullptr, body.data(),
                                            static_cast<std::uint32_t>(body.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
      ts_parser_delete(parser);
    }
  }
  set_label(state);
}

void inputs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 10; ++i)
    b->Arg(i);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_BareParses)->Apply(inputs);
BENCHMARK(BM_MinifyCode)->Apply(inputs);
BENCHMARK(BM_Skeleton)->Apply(inputs);

}  // namespace
