// The tool-output stage alone on real tool outputs: one benchmark per file of the directory named
// by QUOBREL_TOOLOUT_MATERIAL (for example `git log -p`, `grep -rn` over /usr/include, a build
// log, a numbered file read, a diff), each file the tool message of an OpenAI Chat body. Only
// public stage interfaces are used, so the same source builds against an earlier library, and
// the two runs give the ratio per file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_requests.h"
#include "json/value.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "stages/toolout/toolout.h"

namespace {

using quobrel::Provider;
using quobrel::StageContext;

StageContext body_with(const std::string& tool_output) {
  return quobrel::bench::tool_output_request(tool_output);
}

void run_stage(benchmark::State& state, const std::string& tool_output) {
  const StageContext base = body_with(tool_output);
  const quobrel::ProviderAdapter& adapter = *quobrel::adapter_for(Provider::OpenAi);
  quobrel::ToolOutStage stage;
  quobrel::Extras extras;
  for (auto _ : state) {
    state.PauseTiming();
    StageContext copy = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.run(copy, adapter, extras));
    state.PauseTiming();
    copy = StageContext();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tool_output.size()));
}

// Registered before main runs; without the directory there is nothing to measure.
const bool registered = [] {
  const char* dir = std::getenv("QUOBREL_TOOLOUT_MATERIAL");
  if (dir == nullptr) return false;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    benchmark::RegisterBenchmark(
        ("BM_Material/" + path.filename().string()).c_str(),
        [content = text.str()](benchmark::State& state) { run_stage(state, content); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
