#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/dense_config.h"
#include "pipeline/stage.h"

namespace quobrel {

// The "image" stage: sets the requested image detail where the API has one, then shrinks every
// inline base64 PNG or JPEG image of the request to its provider's size profile. Both edits are
// operations of the request's adapter; the stage only fixes their order.
class ImageStage final : public Stage {
 public:
  explicit ImageStage(std::optional<std::string> detail_level = std::nullopt)
      : detail(std::move(detail_level)) {}
  // The stage the configuration asks for; nullptr when its switch is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "image"; }
  // The edit is kept even when the text token count does not fall: images are not text.
  TokenGate bypass_token_gate() const override { return TokenGate::AlwaysKept; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; images that cannot be shrunk stay as they are. `extras` is not touched.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  // The requested detail level, passed on to the adapter unchecked.
  std::optional<std::string> detail;
};

}  // namespace quobrel
