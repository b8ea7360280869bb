/*
 * Rewrites OpenAI request bodies in two shapes, Chat Completions and Responses, and reads text
 * back out of OpenAI responses. Each operation tests the shape of the body it is given with
 * is_responses_shape, then walks "messages" or "input", "instructions" and "tools" for that shape.
 * Text pointers are built as JSON pointer strings such as "/input/2/content/0/text", and role_at
 * maps such a pointer back to its item. Image detail and image shrinking share
 * for_each_content_part, which visits every part of every content list, plus Responses tool
 * outputs.
 */
#include "provider/openai.h"

#include <utility>

#include "json/pointer.h"
#include "json/write.h"
#include "media/image.h"
#include "provider/adapter_support.h"
#include "provider/json_access.h"
#include "request/request_text.h"

namespace quobrel {

using provider::array_member;
using provider::entry_at;
using provider::has_type;
using provider::indexed;
using provider::string_member;

// The one shared instance, built at compile time through the constexpr default constructor.
constinit const OpenAiAdapter OPENAI_ADAPTER;

namespace {

// Order matters for reading: get_max_output_tokens takes "max_tokens" before
// "max_completion_tokens", while set_max_output_tokens treats either one as an existing limit.
constexpr std::string_view kChatLimitKeys[] = {"max_tokens", "max_completion_tokens"};
constexpr std::string_view kResponsesLimitKey = "max_output_tokens";
constexpr std::string_view kDataScheme = "data:";

// Only these three part types count as text, so image, file and other parts never yield a pointer
// even when they carry a "text" member.
bool is_text_part_type(const json::Value& part) {
  const std::string* type = string_member(part, "type");
  return type != nullptr && (*type == "text" || *type == "input_text" || *type == "output_text");
}

// The "text" pointers of the text parts of a content or output array under `prefix`.
void text_part_pointers(const json::Array& parts, std::string_view prefix,
                        std::vector<std::string>& out) {
  // With prefix "/input/2/content", a text part at index 1 yields "/input/2/content/1/text"; a
  // part whose "text" is not a string is passed over.
  for (std::size_t j = 0; j < parts.size(); ++j) {
    const json::Value& part = parts[j];
    if (is_text_part_type(part) && string_member(part, "text") != nullptr)
      out.push_back(indexed(prefix, j) + "/text");
  }
}

// A string "instructions" comes first, then either the whole "input" string or the walk over its
// items.
void responses_text_pointers(const json::Object& body, std::vector<std::string>& out) {
  if (const json::Value* instructions = body.find("instructions");
      instructions != nullptr && instructions->is_string())
    out.emplace_back("/instructions");

  const json::Value* input = body.find("input");
  if (input == nullptr) return;
  if (input->is_string()) {
    out.emplace_back("/input");
    return;
  }
  const json::Array* items = input->if_array();
  if (items == nullptr) return;
  // Items that are not objects yield nothing; a function call yields only its string "arguments",
  // such as "/input/3/arguments".
  for (std::size_t i = 0; i < items->size(); ++i) {
    const json::Value& item = (*items)[i];
    if (!item.is_object()) continue;
    const std::string base = indexed("/input", i);
    if (has_type(item, "function_call")) {
      if (string_member(item, "arguments") != nullptr) out.push_back(base + "/arguments");
      continue;
    }
    if (has_type(item, "function_call_output")) {
      const json::Value* output = item.get("output");
      if (output == nullptr) continue;
      if (output->is_string()) {
        out.push_back(base + "/output");
      } else if (const json::Array* parts = output->if_array()) {
        // Only the text of text parts: the other strings of an output list are type names,
        // image data URLs and file data, which no stage may rewrite.
        text_part_pointers(*parts, base + "/output", out);
      }
      continue;
    }
    // Any other object item is treated as a message: a string content is one pointer, an array
    // content gives one per text part.
    const json::Value* content = item.get("content");
    if (content == nullptr) continue;
    if (content->is_string()) {
      out.push_back(base + "/content");
    } else if (const json::Array* parts = content->if_array()) {
      text_part_pointers(*parts, base + "/content", out);
    }
  }
}

// Every content list of the body's items, and (Responses) the output lists of tool outputs,
// since those may carry images too.
template <class Fn>
void for_each_content_part(json::Value& body, Fn&& fn) {
  // The shape is tested once, before the walk, so the same rule picks the list here and in
  // text_pointers.
  const bool responses = OpenAiAdapter::is_responses_shape(body);
  json::Array* items = array_member(body, responses ? "input" : "messages");
  if (items == nullptr) return;
  for (json::Value& item : *items) {
    json::Array* parts = array_member(item, "content");
    // The "output" list is used only when the item has no "content" array.
    if (parts == nullptr && responses && has_type(item, "function_call_output"))
      parts = array_member(item, "output");
    if (parts == nullptr) continue;
    for (json::Value& part : *parts)
      fn(part);
  }
}

// Builds {"type": "text", "text": ...}, appended to a Chat system message whose content is already
// a part list.
json::Value text_part(std::string_view text) {
  json::Object part;
  part.reserve(2);
  part.set("type", json::Value("text"));
  part.set("text", json::Value(text));
  return json::Value(std::move(part));
}

}  // namespace

bool OpenAiAdapter::is_responses_shape(const json::Value& body) {
  const json::Object* obj = body.if_object();
  // A body carrying both "input" and "messages" counts as Chat, as does a body that is not an
  // object.
  return obj != nullptr && obj->contains("input") && !obj->contains("messages");
}

std::vector<std::string> OpenAiAdapter::text_pointers(const StageContext& context) const {
  std::vector<std::string> out;
  const json::Value& body = context.body;
  if (is_responses_shape(body)) {
    // is_responses_shape has already shown the body to be an object, so as_object holds here.
    responses_text_pointers(body.as_object(), out);
  } else if (const json::Value* messages = body.get("messages")) {
    message_text_pointers(*messages, out);
  }
  return out;
}

Role OpenAiAdapter::role_at(const StageContext& context, std::string_view pointer) const {
  // A pointer from which no index can be read has no role.
  const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
  if (!index) return Role::None;
  const json::Value& body = context.body;
  if (!is_responses_shape(body)) {
    // entry_at also finds an item in an object keyed by the decimal index; a Chat message without
    // a string "role" gives Role::None.
    const json::Value* message = entry_at(body, "messages", *index);
    const std::string* role = message ? string_member(*message, "role") : nullptr;
    return role ? parse_role(*role) : Role::None;
  }
  const json::Value* item = entry_at(body, "input", *index);
  if (item == nullptr) return Role::None;
  // Responses items default to User: a non-object item, and an object item with no string "role".
  if (!item->is_object()) return Role::User;
  if (has_type(*item, "function_call") || has_type(*item, "function_call_output"))
    return Role::Tool;
  const std::string* role = string_member(*item, "role");
  return role ? parse_role(*role) : Role::User;
}

void OpenAiAdapter::set_max_output_tokens(StageContext& context, std::uint64_t count) const {
  json::Object* body = context.body.if_object();
  if (body == nullptr) return;
  // A limit the caller wrote, whatever its value, is theirs: writing a second member beside it
  // or replacing it would change what they asked for.
  if (is_responses_shape(context.body)) {
    // Responses: a present "max_output_tokens" of any value blocks the write.
    if (!body->contains(kResponsesLimitKey))
      body->set(std::string(kResponsesLimitKey), unsigned_count_value(count));
    return;
  }
  // Chat: either limit key, even holding something other than a count, blocks the write.
  for (std::string_view key : kChatLimitKeys)
    if (body->contains(key)) return;
  body->set("max_completion_tokens", unsigned_count_value(count));
}

std::optional<std::uint64_t> OpenAiAdapter::get_max_output_tokens(
    const StageContext& context) const {
  const json::Value& body = context.body;
  if (is_responses_shape(body)) {
    const json::Value* limit = body.get(kResponsesLimitKey);
    return limit ? read_unsigned_count(*limit) : std::nullopt;
  }
  // A member holding no unsigned count is passed over, so {"max_tokens": "x",
  // "max_completion_tokens": 50} answers 50.
  for (std::string_view key : kChatLimitKeys) {
    if (const json::Value* limit = body.get(key)) {
      if (std::optional<std::uint64_t> count = read_unsigned_count(*limit)) return count;
    }
  }
  return std::nullopt;
}

void OpenAiAdapter::add_stop_sequence(StageContext& context, std::string_view sequence) const {
  // Responses bodies take no stop sequences; the call leaves them untouched.
  if (is_responses_shape(context.body)) return;
  add_string_to_list(context.body, "stop", sequence);
}

void OpenAiAdapter::append_system(StageContext& context, std::string_view text) const {
  json::Value& body = context.body;
  if (is_responses_shape(body)) {
    json::Object& obj = body.as_object();
    json::Value* instructions = obj.find("instructions");
    std::string* current = instructions ? instructions->if_string() : nullptr;
    // A non-empty string is extended after a line feed, so "Be brief" plus "Use JSON" gives "Be
    // brief\nUse JSON"; a missing, empty or non-string value is replaced.
    if (current != nullptr && !current->empty()) {
      current->reserve(current->size() + 1 + text.size());
      *current += '\n';
      *current += text;
    } else {
      obj.set("instructions", json::Value(text));
    }
    return;
  }

  json::Array* messages = array_member(body, "messages");
  if (messages == nullptr) return;
  // Only the first message is checked; a system message anywhere else does not count, and a new
  // one is inserted in front.
  if (!messages->empty() && provider::member_is(messages->front(), "role", "system")) {
    json::Value& first = messages->front();
    json::Value* content = first.get("content");
    if (content != nullptr) {
      if (std::string* s = content->if_string()) {
        s->reserve(s->size() + 1 + text.size());
        *s += '\n';
        *s += text;
        return;
      }
      if (json::Array* parts = content->if_array()) {
        parts->push_back(text_part(text));
        return;
      }
    }
    // Content that is missing, or neither a string nor an array, is replaced by the text alone;
    // member_is has already shown the message to be an object.
    first.as_object().set("content", json::Value(text));
    return;
  }
  json::Object system;
  system.reserve(2);
  system.set("role", json::Value("system"));
  system.set("content", json::Value(text));
  // Inserting at the front moves every existing message up by one, so pointers built before this
  // call name the wrong messages afterwards.
  messages->insert(messages->begin(), json::Value(std::move(system)));
}

void OpenAiAdapter::force_json_output(StageContext& context, std::string_view name,
                                      json::Value schema) const {
  json::Object* body = context.body.if_object();
  if (body == nullptr) return;
  // Responses takes a flat format under "text.format"; Chat nests the name, schema and strict flag
  // inside "response_format.json_schema".
  if (is_responses_shape(context.body)) {
    json::Object format;
    format.reserve(4);
    format.set("type", json::Value("json_schema"));
    format.set("name", json::Value(name));
    format.set("schema", std::move(schema));
    format.set("strict", json::Value(true));
    // "text" also carries settings such as "verbosity"; only its format is ours to replace.
    if (json::Object* text = body->find("text") ? body->find("text")->if_object() : nullptr) {
      text->set("format", json::Value(std::move(format)));
      return;
    }
    // Reached when "text" is missing or is not an object; either way it becomes an object holding
    // only the format.
    body->set("text", provider::one_member_object("format", json::Value(std::move(format))));
    return;
  }
  json::Object spec;
  spec.reserve(3);
  spec.set("name", json::Value(name));
  spec.set("schema", std::move(schema));
  spec.set("strict", json::Value(true));
  json::Object format;
  format.reserve(2);
  format.set("type", json::Value("json_schema"));
  format.set("json_schema", json::Value(std::move(spec)));
  // Chat replaces any "response_format" already present.
  body->set("response_format", json::Value(std::move(format)));
}

void OpenAiAdapter::set_cache_key(StageContext& context, std::string_view key) const {
  json::Object* body = context.body.if_object();
  // A cache key already in the body is kept as the caller wrote it.
  if (body == nullptr || body->contains("prompt_cache_key")) return;
  body->set("prompt_cache_key", json::Value(key));
}

std::vector<ToolInfo> OpenAiAdapter::list_tools(const StageContext& context) const {
  std::vector<ToolInfo> out;
  const json::Array* tools = array_member(context.body, "tools");
  if (tools == nullptr) return out;
  out.reserve(tools->size());
  for (const json::Value& tool : *tools) {
    // Chat tools wrap the declaration in "function"; Responses tools are flat, so a tool without
    // "function" is read as it stands.
    const json::Value* function = tool.get("function");
    out.push_back(tool_info_of(function ? *function : tool));
  }
  return out;
}

void OpenAiAdapter::retain_tools(StageContext& context, const std::vector<bool>& keep) const {
  retain_tools_by_mask(context.body, keep);
}

void OpenAiAdapter::trim_tool_descriptions(StageContext& context, std::uint64_t max_chars) const {
  json::Array* tools = array_member(context.body, "tools");
  if (tools == nullptr) return;
  for (json::Value& tool : *tools) {
    if (!tool.is_object()) continue;
    json::Value* function = tool.get("function");
    // Only an object "function" is trimmed; otherwise the tool object itself is.
    trim_tool_description(function != nullptr && function->is_object() ? *function : tool,
                          max_chars);
  }
}

std::optional<std::string> OpenAiAdapter::response_text(const json::Value& response) const {
  // Chat first: a string content of the first choice wins, while a null content, as when the model
  // calls a tool, falls through.
  if (const json::Value* content = json::pointer_get(response, "/choices/0/message/content");
      content != nullptr && content->is_string())
    return content->as_string();
  // Only the first tool call of the first choice is returned, serialized compactly as its whole
  // "function" object.
  if (const json::Value* call =
          json::pointer_get(response, "/choices/0/message/tool_calls/0/function"))
    return json::to_compact(*call);

  // Responses: the "output_text" parts of every "message" item are joined with no separator
  // between them.
  const json::Array* output = array_member(response, "output");
  if (output == nullptr) return std::nullopt;
  std::string text;
  for (const json::Value& item : *output) {
    if (!has_type(item, "message")) continue;
    const json::Array* parts = array_member(item, "content");
    if (parts == nullptr) continue;
    for (const json::Value& part : *parts) {
      if (!has_type(part, "output_text")) continue;
      if (const std::string* s = string_member(part, "text")) text += *s;
    }
  }
  // Only when no text was found is the first "function_call" item returned, serialized whole.
  if (!text.empty()) return text;
  for (const json::Value& item : *output)
    if (has_type(item, "function_call")) return json::to_compact(item);
  return std::nullopt;
}

void OpenAiAdapter::set_block_image_detail(json::Value& part, std::string_view detail) {
  // has_type has already shown the part to be an object, so the detail is set on it directly.
  if (has_type(part, "input_image")) {
    part.as_object().set("detail", json::Value(detail));
    return;
  }
  if (has_type(part, "image_url")) {
    // An "image_url" part whose "image_url" is a string, not an object, gets no detail.
    if (json::Object* image = part.get("image_url") ? part.get("image_url")->if_object() : nullptr)
      image->set("detail", json::Value(detail));
  }
}

void OpenAiAdapter::set_image_detail(StageContext& context, std::string_view detail) const {
  for_each_content_part(context.body,
                        [detail](json::Value& part) { set_block_image_detail(part, detail); });
}

void OpenAiAdapter::shrink_image_part(json::Value& part) {
  auto shrink_url = [](std::string& url) {
    // Only data URLs are shrunk; remote image links stay as they are.
    if (!url.starts_with(kDataScheme)) return;
    if (std::optional<std::string> smaller = shrink_data_url(url)) url = std::move(*smaller);
  };
  // Chat's "image_url" object, whatever the part's type says.
  if (json::Value* url = json::pointer_get(part, "/image_url/url"))
    if (std::string* text = url->if_string()) shrink_url(*text);
  // A Responses "input_image" keeps its URL as a plain string member, not inside an object.
  if (has_type(part, "input_image"))
    if (std::string* text = string_member(part, "image_url")) shrink_url(*text);
}

std::optional<std::string> OpenAiAdapter::shrink_data_url(std::string_view url) {
  // "data:image/png;base64,AAAA" splits at its first comma into the header "data:image/png;base64"
  // and the payload "AAAA".
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = url.substr(0, comma);
  // The header only has to contain "base64" somewhere; a header without it is left, since its
  // payload is not base64.
  if (header.find("base64") == std::string_view::npos) return std::nullopt;
  std::optional<std::string> payload =
      media::shrink_image(url.substr(comma + 1), media::OPENAI_IMAGE_LIMITS);
  // No smaller image means the URL is left as it is.
  if (!payload) return std::nullopt;
  std::string out;
  out.reserve(comma + 1 + payload->size());
  out += header;
  out += ',';
  out += *payload;
  return out;
}

void OpenAiAdapter::shrink_images(StageContext& context) const {
  for_each_content_part(context.body, [](json::Value& part) { shrink_image_part(part); });
}

}  // namespace quobrel
