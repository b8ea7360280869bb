// Parse + compact write of a realistic chat request body, against nlohmann::json on the same input.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "json/parse.h"
#include "json/write.h"

namespace {

using quobrel::json::Array;
using quobrel::json::Object;
using quobrel::json::Value;

// Deterministic pseudo-random choices (xorshift), so every run sees the same body.
struct Rng {
  // Xorshift64 state; the seed must be nonzero since zero maps to zero. Every Rng starts from the
  // same seed, so make_request yields the same body for a given target.
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives a value in [0, n); n must be positive.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Mixes ASCII with multi-byte UTF-8 (accents, CJK, emoji, typographic quotes) so both parsers see
// non-ASCII string bytes; "42" and "3.14" end up as string content, not JSON numbers.
const char* const kWords[] = {"the",      "request",   "model",  "token",   "compress", "because",
                              "function", "returns",   "value",  "error",   "context",  "window",
                              "between",  "system",    "user",   "answer",  "question", "library",
                              "memory",   "before",    "after",  "naïve",   "café",     "résumé",
                              "Straße",   "日本語",    "中文",   "données", "— dash",   "“quoted”",
                              "emoji 😀",  "Ünïcode",   "42",     "3.14",    "e.g.",     "pipeline",
                              "stage",    "benchmark", "parser", "writer",  "escape",   "newline"};

std::string prose(Rng& rng, std::size_t words) {
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    // One separator in 14 is a paragraph break, giving newline escapes in the written JSON;
    // otherwise one in 9 is a comma. The second draw happens only when the first misses, so a
    // separator takes one or two draws.
    if (i > 0) out += (rng.below(14) == 0) ? ".\n\n" : (rng.below(9) == 0 ? ", " : " ");
    out += kWords[rng.below(std::size(kWords))];
  }
  out += '.';
  return out;
}

// 8 to 37 lines, each chosen from texts with tabs, quotes, backslashes and newlines, so the writer
// must escape heavily; case 1 holds doubled backslashes, case 3 a backslash followed by t and n.
std::string code(Rng& rng) {
  std::string out = "Here is the fix:\n\n```cpp\n";
  std::size_t lines = 8 + rng.below(30);
  for (std::size_t i = 0; i < lines; ++i) {
    switch (rng.below(5)) {
      case 0:
        out += "\tif (value.size() > limit) return Error(\"too long: \\\"\" + name + \"\\\"\");\n";
        break;
      case 1:
        out += "    auto path = std::string(\"C:\\\\Users\\\\dev\\\\file.txt\");  // windows\n";
        break;
      case 2:
        out += "for (std::size_t i = 0; i < items.size(); ++i) total += items[i].weight * 0.5;\n";
        break;
      case 3:
        out += "    printf(\"%s\\t%d\\n\", label.c_str(), count);\n";
        break;
      default:
        out += "}\n\n";
    }
  }
  out += "```\n\nThat should compile.";
  return out;
}

// 3 to 12 hits mixing integers, numbers given as text, booleans, null, nested objects and arrays,
// and a URL with ? and &.
Value tool_result(Rng& rng) {
  Array hits;
  std::size_t n = 3 + rng.below(10);
  for (std::size_t i = 0; i < n; ++i) {
    Object hit;
    hit.set("id", Value::number(static_cast<std::int64_t>(rng.below(1000000))));
    hit.set("title", Value(prose(rng, 6)));
    // A draw of 42 gives the number text "0.42".
    hit.set("score", Value::number("0." + std::to_string(rng.below(1000000))));
    hit.set("url", Value("https://example.com/docs/" + std::to_string(i) + "?q=a&b=c"));
    Object meta;
    meta.set("tags", Value(Array{Value("alpha"), Value("beta"), Value("γάμμα")}));
    meta.set("updated", Value("2025-0" + std::to_string(1 + rng.below(9)) + "-12T10:00:00Z"));
    meta.set("stale", Value(rng.below(2) == 0));
    meta.set("ratio", Value::number("1.5e-3"));
    hit.set("meta", Value(std::move(meta)));
    hit.set("snippet", Value(prose(rng, 30)));
    hits.push_back(Value(std::move(hit)));
  }
  Object result;
  result.set("total", Value::number(static_cast<std::int64_t>(n)));
  result.set("hits", Value(std::move(hits)));
  result.set("next", Value(nullptr));
  return Value(std::move(result));
}

// Uses no Rng, so the eight schemas differ only in name and description.
Value tool_schema(std::size_t i) {
  Object props;
  Object query;
  query.set("type", Value("string"));
  query.set("description", Value("Search text; supports \"quoted phrases\" and -exclusions."));
  props.set("query", Value(std::move(query)));
  Object limit;
  limit.set("type", Value("integer"));
  limit.set("minimum", Value::number("1"));
  limit.set("maximum", Value::number("100"));
  props.set("limit", Value(std::move(limit)));
  Object params;
  params.set("type", Value("object"));
  params.set("properties", Value(std::move(props)));
  params.set("required", Value(Array{Value("query")}));
  Object fn;
  fn.set("name", Value("search_" + std::to_string(i)));
  fn.set("description", Value("Searches the knowledge base number " + std::to_string(i) + "."));
  fn.set("parameters", Value(std::move(params)));
  Object tool;
  tool.set("type", Value("function"));
  tool.set("function", Value(std::move(fn)));
  return Value(std::move(tool));
}

Value message(const char* role, Value content) {
  Object m;
  m.set("role", Value(role));
  m.set("content", std::move(content));
  return Value(std::move(m));
}

// A Chat Completions request of at least `target` bytes in compact form.
std::string make_request(std::size_t target) {
  Rng rng;
  Object body;
  body.set("model", Value("gpt-4o-2024-08-06"));
  body.set("temperature", Value::number("0.7"));
  body.set("max_tokens", Value::number("4096"));
  Array tools;
  for (std::size_t i = 0; i < 8; ++i)
    tools.push_back(tool_schema(i));
  Array messages;
  messages.push_back(message("system", Value(prose(rng, 200))));
  std::size_t size = 0;
  for (std::size_t turn = 0; size < target; ++turn) {
    messages.push_back(message("user", Value(prose(rng, 40 + rng.below(300)))));
    switch (turn % 3) {
      case 0:
        messages.push_back(message("assistant", Value(code(rng))));
        break;
      case 1: {
        Object args;
        args.set("query", Value(prose(rng, 5)));
        args.set("limit", Value::number("10"));
        Object call_fn;
        call_fn.set("name", Value("search_1"));
        // Arguments are a string holding compact JSON, so the outer body carries escaped quotes
        // inside a string, as real tool calls do.
        call_fn.set("arguments", Value(quobrel::json::to_compact(Value(std::move(args)))));
        Object call;
        call.set("id", Value("call_" + std::to_string(turn)));
        call.set("type", Value("function"));
        call.set("function", Value(std::move(call_fn)));
        Object m;
        m.set("role", Value("assistant"));
        m.set("content", Value(nullptr));
        m.set("tool_calls", Value(Array{Value(std::move(call))}));
        messages.push_back(Value(std::move(m)));
        Object t;
        t.set("role", Value("tool"));
        t.set("tool_call_id", Value("call_" + std::to_string(turn)));
        t.set("content", Value(quobrel::json::to_compact(tool_result(rng))));
        messages.push_back(Value(std::move(t)));
        break;
      }
      default: {
        Array parts;
        // Each part is pushed empty and filled through back(), building it in place inside the
        // array.
        parts.push_back(Value(Object{}));
        parts.back().as_object().set("type", Value("text"));
        parts.back().as_object().set("text", Value(prose(rng, 80)));
        parts.push_back(Value(Object{}));
        parts.back().as_object().set("type", Value("text"));
        parts.back().as_object().set("text", Value(code(rng)));
        messages.push_back(message("assistant", Value(std::move(parts))));
      }
    }
    // Re-serialising the whole array is costly, so the size is checked only at turns 0, 16, 32 and
    // so on; the body can pass the target by up to sixteen turns before the loop sees it.
    if (turn % 16 == 0) size = quobrel::json::to_compact(Value(messages)).size();
  }
  body.set("messages", Value(std::move(messages)));
  body.set("tools", Value(std::move(tools)));
  // Members are set in this order, and the writer's output follows it, which the round-trip check
  // in BM_QuobrelParseWrite relies on.
  body.set("stream", Value(false));
  return quobrel::json::to_compact(Value(std::move(body)));
}

// Both statics are built on the first call, whichever size it asks for; any argument other than 1
// gets the 10 MB body.
const std::string& request(std::size_t megabytes) {
  static const std::string one = make_request(1u << 20);
  static const std::string ten = make_request(10u << 20);
  return megabytes == 1 ? one : ten;
}

void BM_QuobrelParseWrite(benchmark::State& state) {
  const std::string& text = request(static_cast<std::size_t>(state.range(0)));
  // Reports the real size, which exceeds the nominal megabytes.
  state.counters["body_bytes"] = static_cast<double>(text.size());
  // The body is compact, so what is written must be the input again.
  if (quobrel::json::to_compact(quobrel::json::parse(text).value()) != text)
    state.SkipWithError("compact body did not round-trip");
  for (auto _ : state) {
    quobrel::Result<Value> v = quobrel::json::parse(text);
    if (!v.ok()) state.SkipWithError(v.error().message().c_str());
    std::string out = quobrel::json::to_compact(*v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One loop shared by both nlohmann types. nlohmann::json stores objects in a std::map and so
// writes members sorted, while ordered_json keeps input order.
template <class Json>
void nlohmann_parse_dump(benchmark::State& state) {
  const std::string& text = request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Throws on malformed input instead of returning an error; this generated body parses.
    Json v = Json::parse(text);
    std::string out = v.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_NlohmannParseDump(benchmark::State& state) {
  nlohmann_parse_dump<nlohmann::json>(state);
}
// Keeps member order, as ours does.
void BM_NlohmannOrderedParseDump(benchmark::State& state) {
  nlohmann_parse_dump<nlohmann::ordered_json>(state);
}

void BM_QuobrelParse(benchmark::State& state) {
  const std::string& text = request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    quobrel::Result<Value> v = quobrel::json::parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The same body read with repeated member names refused (it has none).
void BM_QuobrelParseRejectRepeats(benchmark::State& state) {
  const std::string& text = request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Reject refuses objects with a repeated member name; the body has none, so the gap against
    // BM_QuobrelParse is the cost of the check alone.
    quobrel::Result<Value> v = quobrel::json::parse(text, quobrel::json::RepeatedNames::Reject);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    nlohmann::json v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v.is_object());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parses once outside the loop so only writing is timed; input size serves as bytes processed
// because compact output equals the input here.
void BM_QuobrelWrite(benchmark::State& state) {
  const std::string& text = request(static_cast<std::size_t>(state.range(0)));
  Value v = std::move(quobrel::json::parse(text)).value();
  for (auto _ : state) {
    std::string out = quobrel::json::to_compact(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_NlohmannDump(benchmark::State& state) {
  const std::string& text = request(static_cast<std::size_t>(state.range(0)));
  nlohmann::json v = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The argument is the body size in MB.
BENCHMARK(BM_QuobrelParseWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// Registered in pairs per size so each of our figures sits next to the matching nlohmann one.
BENCHMARK(BM_NlohmannParseDump)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannOrderedParseDump)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuobrelParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuobrelParseRejectRepeats)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuobrelWrite)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
