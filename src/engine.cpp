/*
 * Builds a PipelineServices value from the library's own adapters, tokenizer selection and
 * stage-list builder, and forwards each entry point to its matching *_with function in the
 * pipeline driver with that value. A new services value is built on every call, so no state is
 * shared between runs. resolve_config first resolves the dense configuration, then runs the
 * pipeline on it.
 */
#include "engine.h"

#include <utility>

#include "config/resolve.h"
#include "provider/adapter.h"
#include "stages/registry.h"
#include "tokens/select_tokenizer.h"

namespace quobrel {

PipelineServices library_services() {
  PipelineServices services;
  services.adapter_for = [](Provider p) { return quobrel::adapter_for(p); };
  services.select_tokenizer = [](Provider p, std::optional<std::string_view> model) {
    return quobrel::select_tokenizer(p, model);
  };
  // The stage list is built from the config handed in at run time, so one services value serves
  // any configuration.
  services.build_stages = [](const DenseConfig& config) { return build_stage_list(config); };
  return services;
}

Result<PipelineOutput> run_pipeline(std::string_view request, std::optional<Provider> provider,
                                    const DenseConfig& config) {
  return run_pipeline_with(request, provider, config, library_services());
}

Result<PipelineOutput> run_parsed_pipeline(json::Value body, std::optional<Provider> provider,
                                           const DenseConfig& config) {
  return run_parsed_pipeline_with(std::move(body), provider, config, library_services());
}

Result<UnwrittenPipelineOutput> run_parsed_pipeline_unwritten(json::Value body,
                                                              std::optional<Provider> provider,
                                                              const DenseConfig& config) {
  return run_parsed_pipeline_unwritten_with(std::move(body), provider, config, library_services());
}

Result<PipelineOutput> resolve_config(std::string_view request, std::optional<Provider> provider) {
  // The configuration is resolved again on every call and is not cached here.
  const DenseConfig config = resolve_dense_config();
  return run_pipeline(request, provider, config);
}

}  // namespace quobrel
