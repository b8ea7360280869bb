#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

// Small lookups the adapters share. Every one of them answers "nothing" (nullptr, false) for a
// value of another shape, so the adapters can skip unexpected members without further checks.
namespace quobrel::provider {

// The string member `key` of `v`, or nullptr when `v` is no object or the member is no string.
inline const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m ? m->if_string() : nullptr;
}
inline std::string* string_member(json::Value& v, std::string_view key) {
  json::Value* m = v.get(key);
  return m ? m->if_string() : nullptr;
}

// Whether `v` is an object whose member `key` is the string `text`.
inline bool member_is(const json::Value& v, std::string_view key, std::string_view text) {
  const std::string* s = string_member(v, key);
  return s != nullptr && *s == text;
}

// Whether `v` is an object whose "type" is the string `type`.
inline bool has_type(const json::Value& v, std::string_view type) {
  return member_is(v, "type", type);
}

// The array member `key` of `v`, or nullptr.
inline const json::Array* array_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m ? m->if_array() : nullptr;
}
inline json::Array* array_member(json::Value& v, std::string_view key) {
  json::Value* m = v.get(key);
  return m ? m->if_array() : nullptr;
}

// The value at "/{member}/{index}" in the body, as a pointer lookup finds it (so an object keyed
// by the decimal index answers too), or nullptr.
inline const json::Value* entry_at(const json::Value& body, std::string_view member,
                                   std::uint64_t index) {
  const json::Value* list = body.get(member);
  if (list == nullptr) return nullptr;
  if (const json::Array* a = list->if_array())
    return index < a->size() ? &(*a)[static_cast<std::size_t>(index)] : nullptr;
  return list->get(std::to_string(index));
}

// `prefix` + "/" + the decimal index.
inline std::string indexed(std::string_view prefix, std::size_t index) {
  std::string out(prefix);
  out += '/';
  out += std::to_string(index);
  return out;
}

// A fresh {"type": "ephemeral"} style object with one string member.
inline json::Value one_member_object(std::string_view key, json::Value value) {
  json::Object o;
  o.set(std::string(key), std::move(value));
  return json::Value(std::move(o));
}

}  // namespace quobrel::provider
