#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/dense_config.h"
#include "error.h"
#include "json/value.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "request/provider.h"
#include "tokens/token_counter.h"

namespace quobrel {

// What a run is assembled from besides the request and the configuration. The engine's
// run_pipeline passes the library's own (library_services in engine.h); a test substitutes its
// adapter, counter or stages to drive a whole run.
struct PipelineServices {
  // The adapter of a provider; nullptr when there is none.
  std::function<const ProviderAdapter*(Provider)> adapter_for;
  std::function<std::unique_ptr<TokenCounter>(Provider, std::optional<std::string_view>)>
      select_tokenizer;
  // The stage list for the effective configuration.
  std::function<StageList(const DenseConfig&)> build_stages;
};

// Compresses one request body (UTF-8 JSON text) under `config` with the given services. Without a
// provider it is detected from the body. Errors: "request body is not valid JSON" (caused by the
// reader's error), the provider detection error, "no provider adapter for <name>" when the
// services have no adapter for the provider, and "failed to serialize request". A failing stage
// never fails the call. With QUOBREL_PROFILE present in the environment (any value, empty
// included) one profiling line per stage goes to standard error.
Result<PipelineOutput> run_pipeline_with(std::string_view request, std::optional<Provider> provider,
                                         const DenseConfig& config,
                                         const PipelineServices& services);

// The body of a request, parsed; the error is the one run_pipeline_with gives for a body that is
// not JSON.
Result<json::Value> parse_request(std::string_view request);

// run_pipeline_with over a body parsed by parse_request, so that a caller holding the request
// text can release it before the stages run.
Result<PipelineOutput> run_parsed_pipeline_with(json::Value body, std::optional<Provider> provider,
                                                const DenseConfig& config,
                                                const PipelineServices& services);

// What the stages made, with the body not yet written: `output` as run_parsed_pipeline_with gives
// it but with an empty request_json, and the body that stands for. For a caller that writes the
// body straight into storage of its own, so that the written text is not held beside a copy.
struct UnwrittenPipelineOutput {
  json::Value body;
  PipelineOutput output;
};
Result<UnwrittenPipelineOutput> run_parsed_pipeline_unwritten_with(
    json::Value body, std::optional<Provider> provider, const DenseConfig& config,
    const PipelineServices& services);

// The "failed to serialize request" error for a written body that is not valid UTF-8 (a stage
// stored such bytes), which is no JSON text to hand back; none for a valid one.
std::optional<Error> written_request_error(std::string_view written);

}  // namespace quobrel
