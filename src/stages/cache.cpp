#include "stages/cache.h"

#include <algorithm>
#include <vector>

#include "json/write.h"
#include "provider/adapter.h"
#include "request/request_text.h"

namespace quobrel {
namespace {

constexpr char kUnitSeparator = '\x1F';

void append_piece(const json::Value& value, std::string& out) {
  json::write_compact(value, out);
  out.push_back(kUnitSeparator);
}

}  // namespace

void sort_object_keys(json::Value& value) {
  // An explicit stack: values built by code may nest deeper than the call stack allows. An
  // object's order depends on its member names only, so it is sorted before its members are
  // visited, and the pointers taken afterwards stay valid.
  std::vector<json::Value*> pending{&value};
  while (!pending.empty()) {
    json::Value* current = pending.back();
    pending.pop_back();
    if (json::Array* array = current->if_array()) {
      for (json::Value& element : *array)
        pending.push_back(&element);
      continue;
    }
    json::Object* object = current->if_object();
    if (object == nullptr) continue;
    std::vector<json::Member>& members = object->members();
    // Names are unique within an object, so a plain sort is already deterministic.
    std::sort(members.begin(), members.end(),
              [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
    for (json::Member& member : members)
      pending.push_back(&member.second);
  }
}

std::string_view tool_sort_name(const json::Value& tool) {
  const json::Object* object = tool.if_object();
  if (object == nullptr) return {};
  if (const json::Value* name = object->find("name")) {
    const std::string* text = name->if_string();
    return text ? std::string_view(*text) : std::string_view();
  }
  const json::Value* function = object->find("function");
  if (function == nullptr) return {};
  const json::Value* name = function->get("name");
  const std::string* text = name ? name->if_string() : nullptr;
  return text ? std::string_view(*text) : std::string_view();
}

bool tool_name_order(const json::Value& a, const json::Value& b) {
  // char_traits<char> compares as unsigned bytes, and a prefix sorts first.
  return tool_sort_name(a) < tool_sort_name(b);
}

std::string cache_fingerprint(const json::Value& body) {
  std::string out;
  const json::Object* object = body.if_object();
  if (object == nullptr) return out;
  const json::Value* tools = object->find("tools");
  if (const json::Value* system = object->find("system")) {
    append_piece(*system, out);
    if (tools) append_piece(*tools, out);
    return out;
  }
  if (tools) {
    append_piece(*tools, out);
    return out;
  }
  const json::Value* messages = object->find("messages");
  const json::Array* list = messages ? messages->if_array() : nullptr;
  if (list == nullptr) return out;
  for (const json::Value& message : *list) {
    const json::Value* role = message.get("role");
    const std::string* text = role ? role->if_string() : nullptr;
    if (text == nullptr || *text != "system") break;
    append_piece(message, out);
  }
  return out;
}

std::string cache_key(const json::Value& body) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a64(cache_fingerprint(body));
  std::string key(16, '0');
  for (int i = 15; i >= 0; --i) {
    key[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return key;
}

std::unique_ptr<Stage> CacheStage::build(const DenseConfig& config) {
  if (!config.cache) return nullptr;
  return std::make_unique<CacheStage>(config.cache_max_breakpoints);
}

Status CacheStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  // A request that already manages its cache keeps its tools as given and gets no key.
  if (!contains_cache_control(context.body)) {
    json::Value* tools = context.body.get("tools");
    if (json::Array* list = tools ? tools->if_array() : nullptr; list && !list->empty()) {
      for (json::Value& tool : *list)
        sort_object_keys(tool);
      if (list->size() >= 2) std::stable_sort(list->begin(), list->end(), tool_name_order);
    }
    adapter.set_cache_key(context, cache_key(context.body));
  }
  adapter.add_cache_breakpoints(context, max_breakpoints);
  return ok_status();
}

}  // namespace quobrel
