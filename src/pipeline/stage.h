#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "request/stage_context.h"

namespace quobrel {

class ProviderAdapter;

// Whether a stage's edit must pay for itself in tokens. Applies: the edit is kept only when it
// lowers the input token count (and may be quality-gated). The other two keep the edit without
// the token comparison and never quality-gate it; the driver treats them alike (Bypassed: the
// output-shaping stage, AlwaysKept: image and cache). The values are the interface's codes.
enum class TokenGate : std::uint8_t { Applies = 0, Bypassed = 1, AlwaysKept = 2 };

// Which parts of the request a stage may edit. ToolsOnly: no message text (tools and
// request-level members only), so the driver neither recounts message texts nor quality-gates
// it; Messages and Content: it may rewrite message texts (the driver treats the two alike).
enum class EditScope : std::uint8_t { Messages = 0, ToolsOnly = 1, Content = 2 };

// One compression stage: a small record of parameters copied from the configuration.
// The first four operations are constant for a stage object.
class Stage {
 public:
  virtual ~Stage() = default;

  // The stage identifier, e.g. "toolout" or "minify-code"; refers to static storage.
  virtual std::string_view name() const = 0;
  virtual TokenGate bypass_token_gate() const = 0;
  virtual EditScope edit_scope() const = 0;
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

// Stages in pipeline order.
using StageList = std::vector<std::unique_ptr<Stage>>;

}  // namespace quobrel
