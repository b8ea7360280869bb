// Cost of the exported boundary: compress through its C export against the same engine call made
// directly, and lowering a large result against a plain copy of its bytes. Compare the pairs:
// the export should add little beyond one copy of the result.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "buffer.h"
#include "config/presets.h"
#include "engine.h"
#include "pipeline/driver.h"
#include "quobrel.h"
#include "records.h"

namespace {

std::string chat_body() {
  std::string log;
  for (int i = 0; i < 400; ++i) {
    log += "2025-03-14T09:00:" + std::to_string(i % 60) + "Z INFO worker " + std::to_string(i % 4) +
           " processed batch " + std::to_string(1000 + i) + " in 35 ms\\n";
  }
  return R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
         R"({"role":"user","content":"Why did the run fail?\n)" +
         log + R"("}]})";
}

RustBuffer lower_bytes(std::string_view bytes, std::uint8_t tag_only = 0xFF) {
  if (tag_only != 0xFF) return quobrel::ffi::buffer_from(std::string_view("\0", 1));
  return quobrel::ffi::buffer_from(bytes);
}

void BM_ExportCompress(benchmark::State& state) {
  const std::string body = chat_body();
  const std::string preset = std::string("\x01\x00\x00\x00\x04", 5) + "safe";
  for (auto _ : state) {
    CallStatus st{0, {0, 0, nullptr}};
    RustBuffer out = uniffi_quobrel_ffi_fn_func_compress(lower_bytes(body), lower_bytes({}, 0),
                                                         lower_bytes(preset), &st);
    benchmark::DoNotOptimize(out.len);
    quobrel::ffi::release_buffer(out);
    quobrel::ffi::release_buffer(st.error_buf);
  }
}
BENCHMARK(BM_ExportCompress);

void BM_DirectPipeline(benchmark::State& state) {
  const std::string body = chat_body();
  for (auto _ : state) {
    const auto config = quobrel::resolve_preset("safe");
    auto result = quobrel::run_pipeline(body, std::nullopt, *config);
    benchmark::DoNotOptimize(result.ok());
  }
}
BENCHMARK(BM_DirectPipeline);

quobrel::PipelineOutput big_output() {
  quobrel::PipelineOutput p;
  p.request_json.assign(1 << 20, 'x');
  p.tokenizer_label = "tiktoken";
  for (int i = 0; i < 13; ++i)
    p.stages.push_back({"stage", i % 2 == 0, 100, 90, std::nullopt});
  return p;
}

void BM_LowerOutput1MB(benchmark::State& state) {
  const quobrel::PipelineOutput p = big_output();
  for (auto _ : state) {
    RustBuffer out = quobrel::ffi::lower_compress_output(
        quobrel::ffi::to_compress_output(quobrel::PipelineOutput(p)));
    benchmark::DoNotOptimize(out.data);
    quobrel::ffi::release_buffer(out);
  }
}
BENCHMARK(BM_LowerOutput1MB);

// Baseline: the copy of the record that the lowering starts from, plus one copy of its bytes.
void BM_CopyOutput1MB(benchmark::State& state) {
  const quobrel::PipelineOutput p = big_output();
  for (auto _ : state) {
    quobrel::PipelineOutput copy(p);
    RustBuffer out = quobrel::ffi::buffer_from(copy.request_json);
    benchmark::DoNotOptimize(out.data);
    quobrel::ffi::release_buffer(out);
  }
}
BENCHMARK(BM_CopyOutput1MB);

}  // namespace
