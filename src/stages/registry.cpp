#include "stages/registry.h"

#include <array>

#include "stages/cache.h"
#include "stages/code/minify.h"
#include "stages/code/skeleton.h"
#include "stages/dedup.h"
#include "stages/hygiene.h"
#include "stages/image.h"
#include "stages/json_crush.h"
#include "stages/ngram/ngram.h"
#include "stages/output.h"
#include "stages/retrieve/stage.h"
#include "stages/serialize_toon/stage.h"
#include "stages/toolout/toolout.h"
#include "stages/tools/tools.h"

namespace quobrel {

namespace {

// The pipeline order: toolout, retrieve, skeleton, minify-code, image, hygiene, json-crush,
// serialize-toon, dedup, ngram, tools (or tool_trim), output-control, cache. A stage the library
// does not carry yet has no row.
constexpr auto STAGES = std::to_array<StageEntry>({
    {"toolout", &ToolOutStage::build},
    {"retrieve", &RetrieveStage::build},
    {"skeleton", &code::SkeletonStage::build},
    {"minify-code", &code::MinifyCodeStage::build},
    {"image", &ImageStage::build},
    {"hygiene", &HygieneStage::build},
    {"json-crush", &JsonCrushStage::build},
    {"serialize-toon", &SerializeToonStage::build},
    {"dedup", &DedupStage::build},
    {"ngram", &NgramStage::build},
    {"tools", &ToolStage::build},
    {"output-control", &OutputControlStage::build},
    {"cache", &CacheStage::build},
});

}  // namespace

std::span<const StageEntry> stage_registry() {
  return STAGES;
}

StageList build_stage_list(const DenseConfig& config) {
  StageList stages;
  for (const StageEntry& entry : STAGES)
    if (std::unique_ptr<Stage> stage = entry.factory(config)) stages.push_back(std::move(stage));
  return stages;
}

}  // namespace quobrel
