/*
 * Builds the image stage from the configuration and runs it as two adapter edits: the image detail
 * is set first, then images are shrunk.
 */
#include "stages/image.h"

#include "provider/adapter.h"

namespace quobrel {

std::unique_ptr<Stage> ImageStage::build(const DenseConfig& config) {
  // When multimodal is off, no stage is built.
  if (!config.multimodal) return nullptr;
  return std::make_unique<ImageStage>(config.image_detail);
}

Status ImageStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  // Without a configured detail, the request's detail stays as it was.
  if (detail) adapter.set_image_detail(context, *detail);
  adapter.shrink_images(context);
  return ok_status();
}

}  // namespace quobrel
