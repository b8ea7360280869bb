// The serialize-toon stage's scaling, and its encoder beside the npm reference encoder. After the
// runs it prints the ratios that matter:
//   stage on a 10 MB table / on a 1 MB table (linear would be 10x);
//   20 rows of 20,000 columns / a 10-column table of the same size (rows in varying member order,
//   so header lookups and key-set comparisons cannot take the positional shortcut);
//   flattening 2 rows of 20,000 nested members / rows of the same size with 10 members;
//   alternating key sets with buckets and CSV on / a uniform table of the same size;
//   our encoder / the reference encoder under node, on the same 1 MB table (encode alone, and
//   parse + encode).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "json/parse.h"
#include "stages/serialize_toon/realistic_tables.h"
#include "stages/serialize_toon/stage.h"
#include "stages/serialize_toon/tables.h"
#include "stages/serialize_toon/toon_encode.h"
#include "times_reporter.h"

namespace {

using namespace quobrel;

void run_text(benchmark::State& state, const std::string& text, const SerializeToonOptions& o) {
  for (auto _ : state) {
    Result<std::optional<SerializedText>> r = serialize_text(text, o);
    if (!r.ok() || !r.value()) {
      state.SkipWithError("the text was not converted");
      return;
    }
    benchmark::DoNotOptimize(r.value()->text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// At 10 MB glibc hands the freed tree back to the system after each iteration (freeing the large
// output merges the small chunks into the top of the heap, which is then trimmed), so the next
// parse faults some 30 MB in again; at 1 MB it does not. With trimming off
// (GLIBC_TUNABLES=glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=33554432)
// the 10 MB run drops by about a third and the ratio to the 1 MB run is the reader's own.
void BM_StageTable(benchmark::State& state) {
  static std::map<std::int64_t, std::string> tables;
  std::string& text = tables[state.range(0)];
  if (text.empty())
    text = testing::realistic_table_of_size(testing::TableKind::Users,
                                            static_cast<std::size_t>(state.range(0)));
  run_text(state, text, SerializeToonOptions{});
}
BENCHMARK(BM_StageTable)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// The JSON reader alone on the same tables, for scale: the stage's own steps come on top of it.
void BM_ParseTable(benchmark::State& state) {
  const std::string text = testing::realistic_table_of_size(
      testing::TableKind::Users, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Result<json::Value> v = json::parse(text, json::RepeatedNames::Reject);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTable)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// The uniform-table check alone on the parsed tables: one more walk over a tree that, at 10 MB,
// no longer fits in the caches.
void BM_UniformCheck(benchmark::State& state) {
  const json::Value v =
      json::parse(testing::realistic_table_of_size(testing::TableKind::Users,
                                                   static_cast<std::size_t>(state.range(0))))
          .value();
  for (auto _ : state)
    benchmark::DoNotOptimize(toon::is_uniform_table(v, 2));
}
BENCHMARK(BM_UniformCheck)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// `rows` rows of `columns` numeric columns; odd rows list their members in reverse.
std::string wide_table(int rows, int columns) {
  std::string out = "[";
  for (int r = 0; r < rows; ++r) {
    out += r ? ",{" : "{";
    for (int c = 0; c < columns; ++c) {
      const int k = r % 2 ? columns - 1 - c : c;
      out += (c ? ",\"col" : "\"col") + std::to_string(k) + "\":" + std::to_string(r * 7 + k);
    }
    out += '}';
  }
  return out + "]";
}

// The same shape with `columns` columns and as many rows as make about `bytes` bytes.
std::string table_of_size(int columns, std::size_t bytes) {
  const std::size_t row = wide_table(2, columns).size() / 2;
  return wide_table(static_cast<int>(bytes / row) + 1, columns);
}

void BM_WideRows(benchmark::State& state) {
  static const std::string text = wide_table(20, 20000);
  run_text(state, text, SerializeToonOptions{});
}
void BM_NarrowRows(benchmark::State& state) {
  static const std::string text = table_of_size(10, wide_table(20, 20000).size());
  run_text(state, text, SerializeToonOptions{});
}
BENCHMARK(BM_WideRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NarrowRows)->Unit(benchmark::kMillisecond);

// Rows {"id":i,"m":{"k0":..,...}} with `members` nested members.
std::string nested_rows(int rows, int members) {
  std::string out = "[";
  for (int r = 0; r < rows; ++r) {
    out += (r ? ",{\"id\":" : "{\"id\":") + std::to_string(r) + ",\"m\":{";
    for (int k = 0; k < members; ++k)
      out += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(r + k);
    out += "}}";
  }
  return out + "]";
}

void run_flatten(benchmark::State& state, const std::string& text) {
  const json::Value v = json::parse(text).value();
  for (auto _ : state) {
    std::optional<json::Value> flat = toon::flatten_rows(v, 2);
    if (!flat) {
      state.SkipWithError("not flattened");
      return;
    }
    benchmark::DoNotOptimize(flat->as_array().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_FlattenWide(benchmark::State& state) {
  static const std::string text = nested_rows(2, 20000);
  run_flatten(state, text);
}
void BM_FlattenNarrow(benchmark::State& state) {
  static const std::string text = [] {
    const std::size_t target = nested_rows(2, 20000).size();
    const std::size_t row = nested_rows(2, 10).size() / 2;
    return nested_rows(static_cast<int>(target / row) + 1, 10);
  }();
  run_flatten(state, text);
}
BENCHMARK(BM_FlattenWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlattenNarrow)->Unit(benchmark::kMillisecond);

// Rows alternating between two key sets, against rows of one key set, about 1 MB each.
std::string alternating_rows(bool alternate) {
  std::string out = "[";
  for (int r = 0; out.size() < (1u << 20); ++r) {
    const bool other = alternate && r % 2 == 1;
    out += r ? "," : "";
    out += other ? "{\"x\":" : "{\"a\":";
    out += std::to_string(r);
    out += other ? ",\"y\":\"value " : ",\"b\":\"value ";
    out += std::to_string(r * 3) + "\"}";
  }
  return out + "]";
}
void BM_AlternatingKeySets(benchmark::State& state) {
  static const std::string text = alternating_rows(true);
  SerializeToonOptions o;
  o.buckets = true;
  o.csv = true;
  for (auto _ : state) {
    Result<std::optional<SerializedText>> r = serialize_text(text, o);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_UniformKeySet(benchmark::State& state) {
  static const std::string text = alternating_rows(false);
  SerializeToonOptions o;
  o.buckets = true;
  o.csv = true;
  run_text(state, text, o);
}
BENCHMARK(BM_AlternatingKeySets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UniformKeySet)->Unit(benchmark::kMillisecond);

void run_encode(benchmark::State& state, const json::Value& v) {
  for (auto _ : state) {
    Result<std::string> out = toon::encode_table(v);
    benchmark::DoNotOptimize(out.ok());
  }
}

// The encoder against the reference on one table.
const std::string& comparison_table() {
  static const std::string text =
      testing::realistic_table_of_size(testing::TableKind::Users, 1 << 20);
  return text;
}

void BM_EncodeOurs(benchmark::State& state) {
  const json::Value v = json::parse(comparison_table()).value();
  run_encode(state, v);
}
void BM_EncodeTable10MB(benchmark::State& state) {
  const json::Value v =
      json::parse(testing::realistic_table_of_size(testing::TableKind::Users, 10 << 20)).value();
  run_encode(state, v);
}
BENCHMARK(BM_EncodeTable10MB)->Unit(benchmark::kMillisecond);

void BM_ParseEncodeOurs(benchmark::State& state) {
  run_text(state, comparison_table(), SerializeToonOptions{});
}

struct NodeTimes {
  double encode = -1;
  double parse_encode = -1;
};

const NodeTimes& node_times() {
  static const NodeTimes times = [] {
    NodeTimes t;
    const std::string stem = "/tmp/serialize_toon_bench." + std::to_string(::getpid());
    {
      std::ofstream f(stem + ".json", std::ios::binary);
      f << comparison_table();
    }
    const char* node = std::getenv("QUOBREL_NODE");
    const std::string cmd = std::string("\"") + (node ? node : "node") + "\" \"" +
                            QUOBREL_SOURCE_DIR + "/bench/serialize_toon_bench.mjs\" \"" +
                            QUOBREL_SOURCE_DIR + "/third_party/node_modules\" \"" + stem +
                            ".json\" > \"" + stem + ".out\"";
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(stem + ".out");
      const std::string line((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      if (Result<json::Value> v = json::parse(line); v.ok()) {
        t.encode = std::strtod(v->get("encode")->number_text().c_str(), nullptr);
        t.parse_encode = std::strtod(v->get("parse_encode")->number_text().c_str(), nullptr);
      }
    }
    std::remove((stem + ".json").c_str());
    std::remove((stem + ".out").c_str());
    return t;
  }();
  return times;
}

void run_node(benchmark::State& state, double seconds) {
  if (seconds <= 0) {
    state.SkipWithError("the reference encoder did not run (node and node_modules needed)");
    return;
  }
  for (auto _ : state)
    state.SetIterationTime(seconds);
}
void BM_EncodeReferenceNode(benchmark::State& state) {
  run_node(state, node_times().encode);
}
void BM_ParseEncodeReferenceNode(benchmark::State& state) {
  run_node(state, node_times().parse_encode);
}
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeReferenceNode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEncodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseEncodeReferenceNode)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    print_ratio("stage 10 MB / stage 1 MB", "BM_StageTable/10485760", "BM_StageTable/1048576",
                "goal <= 12x");
    print_ratio("reader alone 10 MB / 1 MB", "BM_ParseTable/10485760", "BM_ParseTable/1048576",
                "for scale");
    print_ratio("uniform check alone 10 MB / 1 MB", "BM_UniformCheck/10485760",
                "BM_UniformCheck/1048576", "for scale");
    print_ratio("encoder alone 10 MB / 1 MB", "BM_EncodeTable10MB", "BM_EncodeOurs", "for scale");
    print_ratio("20 x 20,000 columns / 10 columns, same size", "BM_WideRows", "BM_NarrowRows",
                "goal <= 3x");
    print_ratio("flatten 2 x 20,000 members / 10 members, same size", "BM_FlattenWide",
                "BM_FlattenNarrow", "goal <= 3x");
    print_ratio("alternating key sets (buckets, csv) / uniform", "BM_AlternatingKeySets",
                "BM_UniformKeySet", "goal <= 3x");
    print_ratio("our encoder / reference encoder (node)", "BM_EncodeOurs",
                "BM_EncodeReferenceNode/iterations:1/manual_time", "comparison");
    print_ratio("our parse + stage / node JSON.parse + encode", "BM_ParseEncodeOurs",
                "BM_ParseEncodeReferenceNode/iterations:1/manual_time", "comparison");
  }
};

}  // namespace

int main(int argc, char** argv) {
  return quobrel::bench::run_benchmarks<RatioReporter>(argc, argv);
}
