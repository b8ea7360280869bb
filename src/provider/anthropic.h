#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "provider/adapter.h"

namespace quobrel {

// Anthropic Messages bodies: "system" as a string or a list of text blocks, "messages" with
// string or block content, flat "tools", and prompt-cache markers as "cache_control" members.
class AnthropicAdapter final : public ProviderAdapter {
 public:
  constexpr AnthropicAdapter() = default;

  Provider kind() const override { return Provider::Anthropic; }
  std::vector<std::string> text_pointers(const StageContext& context) const override;
  Role role_at(const StageContext& context, std::string_view pointer) const override;
  // Writes "max_tokens" only when the body has no such member.
  void set_max_output_tokens(StageContext& context, std::uint64_t count) const override;
  std::optional<std::uint64_t> get_max_output_tokens(const StageContext& context) const override;
  void add_stop_sequence(StageContext& context, std::string_view sequence) const override;
  void append_system(StageContext& context, std::string_view text) const override;
  // Forces the answer through a tool named `name` whose input schema is `schema`.
  void force_json_output(StageContext& context, std::string_view name,
                         json::Value schema) const override;
  // Marks the last tool, the system prompt and the last message, in that order, with at most
  // `maximum` markers; a body that already holds a marker anywhere is left alone, and a place
  // whose marked text would be empty receives none.
  void add_cache_breakpoints(StageContext& context, std::uint64_t maximum) const override;
  void set_cache_key(StageContext&, std::string_view) const override {}
  std::vector<ToolInfo> list_tools(const StageContext& context) const override;
  void retain_tools(StageContext& context, const std::vector<bool>& keep) const override;
  void trim_tool_descriptions(StageContext& context, std::uint64_t max_chars) const override;
  std::optional<std::string> response_text(const json::Value& response) const override;
  void set_image_detail(StageContext&, std::string_view) const override {}
  void shrink_images(StageContext& context) const override;
};

extern const AnthropicAdapter ANTHROPIC_ADAPTER;

// The description of the tool that force_json_output adds.
inline constexpr std::string_view FORCED_OUTPUT_TOOL_DESCRIPTION =
    "Return the result via this tool.";

}  // namespace quobrel
