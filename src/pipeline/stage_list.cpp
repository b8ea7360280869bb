#include "pipeline/stage_list.h"

#include "stages/cache.h"
#include "stages/ngram.h"

namespace quobrel {

StageList build_stage_list(const DenseConfig& config) {
  // The one place that fixes the pipeline order: toolout, retrieve, skeleton, minify-code, image,
  // hygiene, json-crush, serialize-toon, dedup, ngram, tools (or tool_trim), output-control,
  // cache. Each stage is constructed here, in its position, when the library carries it.
  StageList stages;
  if (config.ngram) stages.push_back(std::make_unique<NgramStage>(config.ngram_max_entries));
  if (config.cache) stages.push_back(std::make_unique<CacheStage>(config.cache_max_breakpoints));
  return stages;
}

}  // namespace quobrel
