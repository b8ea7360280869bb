#include "stages/tools/tools.h"

#include <string>
#include <vector>

#include "provider/shorten.h"
#include "stages/shared/first_turn.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

// Description keywords and annotations that cost tokens without guiding the model.
constexpr std::string_view DROPPED_KEYWORDS[] = {"$schema", "title", "examples", "$comment"};
// Members whose values are maps from names to schemas.
constexpr std::string_view SCHEMA_MAPS[] = {"properties", "patternProperties", "$defs",
                                            "definitions"};
// Members whose values are single schemas.
constexpr std::string_view SCHEMA_MEMBERS[] = {"items", "additionalItems", "contains", "not",
                                               "propertyNames"};
// Members whose values are lists of schemas.
constexpr std::string_view SCHEMA_LISTS[] = {"allOf", "anyOf", "oneOf", "prefixItems"};

bool is_blank(std::string_view s) {
  return text::trim(s).empty();
}

// Within one map of named schemas, a description repeated verbatim is kept on its first
// occurrence only.
void drop_repeated_descriptions(json::Object& map) {
  std::unordered_set<std::string, SeededHash, std::equal_to<>> seen;
  for (auto& [name, schema] : map) {
    json::Object* o = schema.if_object();
    if (o == nullptr) continue;
    const json::Value* description = o->find("description");
    if (description == nullptr || !description->is_string() || is_blank(description->as_string()))
      continue;
    if (!seen.insert(description->as_string()).second) o->erase("description");
  }
}

}  // namespace

bool ToolStage::wanted(const DenseConfig& config) {
  return config.tool_select || config.tool_trim_desc || config.tool_minify_schema;
}

std::unique_ptr<Stage> ToolStage::build(const DenseConfig& config) {
  if (!wanted(config)) return nullptr;
  return std::make_unique<ToolStage>(from_config(config));
}

ToolStage ToolStage::from_config(const DenseConfig& config) {
  return ToolStage(config.tool_max_desc_chars, config.tool_select, config.tool_trim_desc,
                   config.tool_minify_schema);
}

Status ToolStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  if (select_ && is_first_turn(context)) {
    const std::vector<bool> keep = select_tools(context, adapter);
    if (!keep.empty()) adapter.retain_tools(context, keep);
  }
  if (minify_schema_) minify_tool_schemas(context.body, max_desc_chars_);
  if (trim_desc_) adapter.trim_tool_descriptions(context, max_desc_chars_);
  return ok_status();
}

TermSet distinct_terms(std::string_view text, const StopWordSet& stop_words) {
  TermSet terms;
  for (std::string_view word : text::words(text)) {
    std::size_t start = 0;
    while (start <= word.size()) {
      std::size_t end = word.find('_', start);
      if (end == std::string_view::npos) end = word.size();
      const std::string_view piece = word.substr(start, end - start);
      if (piece.size() >= 2 && !stop_words.contains(piece)) terms.emplace(piece);
      start = end + 1;
    }
  }
  return terms;
}

TermSet parameter_terms(const json::Value& declaration, const StopWordSet& stop_words) {
  const json::Value* properties = nullptr;
  if (const json::Value* schema = declaration.get("input_schema"))
    properties = schema->get("properties");
  // The second spelling is consulted only when the first pointer leads nowhere.
  if (properties == nullptr)
    if (const json::Value* schema = declaration.get("parameters"))
      properties = schema->get("properties");
  if (properties == nullptr || !properties->is_object()) return {};
  std::string names;
  bool first = true;
  for (const auto& [name, schema] : properties->as_object()) {
    if (!first) names.push_back(' ');
    names.append(name);
    first = false;
  }
  return distinct_terms(text::to_lower(names), stop_words);
}

void minify_schema(json::Value& schema, std::uint64_t max_chars) {
  // An explicit stack instead of recursion: values built by code can nest deeper than any stack.
  // Each object is finished, the descriptions of its named members deduplicated included, before
  // any value below it is visited, and a value only ever changes its own members, so the
  // visiting order does not change the result and the pointers on the stack stay valid.
  std::vector<json::Value*> pending = {&schema};
  while (!pending.empty()) {
    json::Value& value = *pending.back();
    pending.pop_back();
    if (json::Array* elements = value.if_array()) {
      for (auto it = elements->rbegin(); it != elements->rend(); ++it)
        pending.push_back(&*it);
      continue;
    }
    json::Object* o = value.if_object();
    if (o == nullptr) continue;
    for (std::string_view keyword : DROPPED_KEYWORDS)
      o->erase(keyword);
    if (json::Value* description = o->find("description");
        description && description->is_string()) {
      if (is_blank(description->as_string()))
        o->erase("description");
      else
        provider::shorten_text(description->as_string(), static_cast<std::size_t>(max_chars));
    }
    if (json::Value* type = o->find("type"); type && type->is_array()) {
      json::Array& types = type->as_array();
      if (types.size() == 1 && types.front().is_string()) {
        json::Value only = std::move(types.front());
        *type = std::move(only);
      }
    }
    // Below this object, in the order the members are listed (pushed last to first).
    std::vector<json::Value*> below;
    for (std::string_view key : SCHEMA_MAPS) {
      json::Value* map = o->find(key);
      if (map == nullptr || !map->is_object()) continue;
      drop_repeated_descriptions(map->as_object());
      for (auto& [name, member] : map->as_object())
        below.push_back(&member);
    }
    for (std::string_view key : SCHEMA_MEMBERS)
      if (json::Value* member = o->find(key)) below.push_back(member);
    for (std::string_view key : SCHEMA_LISTS) {
      json::Value* list = o->find(key);
      if (list == nullptr || !list->is_array()) continue;
      for (json::Value& element : list->as_array())
        below.push_back(&element);
    }
    if (json::Value* additional = o->find("additionalProperties");
        additional && additional->is_object())
      below.push_back(additional);
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

void minify_tool_schemas(json::Value& body, std::uint64_t max_chars) {
  json::Value* tools = body.get("tools");
  if (tools == nullptr || !tools->is_array()) return;
  auto minify_declaration = [max_chars](json::Value& declaration) {
    if (json::Value* schema = declaration.get("input_schema")) minify_schema(*schema, max_chars);
    if (json::Value* schema = declaration.get("parameters")) minify_schema(*schema, max_chars);
  };
  for (json::Value& tool : tools->as_array()) {
    if (json::Value* declarations = tool.get("functionDeclarations");
        declarations && declarations->is_array()) {
      for (json::Value& declaration : declarations->as_array())
        if (declaration.is_object()) minify_declaration(declaration);
    } else if (json::Value* function = tool.get("function"); function && function->is_object()) {
      minify_declaration(*function);
    } else if (tool.is_object()) {
      minify_declaration(tool);
    }
  }
}

}  // namespace quobrel
