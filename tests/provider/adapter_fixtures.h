#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/write.h"
#include "pipeline/stage.h"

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

}  // namespace quobrel::testing
