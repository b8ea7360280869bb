#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "request/provider.h"

namespace quobrel {

// The request under compression, owned by the driver for one call. Stages and adapter operations
// edit `body` in place; a snapshot is a plain copy of the whole record.
struct StageContext {
  // A model name for stages that need one when the body's "model" member is not a string. The
  // driver leaves it absent.
  std::optional<std::string> model_hint;
  json::Value body;
  Provider provider = Provider::OpenAi;
};

// Side values a stage may append; the driver cuts the list back when it reverts a stage.
using Extras = std::vector<json::Value>;

}  // namespace quobrel
