#pragma once

#include <memory>
#include <vector>

#include "config/dense_config.h"
#include "pipeline/stage.h"

namespace quobrel {

using StageList = std::vector<std::unique_ptr<Stage>>;

// The stages a configuration turns on, each built from its parameters, in pipeline order.
StageList build_stage_list(const DenseConfig& config);

}  // namespace quobrel
