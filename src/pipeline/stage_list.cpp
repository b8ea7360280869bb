#include "pipeline/stage_list.h"

#include "stages/output.h"
#include "stages/tools.h"

namespace quobrel {

StageList build_stage_list(const DenseConfig& config) {
  // The one place that fixes the pipeline order: toolout, retrieve, skeleton, minify-code, image,
  // hygiene, json-crush, serialize-toon, dedup, ngram, tools (or tool_trim), output-control,
  // cache. Each stage is constructed here, in its position, when the library carries it.
  StageList stages;
  if (stages::ToolStage::wanted(config))
    stages.push_back(std::make_unique<stages::ToolStage>(stages::ToolStage::from_config(config)));
  if (stages::OutputControlStage::wanted(config))
    stages.push_back(std::make_unique<stages::OutputControlStage>(
        stages::OutputControlStage::from_config(config)));
  return stages;
}

}  // namespace quobrel
