/*
 * Shared helpers the provider adapters use to read and edit request bodies held as json::Value
 * trees. The pointer builders walk messages and nested values and append pointer strings to the
 * caller's vector in document order, escaping member names as they go, so later stages can find
 * each text again. The mutators edit a body in place and return without change when it has the
 * wrong shape. They widen a stop string into a list, filter the tool list by a positional mask and
 * shorten descriptions. Counts are parsed from a number's literal text, so only exact unsigned
 * integers pass.
 */
#include "provider/adapter_support.h"

#include <limits>
#include <utility>

#include "provider/json_access.h"
#include "provider/shorten.h"

namespace quobrel {

// Any unrecognised role, the empty string included, falls through to User, so this result alone
// cannot tell an unknown role from a real user turn.
Role parse_role(std::string_view role) {
  if (role == "system" || role == "developer") return Role::System;
  if (role == "assistant" || role == "model") return Role::Assistant;
  if (role == "tool" || role == "function") return Role::Tool;
  return Role::User;
}

namespace {

// Escapes one member name into `out`, one character at a time: the name a/b~c is appended as
// a~1b~0c, and no output character is ever looked at again.
void append_escaped(std::string& out, std::string_view name) {
  // "~" first, so that the "~1" written for "/" is not escaped again.
  for (char ch : name) {
    if (ch == '~') {
      out += "~0";
    } else if (ch == '/') {
      out += "~1";
    } else {
      out += ch;
    }
  }
}

// The value at body/a/b, or nullptr.
const json::Value* member_at(const json::Value& v, std::string_view a, std::string_view b) {
  // A missing first level gives nullptr instead of being dereferenced.
  const json::Value* inner = v.get(a);
  return inner ? inner->get(b) : nullptr;
}

// False for a null pointer, for a value that is not a string and for a different string, so
// callers can pass the result of get() straight in.
bool is_string_equal(const json::Value* v, std::string_view text) {
  const std::string* s = v ? v->if_string() : nullptr;
  return s != nullptr && *s == text;
}

}  // namespace

// A string at the top gets the bare prefix as its pointer, and numbers, booleans and null give
// nothing. Example: {"a":["x",1,{"b":"y"}]} with prefix /p yields /p/a/0 and then /p/a/2/b.
void collect_string_pointers(const json::Value& value, std::string_view prefix,
                             std::vector<std::string>& out) {
  // Depth first in document order without recursion: each frame is a container, the index of
  // its next child, and the length of the shared prefix buffer at the container.
  struct Frame {
    const json::Value* container;
    std::size_t next;
    std::size_t prefix_len;
  };
  // One shared buffer holds the current pointer, and each frame records its length at that
  // container so the path can be cut back before the next child.
  std::string path(prefix);
  if (value.is_string()) {
    out.push_back(path);
    return;
  }
  if (!value.is_array() && !value.is_object()) return;

  std::vector<Frame> stack;
  stack.push_back({&value, 0, path.size()});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // Drops the previous sibling's segment, leaving this container's own pointer.
    path.resize(frame.prefix_len);
    const json::Value* child = nullptr;
    // Only arrays and objects are ever pushed, so a frame that is not an array is an object.
    if (const json::Array* arr = frame.container->if_array()) {
      if (frame.next < arr->size()) {
        path += '/';
        path += std::to_string(frame.next);
        child = &(*arr)[frame.next];
      }
    } else {
      const json::Object& obj = frame.container->as_object();
      if (frame.next < obj.size()) {
        const json::Member& member = obj.members()[frame.next];
        path += '/';
        append_escaped(path, member.first);
        child = &member.second;
      }
    }
    // The container has no children left, so its frame is done.
    if (child == nullptr) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before any push, because push_back may reallocate the stack and leave
    // `frame` dangling.
    ++frame.next;
    if (child->is_string()) {
      out.push_back(path);
    } else if (child->is_array() || child->is_object()) {
      stack.push_back({child, 0, path.size()});
    }
  }
}

