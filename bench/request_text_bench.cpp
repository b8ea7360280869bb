// Listing text pointers and gathering lower-cased words run on every request, so their cost is
// measured against a compact write of the same body (a pass every request pays anyway).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/value.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "provider/adapter_support.h"
#include "request/request_text.h"

namespace {

using quobrel::json::Array;
using quobrel::json::Object;
using quobrel::json::Value;

// A chat body with `n` messages mixing plain contents, text blocks, tool uses and tool results.
Value chat_body(int n) {
  // Roles alternate by index (even user, odd assistant), and every third message (i % 3 == 0) gets
  // a plain string while the rest get three blocks; so i=0 is a plain user message, i=1 an
  // assistant block list, i=2 a user block list and i=3 a plain assistant message.
  Array messages;
  for (int i = 0; i < n; ++i) {
    Object m;
    m.set("role", Value(i % 2 ? "assistant" : "user"));
    if (i % 3 == 0) {
      m.set("content", Value("Plain message number " + std::to_string(i) +
                             " with a few words of prose to list and count."));
    } else {
      Array blocks;
      Object text;
      text.set("type", Value("text"));
      text.set("text", Value("A text block, can't be shorter; e.g. 3.14 and foo_bar."));
      blocks.push_back(Value(std::move(text)));
      Object use;
      use.set("type", Value("tool_use"));
      Object input;
      // The index in the path keeps tool inputs from being identical strings across messages.
      input.set("path", Value("/src/file_" + std::to_string(i) + ".cpp"));
      Array args;
      for (int k = 0; k < 4; ++k)
        args.push_back(Value("arg" + std::to_string(k)));
      input.set("args", Value(std::move(args)));
      use.set("input", Value(std::move(input)));
      blocks.push_back(Value(std::move(use)));
      Object result;
      result.set("type", Value("tool_result"));
      result.set("content", Value("tool output line\nanother line\n"));
      blocks.push_back(Value(std::move(result)));
      m.set("content", Value(std::move(blocks)));
    }
    messages.push_back(Value(std::move(m)));
  }
  Object body;
  body.set("model", Value("gpt-4o"));
  body.set("messages", Value(std::move(messages)));
  return Value(std::move(body));
}

void BM_MessageTextPointers(benchmark::State& state) {
  // The body is built once, outside the timed loop, so only the listing is measured.
  const Value body = chat_body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A fresh vector each iteration keeps results from piling up across iterations and counts its
    // growth in the cost.
    std::vector<std::string> out;
    quobrel::message_text_pointers(*body.get("messages"), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MessageTextPointers)->Arg(10000);

void BM_CompactWriteSameBody(benchmark::State& state) {
  const Value body = chat_body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The yardstick: a compact write of the same body, which every request pays anyway.
    std::string s = quobrel::json::to_compact(body);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CompactWriteSameBody)->Arg(10000);

void BM_CollectStringPointers(benchmark::State& state) {
  const Value body = chat_body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> out;
    // This call is given the whole body rather than only the messages array used above.
    quobrel::collect_string_pointers(body, "", out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CollectStringPointers)->Arg(10000);

std::string prose(std::size_t bytes) {
  const std::string sentence =
      "The Quick brown fox can't jump over 3.14 lazy dogs, e.g. Ünïcode ones; foo_bar-baz! ";
  std::string s;
  // Whole sentences are appended, so the text can overshoot `bytes` by up to one sentence.
  while (s.size() < bytes)
    s += sentence;
  return s;
}

void BM_LowerWords(benchmark::State& state) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto words = quobrel::lower_words(text);
    benchmark::DoNotOptimize(words.data());
  }
  // Bytes are counted from the actual text size, which can be slightly above the argument.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerWords)->Arg(1 << 20);

void BM_MessageIndexOfPointer(benchmark::State& state) {
  // Four pointers of different shapes, so each reported time covers four calls.
  const std::string pointers[] = {"/messages/123/content/0/text", "/input/7/output",
                                  "/contents/0042/parts/1/text", "/system/0/text"};
  for (auto _ : state) {
    for (const auto& p : pointers)
      benchmark::DoNotOptimize(quobrel::message_index_of_pointer(p));
  }
}
BENCHMARK(BM_MessageIndexOfPointer);

}  // namespace
