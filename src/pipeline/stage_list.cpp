#include "pipeline/stage_list.h"

#include "stages/cache.h"
#include "stages/image.h"
#include "stages/ngram.h"
#include "stages/output.h"
#include "stages/tools.h"

namespace quobrel {

StageList build_stage_list(const DenseConfig& config) {
  // The one place that fixes the pipeline order: toolout, retrieve, skeleton, minify-code, image,
  // hygiene, json-crush, serialize-toon, dedup, ngram, tools (or tool_trim), output-control,
  // cache. Each stage is constructed here, in its position, when the library carries it.
  StageList stages;
  if (config.multimodal) stages.push_back(std::make_unique<ImageStage>(config.image_detail));
  if (config.ngram) stages.push_back(std::make_unique<NgramStage>(config.ngram_max_entries));
  if (ToolStage::wanted(config))
    stages.push_back(std::make_unique<ToolStage>(ToolStage::from_config(config)));
  if (OutputControlStage::wanted(config))
    stages.push_back(std::make_unique<OutputControlStage>(OutputControlStage::from_config(config)));
  if (config.cache) stages.push_back(std::make_unique<CacheStage>(config.cache_max_breakpoints));
  return stages;
}

}  // namespace quobrel
