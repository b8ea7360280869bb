/*
 * Builds one request body per API shape (OpenAI chat, OpenAI responses, Anthropic, Google), each
 * holding the fixed system text and one user text, so the code-stage tests can run the same text
 * through every adapter. A test loops over code_shapes(), calls body with its text, runs a stage
 * or the pipeline, then reads the result back at text_pointer. occurrences_in_strings then counts
 * a marker across every string of the resulting JSON.
 */
#pragma once

// One user text after a short system text, in each of the four API shapes, for the code stages
// run with the library's own adapters.
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/write.h"
#include "request/provider.h"

namespace quobrel::testing {

// The body lambdas below write "Be brief." as a literal rather than using this constant, so
// changing the text means changing both.
inline constexpr std::string_view CODE_SYSTEM_TEXT = "Be brief.";

// body is a plain function pointer, which the captureless lambdas in code_shapes() convert to.
struct CodeShape {
  const char* name;
  Provider provider;
  std::string (*body)(const std::string& text);
  // Where the user text lies.
  const char* text_pointer;
};

// Serialises the text as a JSON string value, quotes included, so that code with newlines or
// quotes can be spliced into the raw JSON templates below and still parse.
inline std::string quoted_text(const std::string& text) {
  return json::to_compact(json::Value(text));
}

// Both OpenAI shapes use Provider::OpenAi, so one adapter must handle both the chat messages
// layout and the responses input layout.
inline std::vector<CodeShape> code_shapes() {
  return {
      {"openai-chat", Provider::OpenAi,
       [](const std::string& text) {
         // The system message takes index 0, which puts the user text at /messages/1/content.
         return R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
                R"({"role":"user","content":)" +
                quoted_text(text) + "}]}";
       },
       "/messages/1/content"},
      {"openai-responses", Provider::OpenAi,
       [](const std::string& text) {
         // Here the system text sits in the top-level "instructions" field, so the user text is
         // the first input item.
         return R"({"model":"gpt-4o","instructions":"Be brief.","input":[{"role":"user",)"
                R"("content":)" +
                quoted_text(text) + "}]}";
       },
       "/input/0/content"},
      {"anthropic", Provider::Anthropic,
       [](const std::string& text) {
         // Anthropic takes the system text as a top-level field, so the user message is
         // messages[0].
         return R"({"model":"claude-sonnet-4-5","max_tokens":512,"system":"Be brief.",)"
                R"("messages":[{"role":"user","content":)" +
                quoted_text(text) + "}]}";
       },
       "/messages/0/content"},
      {"google", Provider::Google,
       [](const std::string& text) {
         // The user text is nested one level deeper, inside the first part of the first content.
         return R"({"systemInstruction":{"parts":[{"text":"Be brief."}]},"contents":[)"
                R"({"role":"user","parts":[{"text":)" +
                quoted_text(text) + "}]}]}";
       },
       "/contents/0/parts/0/text"},
  };
}

// How often `needle` occurs in the strings of `value`, at any depth.
inline std::size_t occurrences_in_strings(const json::Value& value, std::string_view needle) {
  std::size_t n = 0;
  if (const std::string* s = value.if_string()) {
    // The search resumes at the end of each match, so overlapping occurrences count once: "aaa"
    // holds "aa" once.
    for (std::size_t at = s->find(needle); at != std::string::npos;
         at = s->find(needle, at + needle.size()))
      ++n;
  } else if (const json::Array* a = value.if_array()) {
    for (const json::Value& element : *a)
      n += occurrences_in_strings(element, needle);
  } else if (const json::Object* o = value.if_object()) {
    // Only member values are searched, never keys; numbers, booleans and null add nothing.
    for (const json::Member& member : *o)
      n += occurrences_in_strings(member.second, needle);
  }
  return n;
}

}  // namespace quobrel::testing
