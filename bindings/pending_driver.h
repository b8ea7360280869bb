#pragma once

// TEMPORARY: stands in for pipeline/driver.h until the pipeline driver is merged.

#include <optional>
#include <string_view>

#include "config/dense_config.h"
#include "error.h"
#include "pipeline/provider.h"
#include "pipeline/stage.h"

namespace quobrel {

Result<PipelineOutput> run_pipeline(std::string_view request, std::optional<Provider> provider,
                                    const DenseConfig& config);

}  // namespace quobrel
