#include "stages/image.h"

#include "provider/adapter.h"

namespace quobrel {

Status ImageStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  if (detail) adapter.set_image_detail(context, *detail);
  adapter.shrink_images(context);
  return ok_status();
}

}  // namespace quobrel
