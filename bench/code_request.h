#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "pipeline/pipeline_test_support.h"

namespace quobrel::bench {

// A two-message request for the code stages: the assistant's message holds `text` (its fences),
// the user's asks `question`, so the stages have a query to score the code against.
inline StageContext code_request(const std::string& text, std::string_view question) {
  json::Array messages;
  json::Object a;
  a.set("role", json::Value("assistant"));
  a.set("content", json::Value(text));
  messages.push_back(json::Value(std::move(a)));
  json::Object u;
  u.set("role", json::Value("user"));
  u.set("content", json::Value(std::string(question)));
  messages.push_back(json::Value(std::move(u)));
  json::Object body;
  body.set("messages", json::Value(std::move(messages)));
  StageContext context;
  context.body = json::Value(std::move(body));
  return context;
}

}  // namespace quobrel::bench
