/*
 * The provider adapter for Anthropic Messages bodies, which reads and edits context.body in place.
 * Text pointers cover the system prompt and, through the shared message walker, message contents.
 * role_at maps a pointer back to its message's role member. The editing methods return when the
 * body is not an object and keep a limit or marker the caller already wrote. Cache markers go
 * through helpers that refuse blank text blocks, and image shrinking rewrites base64 data in
 * message blocks and in tool result blocks.
 */
#include "provider/anthropic.h"

#include <string_view>
#include <utility>

#include "json/pointer.h"
#include "media/image.h"
#include "provider/adapter_support.h"
#include "provider/json_access.h"
#include "request/request_text.h"
#include "text/unicode.h"

namespace quobrel {

using provider::array_member;
using provider::entry_at;
using provider::has_type;
using provider::indexed;
using provider::string_member;

// constinit guarantees constant initialization, so other static objects can use this instance
// whatever their initialization order.
constinit const AnthropicAdapter ANTHROPIC_ADAPTER;

namespace {

json::Value ephemeral_marker() {
  return provider::one_member_object("type", json::Value("ephemeral"));
}

// [{"type": "text", "text": text, "cache_control": {"type": "ephemeral"}}]
json::Value marked_text_blocks(std::string text) {
  json::Object block;
  block.reserve(3);
  block.set("type", json::Value("text"));
  block.set("text", json::Value(std::move(text)));
  block.set("cache_control", ephemeral_marker());
  json::Array blocks;
  blocks.push_back(json::Value(std::move(block)));
  return json::Value(std::move(blocks));
}

// The provider refuses text blocks that hold no visible text once they carry a cache marker, so
// a blank text (empty, or White_Space only) is no place for one: neither a text block holding
// such a text nor such a string that would become one.
bool is_blank(std::string_view text) {
  // Blank means nothing is left once leading White_Space is removed: " \n" and "" are blank, " a"
  // is not.
  return text::trim_start(text).empty();
}

bool is_blank_text_block(const json::Value& block) {
  const std::string* text = string_member(block, "text");
  return has_type(block, "text") && text != nullptr && is_blank(*text);
}

// Marks the last element of a list when it is an object that can carry a marker.
bool mark_last_block(json::Array& blocks) {
  // Refuses an empty list, a last element that is not an object, and a blank text block. Any other
  // object, such as a tool declaration or an image block, gets the marker.
  if (blocks.empty() || !blocks.back().is_object() || is_blank_text_block(blocks.back()))
    return false;
  blocks.back().as_object().set("cache_control", ephemeral_marker());
  return true;
}

// A content member (the system prompt or a message's content): a string that is not blank
// becomes one marked text block; a list gets its last block marked.
bool mark_content(json::Value& content) {
  if (std::string* text = content.if_string()) {
    if (is_blank(*text)) return false;
    // The member changes type from string to a one-block array, which is the only shape that can
    // carry a marker.
    content = marked_text_blocks(std::move(*text));
    return true;
  }
  if (json::Array* blocks = content.if_array()) return mark_last_block(*blocks);
  return false;
}

void shrink_image_block(json::Value& block) {
  // Only images whose source type is base64 are touched. When shrink_image returns nothing, the
  // data stays exactly as it was sent.
  if (!has_type(block, "image")) return;
  json::Value* source = block.get("source");
  if (source == nullptr || !provider::member_is(*source, "type", "base64")) return;
  std::string* data = string_member(*source, "data");
  if (data == nullptr) return;
  // The image keeps its format, so "media_type" stays as it is.
  if (std::optional<std::string> smaller =
          media::shrink_image(*data, media::ANTHROPIC_IMAGE_LIMITS))
    *data = std::move(*smaller);
}

}  // namespace

std::vector<std::string> AnthropicAdapter::text_pointers(const StageContext& context) const {
  std::vector<std::string> out;
  const json::Value& body = context.body;
  // A string system prompt is one text at /system. In a block list, only text blocks whose text is
  // a string are taken.
  if (const json::Value* system = body.get("system")) {
    if (system->is_string()) {
      out.emplace_back("/system");
    } else if (const json::Array* blocks = system->if_array()) {
      for (std::size_t n = 0; n < blocks->size(); ++n) {
        const json::Value& block = (*blocks)[n];
        if (has_type(block, "text") && string_member(block, "text") != nullptr)
          out.push_back(indexed("/system", n) + "/text");
      }
    }
  }
  if (const json::Value* messages = body.get("messages")) message_text_pointers(*messages, out);
  return out;
}

Role AnthropicAdapter::role_at(const StageContext& context, std::string_view pointer) const {
  const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
  // Texts outside any message, such as the system prompt, have no role.
  if (!index) return Role::None;
  const json::Value* message = entry_at(context.body, "messages", *index);
  const std::string* role = message ? string_member(*message, "role") : nullptr;
  return role ? parse_role(*role) : Role::None;
}

void AnthropicAdapter::set_max_output_tokens(StageContext& context, std::uint64_t count) const {
  json::Object* body = context.body.if_object();
  // A limit the caller wrote, whatever its value, is theirs.
  if (body == nullptr || body->contains("max_tokens")) return;
  body->set("max_tokens", unsigned_count_value(count));
}

std::optional<std::uint64_t> AnthropicAdapter::get_max_output_tokens(
    const StageContext& context) const {
  const json::Value* limit = context.body.get("max_tokens");
  // A malformed limit reads as absent here, although set_max_output_tokens still counts it as
  // present.
  return limit ? read_unsigned_count(*limit) : std::nullopt;
}

void AnthropicAdapter::add_stop_sequence(StageContext& context, std::string_view sequence) const {
  add_string_to_list(context.body, "stop_sequences", sequence);
}

void AnthropicAdapter::append_system(StageContext& context, std::string_view text) const {
  json::Object* body = context.body.if_object();
  if (body == nullptr) return;
  if (json::Value* system = body->find("system")) {
    if (std::string* s = system->if_string()) {
      // Joined with a blank line: "Be brief" plus "Use JSON" becomes "Be brief\n\nUse JSON".
      s->reserve(s->size() + 2 + text.size());
      *s += "\n\n";
      *s += text;
      return;
    }
    // The text is added as a new unmarked text block at the end. A system value of any other type
    // falls through to the set below.
    if (json::Array* blocks = system->if_array()) {
      json::Object block;
      block.reserve(2);
      block.set("type", json::Value("text"));
      block.set("text", json::Value(text));
      blocks->push_back(json::Value(std::move(block)));
      return;
    }
  }
  body->set("system", json::Value(text));
}

void AnthropicAdapter::force_json_output(StageContext& context, std::string_view name,
                                         json::Value schema) const {
  json::Object* body = context.body.if_object();
  if (body == nullptr) return;
  json::Object tool;
  tool.reserve(3);
  tool.set("name", json::Value(name));
  tool.set("description", json::Value(FORCED_OUTPUT_TOOL_DESCRIPTION));
  tool.set("input_schema", std::move(schema));
  if (json::Array* tools = array_member(context.body, "tools")) {
    tools->push_back(json::Value(std::move(tool)));
  } else {
    json::Array list;
    list.push_back(json::Value(std::move(tool)));
    body->set("tools", json::Value(std::move(list)));
  }
  json::Object choice;
  choice.reserve(2);
  choice.set("type", json::Value("tool"));
  choice.set("name", json::Value(name));
  body->set("tool_choice", json::Value(std::move(choice)));
}

void AnthropicAdapter::add_cache_breakpoints(StageContext& context, std::uint64_t maximum) const {
  // A maximum of zero places nothing, and an existing marker means the caller manages caching, so
  // nothing more is added.
  if (maximum == 0 || contains_cache_control(context.body)) return;
  json::Object* body = context.body.if_object();
  if (body == nullptr) return;
  std::uint64_t placed = 0;

  // Only a successful placement counts toward the maximum. With maximum 2, and both the tools and
  // the system prompt markable, the messages are never reached.
  if (json::Array* tools = array_member(context.body, "tools"); tools && mark_last_block(*tools))
    if (++placed == maximum) return;

  if (json::Value* system = body->find("system"); system && mark_content(*system))
    if (++placed == maximum) return;

  json::Array* messages = array_member(context.body, "messages");
  // The last message is marked only when there are at least two messages, so a one-message request
  // gets no message marker.
  if (messages == nullptr || messages->size() < 2) return;
  // The result is not needed because this is the last place a marker can go.
  if (json::Value* content = messages->back().get("content")) mark_content(*content);
}

std::vector<ToolInfo> AnthropicAdapter::list_tools(const StageContext& context) const {
  std::vector<ToolInfo> out;
  const json::Array* tools = array_member(context.body, "tools");
  if (tools == nullptr) return out;
  out.reserve(tools->size());
  for (const json::Value& tool : *tools)
    out.push_back(tool_info_of(tool));
  return out;
}

void AnthropicAdapter::retain_tools(StageContext& context, const std::vector<bool>& keep) const {
  retain_tools_by_mask(context.body, keep);
}

void AnthropicAdapter::trim_tool_descriptions(StageContext& context,
                                              std::uint64_t max_chars) const {
  json::Array* tools = array_member(context.body, "tools");
  if (tools == nullptr) return;
  for (json::Value& tool : *tools)
    trim_tool_description(tool, max_chars);
}

// Text blocks are joined with no separator. An empty result is treated as absent, so a reply made
// only of tool_use blocks gives nothing.
std::optional<std::string> AnthropicAdapter::response_text(const json::Value& response) const {
  const json::Array* blocks = array_member(response, "content");
  if (blocks == nullptr) return std::nullopt;
  std::string text;
  for (const json::Value& block : *blocks) {
    if (!has_type(block, "text")) continue;
    if (const std::string* s = string_member(block, "text")) text += *s;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Images are shrunk directly in block-list content and one level down inside tool_result content.
// String content holds no images and is skipped.
void AnthropicAdapter::shrink_images(StageContext& context) const {
  json::Array* messages = array_member(context.body, "messages");
  if (messages == nullptr) return;
  for (json::Value& message : *messages) {
    json::Array* blocks = array_member(message, "content");
    if (blocks == nullptr) continue;
    for (json::Value& block : *blocks) {
      shrink_image_block(block);
      if (!has_type(block, "tool_result")) continue;
      if (json::Array* inner = array_member(block, "content"))
        for (json::Value& inner_block : *inner)
          shrink_image_block(inner_block);
    }
  }
}

}  // namespace quobrel