// Pointers take the form /messages/i. Entries that are not objects are skipped but still use up
// their index, so each pointer matches the message's real position in the body.
void message_text_pointers(const json::Value& messages, std::vector<std::string>& out) {
  const json::Array* list = messages.if_array();
  if (list == nullptr) return;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json::Value& message = (*list)[i];
    if (!message.is_object()) continue;
    const std::string base = "/messages/" + std::to_string(i);

    if (const json::Value* content = message.get("content")) {
      if (content->is_string()) {
        out.push_back(base + "/content");
      } else if (const json::Array* blocks = content->if_array()) {
        for (std::size_t j = 0; j < blocks->size(); ++j) {
          const json::Value& block = (*blocks)[j];
          const std::string p = base + "/content/" + std::to_string(j);
          const json::Value* type = block.get("type");
          const json::Value* text = block.get("text");
          // A block counts as text only when its text is a string. Otherwise the kind checks below
          // run, and none of them matches "text".
          if (is_string_equal(type, "text") && text != nullptr && text->is_string()) {
            out.push_back(p + "/text");
            continue;
          }
          const std::string* kind = type ? type->if_string() : nullptr;
          if (kind == nullptr) continue;
          // The tool input is walked in full, so every string leaf at any depth becomes its own
          // pointer.
          if (*kind == "tool_use") {
            if (const json::Value* input = block.get("input"))
              collect_string_pointers(*input, p + "/input", out);
          } else if (*kind == "document") {
            const json::Value* media = member_at(block, "source", "media_type");
            const std::string* media_text = media ? media->if_string() : nullptr;
            // Documents whose media type is not text are skipped. A missing or non-string media
            // type does not exclude the data.
            if (media_text != nullptr && !media_text->starts_with("text/")) continue;
            const json::Value* data = member_at(block, "source", "data");
            if (data != nullptr && data->is_string()) out.push_back(p + "/source/data");
          } else if (*kind == "tool_result") {
            const json::Value* result = block.get("content");
            if (result == nullptr) continue;
            if (result->is_string()) {
              out.push_back(p + "/content");
            } else if (const json::Array* parts = result->if_array()) {
              for (std::size_t k = 0; k < parts->size(); ++k) {
                const json::Value& part = (*parts)[k];
                const json::Value* part_text = part.get("text");
                if (is_string_equal(part.get("type"), "text") && part_text != nullptr &&
                    part_text->is_string())
                  out.push_back(p + "/content/" + std::to_string(k) + "/text");
              }
            }
          }
        }
      }
    }

    // Checked apart from content, so a message with both gets its content texts first and then its
    // call arguments, each taken as a whole string.
    if (const json::Value* calls = message.get("tool_calls")) {
      if (const json::Array* list_calls = calls->if_array()) {
        for (std::size_t k = 0; k < list_calls->size(); ++k) {
          const json::Value* args = member_at((*list_calls)[k], "function", "arguments");
          if (args != nullptr && args->is_string())
            out.push_back(base + "/tool_calls/" + std::to_string(k) + "/function/arguments");
        }
      }
    }
  }
}

// A body that is not an object is left untouched. Example: a stop member "A" plus "B" becomes
// ["A","B"], with the old string moved into the list. A number or null member becomes ["B"].
void add_string_to_list(json::Value& body, std::string_view key, std::string_view text) {
  json::Object* obj = body.if_object();
  if (obj == nullptr) return;
  json::Value* member = obj->find(key);
  if (member != nullptr) {
    if (std::string* s = member->if_string()) {
      json::Array list;
      list.reserve(2);
      list.emplace_back(std::move(*s));
      list.emplace_back(text);
      *member = json::Value(std::move(list));
      return;
    }
    if (json::Array* list = member->if_array()) {
      list->emplace_back(text);
      return;
    }
  }
  json::Array single;
  single.emplace_back(text);
  obj->set(std::string(key), json::Value(std::move(single)));
}

// Compacts the list in place and keeps its order: kept elements slide forward and the tail is
// erased once. Example: [A,B,C,D] with keep {true,false} gives [A,C,D], since C and D lie beyond
// the mask.
void retain_tools_by_mask(json::Value& body, const std::vector<bool>& keep) {
  json::Value* tools = body.get("tools");
  json::Array* list = tools ? tools->if_array() : nullptr;
  if (list == nullptr) return;
  std::size_t write = 0;
  for (std::size_t read = 0; read < list->size(); ++read) {
    const bool drop = read < keep.size() && !keep[read];
    if (drop) continue;
    if (write != read) (*list)[write] = std::move((*list)[read]);
    ++write;
  }
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(write), list->end());
}

// A missing or non-string name or description leaves that field at its default.
ToolInfo tool_info_of(const json::Value& declaration) {
  ToolInfo info;
  if (const std::string* name = provider::string_member(declaration, "name")) info.name = *name;
  if (const std::string* description = provider::string_member(declaration, "description"))
    info.description = *description;
  return info;
}

void trim_tool_description(json::Value& declaration, std::uint64_t max_chars) {
  if (std::string* description = provider::string_member(declaration, "description"))
    provider::shorten_text(*description, static_cast<std::size_t>(max_chars));
}

// The digits are read from the number's source text, not from a converted value. "42" and "007"
// give 42 and 7, while "-1", "4.2" and "1e3" give nothing.
std::optional<std::uint64_t> read_unsigned_count(const json::Value& value) {
  const json::Number* number = value.if_number();
  if (number == nullptr || number->text.empty()) return std::nullopt;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t result = 0;
  for (char ch : number->text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // result*10+digit stays within MAX exactly when result <= (MAX-digit)/10 under integer
    // division, so 18446744073709551615 passes and any larger value returns nothing before it can
    // wrap.
    if (result > (MAX - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

json::Value unsigned_count_value(std::uint64_t count) {
  return json::Value::number_u64(count);
}

}  // namespace quobrel
