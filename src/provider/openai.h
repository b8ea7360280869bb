#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "provider/adapter.h"

namespace quobrel {

// OpenAI request bodies in both shapes: Chat Completions ("messages", tools wrapped in
// "function") and Responses ("input" and "instructions", flat tools). A body is of the Responses
// shape when it is an object with a member "input" and none named "messages"; every operation
// makes that test afresh on the body it is given.
class OpenAiAdapter final : public ProviderAdapter {
 public:
  constexpr OpenAiAdapter() = default;

  Provider kind() const override { return Provider::OpenAi; }
  std::vector<std::string> text_pointers(const StageContext& context) const override;
  Role role_at(const StageContext& context, std::string_view pointer) const override;
  // Writes a limit only into a body that carries none: "max_completion_tokens" for Chat,
  // "max_output_tokens" for Responses.
  void set_max_output_tokens(StageContext& context, std::uint64_t count) const override;
  // The first limit member of the shape ("max_tokens", then "max_completion_tokens"; or
  // "max_output_tokens") that holds an unsigned count.
  std::optional<std::uint64_t> get_max_output_tokens(const StageContext& context) const override;
  void add_stop_sequence(StageContext& context, std::string_view sequence) const override;
  void append_system(StageContext& context, std::string_view text) const override;
  void force_json_output(StageContext& context, std::string_view name,
                         json::Value schema) const override;
  void add_cache_breakpoints(StageContext&, std::uint64_t) const override {}
  void set_cache_key(StageContext& context, std::string_view key) const override;
  std::vector<ToolInfo> list_tools(const StageContext& context) const override;
  void retain_tools(StageContext& context, const std::vector<bool>& keep) const override;
  void trim_tool_descriptions(StageContext& context, std::uint64_t max_chars) const override;
  std::optional<std::string> response_text(const json::Value& response) const override;
  void set_image_detail(StageContext& context, std::string_view detail) const override;
  void shrink_images(StageContext& context) const override;

  // Whether the body is of the Responses shape.
  static bool is_responses_shape(const json::Value& body);
  // Sets the detail of one content part: an "input_image" part's own "detail", or the "detail"
  // of an "image_url" part's "image_url" object. Other parts are left.
  static void set_block_image_detail(json::Value& part, std::string_view detail);
  // Shrinks the base64 data URLs of one content part ("/image_url/url", and the "image_url"
  // string of an "input_image" part).
  static void shrink_image_part(json::Value& part);
  // The data URL with its base64 payload shrunk, header unchanged; absent when the URL has no
  // comma, its header does not say "base64", or the image stays as it is.
  static std::optional<std::string> shrink_data_url(std::string_view url);
};

extern const OpenAiAdapter OPENAI_ADAPTER;

}  // namespace quobrel
