// Per-call cost of resolving the configuration from a typical file, against the bare TOML parse
// of the same file (the floor: read + parse) in the same run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <toml++/toml.h>

#include "config/resolve.h"
#include "config/toml_depth.h"

namespace {

// A typical file: top-level switches and numbers, a table, a nested sub-table and an array table,
// so resolving does its full work.
const char* const CONFIG = R"(# quobrel configuration
theme = "dark"
capture_dir = "/var/tmp/quobrel"
extra_hosts = ["api.example.com", "llm.internal.example"]
hygiene = true
serialize = true
output_control = true
output_level = "terse"
json_crush = true
json_crush_max_rows = 40
retrieve = true
retrieve_keep_ratio = 0.4
retrieve_min_segment_chars = 500
toolout = true
toolout_max_lines = 60
toolout_mode = "adaptive"
dedup_near = true
dedup_near_max_distance = 4
quality_gate = true

[sub]
active = "codex"
mode = "fallback"
chain = ["codex", "claude"]

[sub.codex]
effort = "medium"

[compact]
models = ["gpt-4o-mini"]
)";

std::string config_file() {
  // The static lambda writes the file once per process. The process id in the name keeps
  // concurrent runs apart.
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() /
                     ("quobrel-bench-" + std::to_string(::getpid()) + ".toml"))
                        .string();
    std::ofstream(p) << CONFIG;
    // The exit handler calls config_file() again; by then the static path is initialised, so it
    // only returns the path to remove.
    std::atexit([] { std::remove(config_file().c_str()); });
    return p;
  }();
  return path;
}

void BM_ResolveConfigRecord(benchmark::State& state) {
  const std::string path = config_file();
  // Only QUOBREL_CONFIG is answered and every other name is absent, so resolving sees this file
  // and nothing from the host environment.
  const quobrel::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "QUOBREL_CONFIG") return path;
    return std::nullopt;
  };
  for (auto _ : state) {
    quobrel::ResolvedConfig r = quobrel::resolve_config_record(env);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ResolveConfigRecord);

void BM_PeerTomlParseFile(benchmark::State& state) {
  const std::string path = config_file();
  for (auto _ : state) {
    // This is the floor: reading and parsing the same file with nothing else done.
    toml::table t = toml::parse_file(path);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_PeerTomlParseFile);

void BM_DepthScan(benchmark::State& state) {
  const std::string doc = CONFIG;
  // Works on the text already in memory, with no file read, and the bytes processed make the
  // result comparable as throughput.
  for (auto _ : state)
    benchmark::DoNotOptimize(quobrel::toml_depth_within(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DepthScan);

}  // namespace
