#pragma once

// The engine's entry points: resolves the configuration and runs the pipeline with the library's
// own adapters, tokenizers and stage table. The exported interface calls only these.

#include <optional>
#include <string_view>

#include "config/dense_config.h"
#include "error.h"
#include "json/value.h"
#include "pipeline/driver.h"
#include "pipeline/stage.h"
#include "request/provider.h"

namespace quobrel {

// The library's adapters, tokenizers and stage table.
PipelineServices library_services();

// Compresses one request body (UTF-8 JSON text) under `config`: run_pipeline_with over the
// library's services (see there for the errors and the profiling lines).
Result<PipelineOutput> run_pipeline(std::string_view request, std::optional<Provider> provider,
                                    const DenseConfig& config);

// run_pipeline over a body parsed by parse_request (pipeline/driver.h), so that the caller can
// release the request text before the stages run.
Result<PipelineOutput> run_parsed_pipeline(json::Value body, std::optional<Provider> provider,
                                           const DenseConfig& config);

// run_parsed_pipeline with the body left for the caller to write
// (run_parsed_pipeline_unwritten_with in pipeline/driver.h).
Result<UnwrittenPipelineOutput> run_parsed_pipeline_unwritten(json::Value body,
                                                              std::optional<Provider> provider,
                                                              const DenseConfig& config);

// Compresses a request under the configuration resolved by resolve_dense_config: the result is
// run_pipeline's, unchanged. A configuration problem never fails the call.
Result<PipelineOutput> resolve_config(std::string_view request, std::optional<Provider> provider);

}  // namespace quobrel
