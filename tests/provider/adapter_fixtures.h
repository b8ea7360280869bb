#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/write.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"

namespace quobrel::testing {

inline json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << "fixture is not JSON: " << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

inline StageContext context_of(std::string_view body, Provider provider) {
  StageContext context;
  context.body = parse_json(body);
  context.provider = provider;
  return context;
}

// The compact form of a fixture, so expectations can be written with spaces and line breaks
// while member order still counts.
inline std::string normalized(std::string_view text) {
  return json::to_compact(parse_json(text));
}

inline std::string compact(const json::Value& value) {
  return json::to_compact(value);
}

inline std::string compact(const StageContext& context) {
  return json::to_compact(context.body);
}

// One editing case: the body before, and after (nullptr: unchanged).
struct EditCase {
  const char* body;
  const char* after;
};

// Runs `op` on each case's body as a request of `provider` and checks the result.
template <class Op>
void expect_edits(Provider provider, std::span<const EditCase> cases, Op op) {
  for (const EditCase& c : cases) {
    StageContext context = context_of(c.body, provider);
    op(context);
    EXPECT_EQ(compact(context), normalized(c.after ? c.after : c.body)) << c.body;
  }
}

// One output-limit case: the body, the limit read from it, and the body after setting 512
// (nullptr: unchanged).
struct LimitCase {
  const char* body;
  std::optional<std::uint64_t> limit;
  const char* after_set;
};

inline void expect_output_limits(const ProviderAdapter& adapter, std::span<const LimitCase> cases) {
  for (const LimitCase& c : cases) {
    StageContext context = context_of(c.body, adapter.kind());
    EXPECT_EQ(adapter.get_max_output_tokens(context), c.limit) << c.body;
    adapter.set_max_output_tokens(context, 512);
    EXPECT_EQ(compact(context), normalized(c.after_set ? c.after_set : c.body)) << c.body;
  }
}

// Every operation of `adapter` on a body that is no object leaves it alone and reports nothing.
// `listed` is an array holding what an object body of that provider would; `pointer` a text
// pointer such a body could have.
inline void expect_non_object_bodies_untouched(const ProviderAdapter& adapter, const char* listed,
                                               std::string_view pointer) {
  for (const char* body : {"[]", "null", "\"text\"", listed, "5"}) {
    StageContext context = context_of(body, adapter.kind());
    EXPECT_TRUE(adapter.text_pointers(context).empty());
    EXPECT_EQ(adapter.role_at(context, pointer), Role::None);
    EXPECT_EQ(adapter.get_max_output_tokens(context), std::nullopt);
    EXPECT_TRUE(adapter.list_tools(context).empty());
    adapter.set_max_output_tokens(context, 5);
    adapter.add_stop_sequence(context, "x");
    adapter.append_system(context, "x");
    adapter.force_json_output(context, "n", json::Value(json::Object{}));
    adapter.add_cache_breakpoints(context, 4);
    adapter.set_cache_key(context, "k");
    adapter.retain_tools(context, {false});
    adapter.trim_tool_descriptions(context, 1);
    adapter.set_image_detail(context, "low");
    adapter.shrink_images(context);
    EXPECT_EQ(compact(context), normalized(body)) << body;
  }
}

}  // namespace quobrel::testing
