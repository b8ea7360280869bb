#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/dense_config.h"
#include "json/value.h"
#include "pipeline/stage.h"
#include "text/fnv1a.h"

namespace quobrel {

// The "cache" stage: prepares a request for prompt caching. Unless the request already carries
// a "cache_control" member somewhere, it puts the tool declarations into canonical form (keys
// sorted at every depth, tools stably ordered by name) and gives the adapter a cache key derived
// from the cache-relevant prefix; in every case it then asks the adapter for cache breakpoints.
class CacheStage final : public Stage {
 public:
  explicit CacheStage(std::uint64_t max_breakpoints_value = 4)
      : max_breakpoints(max_breakpoints_value) {}
  // The stage the configuration asks for; nullptr when its switch is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "cache"; }
  // Kept even without a token saving: a stable prefix pays off in the provider's cache.
  TokenGate bypass_token_gate() const override { return TokenGate::AlwaysKept; }
  // Touches tools and request-level members only.
  EditScope edit_scope() const override { return EditScope::ToolsOnly; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; `extras` is not touched.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  std::uint64_t max_breakpoints;
};

// Reorders the members of every object inside `value`, at any depth, into ascending byte order
// of their names; arrays keep their element order.
void sort_object_keys(json::Value& value);

// The name a tool is ordered by: its string "name"; when it has no "name" member at all, the
// string "name" of its object "function"; otherwise "".
std::string_view tool_sort_name(const json::Value& tool);

// Whether tool `a` sorts before tool `b`: their sort names in ascending byte order.
bool tool_name_order(const json::Value& a, const json::Value& b);

// The bytes the cache key is computed from: compact JSON pieces of the body, each followed by
// 0x1F: "system" (and then "tools" when present); else "tools"; else each leading system message
// of "messages"; else nothing.
std::string cache_fingerprint(const json::Value& body);

// The cache key of a body: fnv1a64 of its fingerprint as 16 lower-case hexadecimal digits.
std::string cache_key(const json::Value& body);

}  // namespace quobrel
