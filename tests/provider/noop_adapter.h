/*
 * Stands in for a real provider adapter in tests: every operation does nothing and every query
 * answers empty, Role::None or nullopt. A test derives from it and overrides only the operations
 * it exercises. The only state is the provider kind, fixed at construction and returned by kind.
 */
#pragma once

#include "provider/adapter.h"

namespace quobrel::testing {

// An adapter whose every operation does nothing; tests derive from it and override what they
// need.
class NoopAdapter : public ProviderAdapter {
 public:
  // When no kind is given, the stub reports OpenAi; explicit prevents a bare Provider from
  // converting into an adapter.
  explicit NoopAdapter(Provider kind = Provider::OpenAi) : kind_(kind) {}

  Provider kind() const override { return kind_; }
  std::vector<std::string> text_pointers(const StageContext&) const override { return {}; }
  Role role_at(const StageContext&, std::string_view) const override { return Role::None; }
  void set_max_output_tokens(StageContext&, std::uint64_t) const override {}
  std::optional<std::uint64_t> get_max_output_tokens(const StageContext&) const override {
    return std::nullopt;
  }
  void add_stop_sequence(StageContext&, std::string_view) const override {}
  void append_system(StageContext&, std::string_view) const override {}
  void force_json_output(StageContext&, std::string_view, json::Value) const override {}
  void add_cache_breakpoints(StageContext&, std::uint64_t) const override {}
  void set_cache_key(StageContext&, std::string_view) const override {}
  std::vector<ToolInfo> list_tools(const StageContext&) const override { return {}; }
  void retain_tools(StageContext&, const std::vector<bool>&) const override {}
  void trim_tool_descriptions(StageContext&, std::uint64_t) const override {}
  // nullopt here means the response yields no text at all, not empty text.
  std::optional<std::string> response_text(const json::Value&) const override {
    return std::nullopt;
  }
  void set_image_detail(StageContext&, std::string_view) const override {}
  void shrink_images(StageContext&) const override {}

 private:
  Provider kind_;
};

}  // namespace quobrel::testing
