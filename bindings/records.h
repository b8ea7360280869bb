#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/value.h"
#include "pipeline/stage.h"
#include "quobrel.h"

namespace quobrel::ffi {

// The exported result of compress: the pipeline's output without its extras, with the provider
// as text.
struct CompressOutput {
  std::string request_json;
  std::string provider;
  std::optional<std::string> model;
  std::string tokenizer_label;
  bool tokenizer_exact = false;
  std::uint64_t input_tokens_before = 0;
  std::uint64_t input_tokens_after = 0;
  std::uint64_t frozen_input_tokens = 0;
  bool output_shaped = false;
  std::vector<StageReport> stages;
};

// The declared error of compress.
struct QuobrelError {
  enum class Kind : std::int32_t { Compress = 1, UnknownPreset = 2 };
  Kind kind = Kind::Compress;
  // `detail` of Compress (the whole error chain) or `name` of UnknownPreset.
  std::string text;
};

// Moves a pipeline output into its exported form (extras are dropped).
CompressOutput to_compress_output(PipelineOutput&& output);

// Serialized forms (fields in declaration order, big-endian). Throw Failure when a text or list
// is too long to be written.
RustBuffer lower_compress_output(CompressOutput&& output);
RustBuffer lower_quobrel_error(QuobrelError&& error);

// lower_compress_output of `output` whose request_json is the compact form of `body`, written
// straight into the result buffer (the body is let go once written); the Compress error when the
// written body is no JSON text. `output.request_json` is not read.
std::variant<RustBuffer, QuobrelError> lower_compress_output(CompressOutput&& output,
                                                             json::Value&& body);

}  // namespace quobrel::ffi
