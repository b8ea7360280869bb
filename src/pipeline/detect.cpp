/*
 * Guesses which provider's API shape a request body follows by checking its top-level member names
 * against fixed marker lists, returning the first rule that matches. Only the presence of a key is
 * tested, never its value, so a member set to null still counts. The order matters because some
 * keys could match more than one shape.
 */
#include "pipeline/detect.h"

#include <span>
#include <string_view>

#include "request/request_text.h"

namespace quobrel {

std::optional<Provider> detect_provider(const json::Value& body) {
  const json::Object* object = body.if_object();
  if (object == nullptr) return std::nullopt;
  auto has = [object](std::string_view key) { return object->contains(key); };

  // Tried in this order; the first marker found decides.
  static constexpr std::string_view GOOGLE_KEYS[] = {"contents", "systemInstruction",
                                                     "system_instruction", "generationConfig",
                                                     "generation_config"};
  static constexpr std::string_view ANTHROPIC_KEYS[] = {"system", "stop_sequences",
                                                        "anthropic_version"};
  for (std::string_view key : GOOGLE_KEYS)
    if (has(key)) return Provider::Google;
  for (std::string_view key : ANTHROPIC_KEYS)
    if (has(key)) return Provider::Anthropic;
  // "input" alone does not decide, so it must appear with instructions or max_output_tokens to
  // mark OpenAI.
  if (has("input") && (has("instructions") || has("max_output_tokens"))) return Provider::OpenAi;
  if (has("max_completion_tokens") || has("response_format")) return Provider::OpenAi;
  // As a last resort, a messages array decides only when it holds a system-role entry; a top-level
  // "system" member was already taken as Anthropic above.
  if (const json::Value* messages = get_messages(body)) {
    if (const json::Array* list = messages->if_array();
        list != nullptr && has_system_message(std::span<const json::Value>(*list)))
      return Provider::OpenAi;
  }
  return std::nullopt;
}

}  // namespace quobrel
