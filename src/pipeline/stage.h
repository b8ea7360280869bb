#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json/value.h"
#include "pipeline/provider.h"

namespace quobrel {

class ProviderAdapter;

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

// One compression stage: a small record of parameters copied from the configuration.
// The first four operations are constant for a stage object.
class Stage {
 public:
  virtual ~Stage() = default;

  // The stage identifier, e.g. "toolout" or "minify-code"; refers to static storage.
  virtual std::string_view name() const = 0;
  // 0: the edit is kept only when it lowers the input token count (and may be quality-gated);
  // any other value: the edit is kept without the token comparison and never quality-gated.
  virtual std::uint8_t bypass_token_gate() const = 0;
  // 1: the stage changes no message text (tools and request-level members only);
  // 0 and 2: it may rewrite message texts.
  virtual std::uint8_t edit_scope() const = 0;
  virtual bool needs_quality_gate() const = 0;
  // Edits context.body in place. On an error the driver restores its snapshot, so a stage
  // needs no clean-up of its own.
  virtual Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) = 0;
};

// What one stage did. `note` is absent exactly when `applied` is true.
struct StageReport {
  std::string name;
  bool applied = false;
  std::uint64_t tokens_before = 0;
  std::uint64_t tokens_after = 0;
  std::optional<std::string> note;

  friend bool operator==(const StageReport&, const StageReport&) = default;
};

// The result of one pipeline run.
struct PipelineOutput {
  std::string request_json;
  Provider provider = Provider::OpenAi;
  std::optional<std::string> model;
  std::string tokenizer_label;
  bool tokenizer_exact = false;
  std::uint64_t input_tokens_before = 0;
  std::uint64_t input_tokens_after = 0;
  std::uint64_t frozen_input_tokens = 0;
  bool output_shaped = false;
  std::vector<StageReport> stages;
  Extras extras;
};

}  // namespace quobrel
