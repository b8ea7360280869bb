// TEMPORARY: fails every engine run until the pipeline driver is merged.

#include "pending_driver.h"

namespace quobrel {

Result<PipelineOutput> run_pipeline(std::string_view, std::optional<Provider>, const DenseConfig&) {
  return Error("the pipeline driver is not part of this build yet");
}

}  // namespace quobrel
