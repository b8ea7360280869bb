#pragma once

// The one ordered table of the pipeline's stages. Adding a stage is one row here plus its files.

#include <memory>
#include <span>
#include <string_view>

#include "config/dense_config.h"
#include "pipeline/stage.h"

namespace quobrel {

// Builds a stage from the configuration; nullptr when the stage's switch is off.
using StageFactory = std::unique_ptr<Stage> (*)(const DenseConfig& config);

struct StageEntry {
  // The stage's name as it reports it (the tool stage reports "tool_trim" when it trims).
  std::string_view name;
  StageFactory factory;
};

// Every stage the library carries, in pipeline order.
std::span<const StageEntry> stage_registry();

// The stages a configuration turns on, each built from its parameters, in pipeline order.
StageList build_stage_list(const DenseConfig& config);

}  // namespace quobrel
