#pragma once

// The interface every provider adapter implements, and the table of the library's adapters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "request/provider.h"
#include "request/role.h"
#include "request/stage_context.h"

namespace quobrel {

// One declared tool as list_tools reports it; a missing or non-string member gives "".
struct ToolInfo {
  std::string name;
  std::string description;

  friend bool operator==(const ToolInfo&, const ToolInfo&) = default;
};

// Reads and edits a request body of one API shape. Implementations hold no state, never fail,
// and quietly skip bodies and members of unexpected shape (an editing operation then changes
// nothing there, a reading one contributes nothing). Operations that do not apply to a provider
// return at once.
class ProviderAdapter {
 public:
  virtual ~ProviderAdapter() = default;

  virtual Provider kind() const = 0;
  // JSON pointers of every compressible string, built afresh from the current body: system or
  // instruction texts first, then each entry in index order with its parts in index order and
  // its tool-call arguments last.
  virtual std::vector<std::string> text_pointers(const StageContext& context) const = 0;
  // The role of the entry a pointer lies in; Role::None when it lies in none or has no readable
  // role.
  virtual Role role_at(const StageContext& context, std::string_view pointer) const = 0;
  virtual void set_max_output_tokens(StageContext& context, std::uint64_t count) const = 0;
  virtual std::optional<std::uint64_t> get_max_output_tokens(const StageContext& context) const = 0;
  virtual void add_stop_sequence(StageContext& context, std::string_view sequence) const = 0;
  virtual void append_system(StageContext& context, std::string_view text) const = 0;
  virtual void force_json_output(StageContext& context, std::string_view name,
                                 json::Value schema) const = 0;
  virtual void add_cache_breakpoints(StageContext& context, std::uint64_t maximum) const = 0;
  virtual void set_cache_key(StageContext& context, std::string_view key) const = 0;
  // Declared tools in declaration order.
  virtual std::vector<ToolInfo> list_tools(const StageContext& context) const = 0;
  // keep[i] refers to the i-th entry of list_tools on the same body.
  virtual void retain_tools(StageContext& context, const std::vector<bool>& keep) const = 0;
  virtual void trim_tool_descriptions(StageContext& context, std::uint64_t max_chars) const = 0;
  virtual std::optional<std::string> response_text(const json::Value& response) const = 0;
  virtual void set_image_detail(StageContext& context, std::string_view detail) const = 0;
  virtual void shrink_images(StageContext& context) const = 0;
};

// The adapters indexed by provider id (OpenAi, Anthropic, Google); adapter_for also checks the
// index.
extern const std::array<const ProviderAdapter*, PROVIDER_COUNT> PROVIDER_ADAPTERS;

// The adapter of a provider, or nullptr when the library carries none for it.
const ProviderAdapter* adapter_for(Provider provider);

}  // namespace quobrel
