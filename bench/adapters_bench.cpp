// The driver lists a request's texts and asks each one's role on every call, so the adapters'
// text_pointers plus role_at over the whole list are measured against a compact write of the
// same body (a pass every request pays anyway), for each provider's shape.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/value.h"
#include "json/write.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"

namespace {

using quobrel::Provider;
using quobrel::StageContext;
using quobrel::json::Array;
using quobrel::json::Object;
using quobrel::json::Value;

// Builds a content part {"type": type, "text": text}; the type lets one helper serve both "text"
// and "input_text" parts.
Value text_part(std::string_view type, std::string text) {
  Object part;
  part.set("type", Value(type));
  part.set("text", Value(std::move(text)));
  return Value(std::move(part));
}

// The index makes each message's text distinct.
std::string prose(int i) {
  return "Message " + std::to_string(i) +
         " carries a few sentences of prose. The stages list it, read its role and rewrite it.";
}

// `n` entries in the given provider's shape: plain texts, text parts and tool calls.
StageContext body_for(Provider provider, int n) {
  Array entries;
  for (int i = 0; i < n; ++i) {
    Object e;
    // Google entries alternate user and model (odd i is model), and each holds a text part
    // followed by a functionCall part whose args carry a per-entry path.
    if (provider == Provider::Google) {
      e.set("role", Value(i % 2 ? "model" : "user"));
      Array parts;
      parts.push_back(Value(Object{}));
      parts.back().as_object().set("text", Value(prose(i)));
      Object call;
      Object args;
      args.set("path", Value("/src/file_" + std::to_string(i) + ".cpp"));
      call.set("name", Value("read"));
      call.set("args", Value(std::move(args)));
      Object part;
      part.set("functionCall", Value(std::move(call)));
      parts.push_back(Value(std::move(part)));
      e.set("parts", Value(std::move(parts)));
    } else {
      e.set("role", Value(i % 2 ? "assistant" : "user"));
      // Every third entry has plain string content and the rest have two text parts. With n =
      // 10000 that gives 3334 string contents and 6666 two-part arrays.
      if (i % 3 == 0) {
        e.set("content", Value(prose(i)));
      } else {
        Array parts;
        parts.push_back(
            text_part(provider == Provider::Anthropic ? "text" : "input_text", prose(i)));
        parts.push_back(text_part("text", "A second part, shorter."));
        e.set("content", Value(std::move(parts)));
      }
    }
    entries.push_back(Value(std::move(e)));
  }
  Object body;
  body.set("model", Value("model-name"));
  // Each shape keeps its list under its own key: "input" beside "instructions", "messages" beside
  // "system", or "contents" alone. Any other provider value gets only "model".
  switch (provider) {
    case Provider::OpenAi:
      body.set("instructions", Value("Be brief."));
      body.set("input", Value(std::move(entries)));
      break;
    case Provider::Anthropic:
      body.set("system", Value("Be brief."));
      body.set("messages", Value(std::move(entries)));
      break;
    case Provider::Google:
      body.set("contents", Value(std::move(entries)));
      break;
  }
  StageContext context;
  context.provider = provider;
  context.body = Value(std::move(body));
  return context;
}

void BM_TextPointersAndRoles(benchmark::State& state) {
  // range(0) is cast straight to Provider, so 0, 1 and 2 select the enumerators with those
  // underlying values.
  const auto provider = static_cast<Provider>(state.range(0));
  const StageContext context = body_for(provider, static_cast<int>(state.range(1)));
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(provider);
  for (auto _ : state) {
    // Both calls sit inside the timed loop. Summing the roles and passing the sum and the pointer
    // data to DoNotOptimize keeps the compiler from dropping either call.
    std::vector<std::string> pointers = adapter.text_pointers(context);
    unsigned roles = 0;
    for (const std::string& p : pointers)
      roles += static_cast<unsigned>(adapter.role_at(context, p));
    benchmark::DoNotOptimize(roles);
    benchmark::DoNotOptimize(pointers.data());
  }
}
// Three providers times one size of 10000 entries, matching the baseline below.
BENCHMARK(BM_TextPointersAndRoles)->ArgsProduct({{0, 1, 2}, {10000}});

void BM_CompactWriteSameBody(benchmark::State& state) {
  const StageContext context =
      body_for(static_cast<Provider>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    // The baseline is the cost of writing the same body once in compact form.
    std::string s = quobrel::json::to_compact(context.body);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_CompactWriteSameBody)->ArgsProduct({{0, 1, 2}, {10000}});

}  // namespace
