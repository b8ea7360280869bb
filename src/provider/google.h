#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "provider/adapter.h"

namespace quobrel {

// Google generateContent bodies: "contents" entries with "parts", a system instruction, a
// generation config and tools holding "functionDeclarations". Member names may be camelCase or
// snake_case for the system instruction ("systemInstruction" / "system_instruction"), the
// generation config ("generationConfig" / "generation_config") and inline data ("inlineData" /
// "inline_data"). Tools are counted by declaration, not by tool.
class GoogleAdapter final : public ProviderAdapter {
 public:
  constexpr GoogleAdapter() = default;

  Provider kind() const override { return Provider::Google; }
  std::vector<std::string> text_pointers(const StageContext& context) const override;
  Role role_at(const StageContext& context, std::string_view pointer) const override;
  // Writes "maxOutputTokens" into the generation config only when neither config carries a
  // limit in either spelling.
  void set_max_output_tokens(StageContext& context, std::uint64_t count) const override;
  // The first limit, in either config and either spelling, that holds an unsigned count.
  std::optional<std::uint64_t> get_max_output_tokens(const StageContext& context) const override;
  void add_stop_sequence(StageContext& context, std::string_view sequence) const override;
  void append_system(StageContext& context, std::string_view text) const override;
  void force_json_output(StageContext& context, std::string_view name,
                         json::Value schema) const override;
  void add_cache_breakpoints(StageContext&, std::uint64_t) const override {}
  void set_cache_key(StageContext&, std::string_view) const override {}
  std::vector<ToolInfo> list_tools(const StageContext& context) const override;
  void retain_tools(StageContext& context, const std::vector<bool>& keep) const override;
  void trim_tool_descriptions(StageContext& context, std::uint64_t max_chars) const override;
  std::optional<std::string> response_text(const json::Value& response) const override;
  void set_image_detail(StageContext&, std::string_view) const override {}
  void shrink_images(StageContext& context) const override;
};

extern const GoogleAdapter GOOGLE_ADAPTER;

}  // namespace quobrel
