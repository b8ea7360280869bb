#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "pipeline/pipeline_test_support.h"
#include "request/provider.h"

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

// An OpenAI Chat body: a short question, then the tool output.
inline StageContext tool_output_request(const std::string& tool_output) {
  json::Array messages;
  json::Object question;
  question.set("role", json::Value("user"));
  question.set("content", json::Value("Why does the handler fail?"));
  messages.emplace_back(std::move(question));
  json::Object tool;
  tool.set("role", json::Value("tool"));
  tool.set("content", json::Value(tool_output));
  messages.emplace_back(std::move(tool));
  json::Object root;
  root.set("model", json::Value("gpt-4o"));
  root.set("messages", json::Value(std::move(messages)));
  StageContext context;
  context.body = json::Value(std::move(root));
  context.provider = Provider::OpenAi;
  return context;
}

}  // namespace quobrel::bench
