#include "provider/google.h"

#include <utility>

#include "json/pointer.h"
#include "media/image.h"
#include "provider/adapter_support.h"
#include "provider/json_access.h"
#include "request/request_text.h"

namespace quobrel {

using provider::array_member;
using provider::entry_at;
using provider::indexed;
using provider::string_member;

constinit const GoogleAdapter GOOGLE_ADAPTER;

namespace {

// Where a request may already carry an output limit, in the order they are read.
constexpr std::string_view kLimitPointers[] = {
    "/generationConfig/maxOutputTokens",
    "/generationConfig/max_output_tokens",
    "/generation_config/maxOutputTokens",
    "/generation_config/max_output_tokens",
};

// The name of the system-instruction member the body uses, or empty when it has none.
std::string_view system_member(const json::Value& body) {
  if (body.get("systemInstruction") != nullptr) return "systemInstruction";
  if (body.get("system_instruction") != nullptr) return "system_instruction";
  return {};
}

// The generation config to write into, created empty when missing; nullptr when the body is
// no object or the config is no object (it is then left as it is).
json::Object* generation_config(json::Value& body) {
  json::Object* obj = body.if_object();
  if (obj == nullptr) return nullptr;
  const std::string_view name =
      obj->contains("generation_config") ? "generation_config" : "generationConfig";
  json::Value* config = obj->find(name);
  if (config == nullptr) config = &obj->set(std::string(name), json::Value(json::Object{}));
  return config->if_object();
}

json::Value text_part(json::Value text) {
  return provider::one_member_object("text", std::move(text));
}

// The parts a system instruction held before a text is added to it, so that nothing it carried
// is dropped: a parts list as it is, a single part object, or a bare string as a text part.
json::Array parts_of(json::Value parts) {
  if (json::Array* list = parts.if_array()) return std::move(*list);
  json::Array out;
  if (parts.is_object()) {
    out.push_back(std::move(parts));
  } else if (const std::string* s = parts.if_string(); s != nullptr && !s->empty()) {
    out.push_back(text_part(std::move(parts)));
  }
  return out;
}

// Each tool's declaration list, with the tool, in order.
template <class Tools, class Fn>
void for_each_declaration_list(Tools& tools, Fn&& fn) {
  for (auto& tool : tools) {
    auto* decls = array_member(tool, "functionDeclarations");
    if (decls != nullptr) fn(*decls);
  }
}

// The choice of spelling is made on the data itself, not on the presence of "inlineData".
void shrink_inline_data(json::Value& part) {
  const bool camel = json::pointer_get(part, "/inlineData/data") != nullptr;
  json::Value* data = json::pointer_get(part, camel ? "/inlineData/data" : "/inline_data/data");
  std::string* text = data ? data->if_string() : nullptr;
  if (text == nullptr) return;
  // The image keeps its format, so the part's media type stays as it is.
  if (std::optional<std::string> smaller = media::shrink_image(*text, media::GOOGLE_IMAGE_LIMITS))
    *text = std::move(*smaller);
}

}  // namespace

std::vector<std::string> GoogleAdapter::text_pointers(const StageContext& context) const {
  std::vector<std::string> out;
  const json::Value& body = context.body;
  if (const std::string_view system = system_member(body); !system.empty()) {
    if (const json::Array* parts = array_member(*body.get(system), "parts")) {
      std::string prefix = "/";
      prefix += system;
      prefix += "/parts";
      for (std::size_t n = 0; n < parts->size(); ++n)
        if (string_member((*parts)[n], "text") != nullptr)
          out.push_back(indexed(prefix, n) + "/text");
    }
  }
  const json::Array* contents = array_member(body, "contents");
  if (contents == nullptr) return out;
  for (std::size_t i = 0; i < contents->size(); ++i) {
    const json::Array* parts = array_member((*contents)[i], "parts");
    if (parts == nullptr) continue;
    const std::string entry = indexed("/contents", i) + "/parts";
    for (std::size_t j = 0; j < parts->size(); ++j) {
      const json::Value& part = (*parts)[j];
      const std::string p = indexed(entry, j);
      if (string_member(part, "text") != nullptr) out.push_back(p + "/text");
      const json::Value* call = part.get("functionCall");
      const json::Value* result = part.get("functionResponse");
      if (const json::Value* response = result ? result->get("response") : nullptr)
        collect_string_pointers(*response, p + "/functionResponse/response", out);
      if (const json::Value* args = call ? call->get("args") : nullptr)
        collect_string_pointers(*args, p + "/functionCall/args", out);
    }
  }
  return out;
}

Role GoogleAdapter::role_at(const StageContext& context, std::string_view pointer) const {
  const std::optional<std::uint64_t> index = message_index_of_pointer(pointer);
  if (!index) return Role::None;
  const json::Value* entry = entry_at(context.body, "contents", *index);
  const std::string* role = entry ? string_member(*entry, "role") : nullptr;
  return role ? parse_role(*role) : Role::None;
}

void GoogleAdapter::set_max_output_tokens(StageContext& context, std::uint64_t count) const {
  if (!context.body.is_object()) return;
  // A limit the caller wrote, in whichever config and spelling, whatever its value, is theirs.
  for (std::string_view pointer : kLimitPointers)
    if (json::pointer_get(context.body, pointer) != nullptr) return;
  if (json::Object* config = generation_config(context.body))
    config->set("maxOutputTokens", unsigned_count_value(count));
}

std::optional<std::uint64_t> GoogleAdapter::get_max_output_tokens(
    const StageContext& context) const {
  for (std::string_view pointer : kLimitPointers) {
    if (const json::Value* limit = json::pointer_get(context.body, pointer)) {
      if (std::optional<std::uint64_t> count = read_unsigned_count(*limit)) return count;
    }
  }
  return std::nullopt;
}

void GoogleAdapter::add_stop_sequence(StageContext& context, std::string_view sequence) const {
  json::Object* config = generation_config(context.body);
  if (config == nullptr) return;
  if (json::Value* stops = config->find("stopSequences")) {
    if (json::Array* list = stops->if_array()) {
      list->emplace_back(sequence);
      return;
    }
  }
  config->set("stopSequences", json::Value(json::Array{json::Value(sequence)}));
}

void GoogleAdapter::append_system(StageContext& context, std::string_view text) const {
  json::Object* body = context.body.if_object();
  if (body == nullptr) return;
  const std::string_view name = system_member(context.body);
  if (name.empty()) {
    json::Array parts;
    parts.push_back(text_part(json::Value(text)));
    body->set("systemInstruction",
              provider::one_member_object("parts", json::Value(std::move(parts))));
    return;
  }
  json::Value& system = *body->find(name);
  if (json::Object* instruction = system.if_object()) {
    json::Value* parts = instruction->find("parts");
    if (parts != nullptr && parts->is_array()) {
      parts->as_array().push_back(text_part(json::Value(text)));
      return;
    }
    // Whatever stood in place of a parts list stays, as the first part.
    json::Array list = parts != nullptr ? parts_of(std::move(*parts)) : json::Array{};
    list.push_back(text_part(json::Value(text)));
    instruction->set("parts", json::Value(std::move(list)));
    return;
  }
  // A bare string (or list of parts) given as the instruction is kept ahead of the new text.
  json::Array list = parts_of(std::move(system));
  list.push_back(text_part(json::Value(text)));
  system = provider::one_member_object("parts", json::Value(std::move(list)));
}

void GoogleAdapter::force_json_output(StageContext& context, std::string_view /*name*/,
                                      json::Value schema) const {
  json::Object* config = generation_config(context.body);
  if (config == nullptr) return;
  config->set("responseMimeType", json::Value("application/json"));
  config->set("responseSchema", std::move(schema));
}

std::vector<ToolInfo> GoogleAdapter::list_tools(const StageContext& context) const {
  std::vector<ToolInfo> out;
  const json::Array* tools = array_member(context.body, "tools");
  if (tools == nullptr) return out;
  for_each_declaration_list(*tools, [&out](const json::Array& decls) {
    for (const json::Value& decl : decls)
      out.push_back(tool_info_of(decl));
  });
  return out;
}

void GoogleAdapter::retain_tools(StageContext& context, const std::vector<bool>& keep) const {
  json::Array* tools = array_member(context.body, "tools");
  if (tools == nullptr) return;
  std::size_t counted = 0;
  for_each_declaration_list(*tools, [&](json::Array& decls) {
    const std::size_t length = decls.size();
    std::size_t write = 0;
    for (std::size_t read = 0; read < length; ++read) {
      const std::size_t position = counted + read;
      if (position < keep.size() && !keep[position]) continue;
      if (write != read) decls[write] = std::move(decls[read]);
      ++write;
    }
    decls.erase(decls.begin() + static_cast<std::ptrdiff_t>(write), decls.end());
    counted += length;
  });
  // A tool left without declarations declares nothing; tools of other kinds stay.
  std::size_t write = 0;
  for (std::size_t read = 0; read < tools->size(); ++read) {
    const json::Array* decls = array_member((*tools)[read], "functionDeclarations");
    if (decls != nullptr && decls->empty()) continue;
    if (write != read) (*tools)[write] = std::move((*tools)[read]);
    ++write;
  }
  tools->erase(tools->begin() + static_cast<std::ptrdiff_t>(write), tools->end());
}

void GoogleAdapter::trim_tool_descriptions(StageContext& context, std::uint64_t max_chars) const {
  json::Array* tools = array_member(context.body, "tools");
  if (tools == nullptr) return;
  for_each_declaration_list(*tools, [max_chars](json::Array& decls) {
    for (json::Value& decl : decls)
      trim_tool_description(decl, max_chars);
  });
}

std::optional<std::string> GoogleAdapter::response_text(const json::Value& response) const {
  const json::Value* parts = json::pointer_get(response, "/candidates/0/content/parts");
  const json::Array* list = parts ? parts->if_array() : nullptr;
  if (list == nullptr) return std::nullopt;
  std::string text;
  for (const json::Value& part : *list)
    if (const std::string* s = string_member(part, "text")) text += *s;
  if (text.empty()) return std::nullopt;
  return text;
}

void GoogleAdapter::shrink_images(StageContext& context) const {
  json::Array* contents = array_member(context.body, "contents");
  if (contents == nullptr) return;
  for (json::Value& entry : *contents) {
    json::Array* parts = array_member(entry, "parts");
    if (parts == nullptr) continue;
    for (json::Value& part : *parts) {
      shrink_inline_data(part);
      // Function responses may carry images of their own.
      json::Value* response = part.get("functionResponse");
      if (json::Array* inner = response ? array_member(*response, "parts") : nullptr)
        for (json::Value& inner_part : *inner)
          shrink_inline_data(inner_part);
    }
  }
}

}  // namespace quobrel
