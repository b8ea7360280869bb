/*
 * Helpers over a parsed request body: lower-cased word lists, the message index inside a JSON
 * pointer, whether a pointer lies in a tool result, a deep search for "cache_control", the
 * messages member, system roles, and error construction. The functions share no state and can be
 * called in any order. The pointer test builds the path of the enclosing block as a string and
 * reads it with json::pointer_get rather than walking the body itself.
 */
#include "request/request_text.h"

#include <limits>
#include <utility>

#include "json/pointer.h"
#include "text/unicode.h"

namespace quobrel {

std::vector<std::string> lower_words(std::string_view text) {
  std::vector<std::string> out;
  // to_lower maps ASCII words directly.
  text::for_each_word(text, [&](std::string_view word) { out.push_back(text::to_lower(word)); });
  return out;
}

std::optional<std::uint64_t> message_index_of_pointer(std::string_view pointer) {
  // The prefixes cannot overlap, so at most one matches.
  static constexpr std::string_view PREFIXES[] = {"/messages/", "/input/", "/contents/"};
  std::string_view rest;
  bool matched = false;
  for (std::string_view prefix : PREFIXES) {
    if (pointer.starts_with(prefix)) {
      rest = pointer.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;

  // The segment runs to the next "/" or to the end: "/messages/12/content" gives "12", and
  // "/messages/" gives an empty segment and none.
  std::string_view segment = rest.substr(0, rest.find('/'));
  // Parsed by hand: library number parsers differ on a leading '+', signs and white space.
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  // Testing emptiness after the '+' strip makes a lone "+" fail.
  if (segment.empty()) return std::nullopt;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char ch : segment) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // value * 10 + digit fits exactly when value <= (MAX - digit) / 10: "18446744073709551615"
    // parses, "18446744073709551616" gives none.
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// The first three '/'-separated segments of `rest`; false when it has fewer.
bool three_segments(std::string_view rest, std::string_view (&out)[3]) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t slash = rest.find('/');
    out[i] = rest.substr(0, slash);
    // The third pass stops before demanding a slash, so "0/content/2" with nothing after still
    // succeeds.
    if (i == 2) break;
    // Fewer than three segments, e.g. "0/content", fail.
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

bool is_tool_result_pointer(const json::Value& body, std::string_view pointer) {
  constexpr std::string_view MESSAGES = "/messages/";
  constexpr std::string_view CONTENTS = "/contents/";
  std::string_view pieces[3];
  if (pointer.starts_with(MESSAGES)) {
    if (!three_segments(pointer.substr(MESSAGES.size()), pieces) || pieces[1] != "content")
      return false;
    std::string block(pointer.substr(0, MESSAGES.size()));
    block.append(pieces[0]).append("/content/").append(pieces[2]).append("/type");
    const json::Value* type = json::pointer_get(body, block);
    // A missing or non-string "type" gives false.
    return type != nullptr && type->is_string() && type->as_string() == "tool_result";
  }
  if (pointer.starts_with(CONTENTS)) {
    if (!three_segments(pointer.substr(CONTENTS.size()), pieces) || pieces[1] != "parts")
      return false;
    std::string part(pointer.substr(0, CONTENTS.size()));
    part.append(pieces[0]).append("/parts/").append(pieces[2]).append("/functionResponse");
    // Only the presence of "functionResponse" in that part is tested, whatever its value.
    return json::pointer_get(body, part) != nullptr;
  }
  return false;
}

bool contains_cache_control(const json::Value& value) {
  // An explicit stack: request bodies come from callers and may nest deeply.
  std::vector<const json::Value*> pending{&value};
  // The visiting order is irrelevant because any hit returns true at once.
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    if (const json::Object* obj = v->if_object()) {
      // The member name is tested before descending, so a match at the top returns without
      // scanning any children.
      if (obj->contains("cache_control")) return true;
      for (const auto& member : *obj)
        pending.push_back(&member.second);
    } else if (const json::Array* arr = v->if_array()) {
      for (const json::Value& element : *arr)
        pending.push_back(&element);
    }
  }
  return false;
}

const json::Value* get_messages(const json::Value& body) {
  return body.get("messages");
}
json::Value* get_messages(json::Value& body) {
  return body.get("messages");
}

bool has_system_message(std::span<const json::Value> elements) {
  for (const json::Value& element : elements) {
    const json::Value* role = element.get("role");
    if (role == nullptr) continue;
    const std::string* text = role->if_string();
    // A role that is not a string, such as a number, never matches.
    if (text != nullptr && *text == "system") return true;
  }
  return false;
}

Error json_error_with_context(std::string_view message, Error cause) {
  return std::move(cause).context(std::string(message));
}

Error provider_detection_error() {
  return Error(
      "could not auto-detect provider from request shape; pass --provider openai|anthropic");
}

Error message_error(std::string text) {
  return Error(std::move(text));
}

}  // namespace quobrel
