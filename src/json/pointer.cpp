/*
 * Resolves JSON Pointers against a Value tree one "/"-separated token at a time. decode_token
 * strips the escapes from a token, child looks the result up as an object member or an array
 * index, and pointer_get repeats this starting from the root. pointer_replace and pointer_set are
 * built on pointer_get; when the full path is absent, pointer_set resolves the parent (everything
 * before the last "/") and adds the last token there. The single-token escape helpers are separate
 * from this lookup path.
 */
#include "json/pointer.h"

#include <optional>

namespace quobrel::json {

namespace {

// Decodes a raw token (escapes still in it) into `scratch` when needed; nullopt when a "~" is not
// followed by "0" or "1".
std::optional<std::string_view> decode_token(std::string_view raw, std::string& scratch) {
  std::size_t tilde = raw.find('~');
  // With no "~" the raw view is returned uncopied; otherwise the part before the first tilde is
  // copied and the rest decoded, e.g. "a~1b" gives "a/b", while "a~" or "a~2" gives nullopt.
  if (tilde == std::string_view::npos) return raw;
  scratch.assign(raw.data(), tilde);
  for (std::size_t i = tilde; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '~') {
      scratch.push_back(c);
      continue;
    }
    if (i + 1 >= raw.size()) return std::nullopt;
    char e = raw[++i];
    if (e == '0')
      scratch.push_back('~');
    else if (e == '1')
      scratch.push_back('/');
    else
      return std::nullopt;
  }
  return std::string_view(scratch);
}

// A decimal array index without leading zeros; nullopt otherwise (including "-" and overflow).
std::optional<std::size_t> parse_index(std::string_view token) {
  // With a 64-bit size_t, 19 digits cannot wrap the accumulation below (nineteen nines is below
  // 2^64); longer tokens are refused rather than checked.
  if (token.empty() || token.size() > 19) return std::nullopt;
  if (token.size() > 1 && token[0] == '0') return std::nullopt;
  std::size_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The child named by one decoded token, or nullptr.
const Value* child(const Value& v, std::string_view token) {
  if (const Object* o = v.if_object()) return o->find(token);
  if (const Array* a = v.if_array()) {
    std::optional<std::size_t> i = parse_index(token);
    // An index equal to the size fails here, so "-" and "3" on a three-element array both give
    // nullptr.
    if (i && *i < a->size()) return &(*a)[*i];
  }
  return nullptr;
}

}  // namespace

const Value* pointer_get(const Value& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const Value* current = &root;
  std::string scratch;
  // Starts past the leading "/"; for "/a/0" the tokens are "a" then "0", and "/" alone yields the
  // empty member name "".
  std::size_t pos = 1;
  for (;;) {
    std::size_t slash = pointer.find('/', pos);
    std::string_view raw =
        pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // scratch is reused for every token; child consumes the view before the next decode overwrites
    // it.
    std::optional<std::string_view> token = decode_token(raw, scratch);
    if (!token) return nullptr;
    current = child(*current, *token);
    if (current == nullptr || slash == std::string_view::npos) return current;
    pos = slash + 1;
  }
}

Value* pointer_get(Value& root, std::string_view pointer) {
  // The result points into root, which this overload received as non-const.
  return const_cast<Value*>(pointer_get(static_cast<const Value&>(root), pointer));
}

bool pointer_replace(Value& root, std::string_view pointer, Value v) {
  Value* target = pointer_get(root, pointer);
  if (target == nullptr) return false;
  *target = std::move(v);
  return true;
}

bool pointer_set(Value& root, std::string_view pointer, Value v) {
  // An existing target is replaced first, so an in-range array index overwrites the element
  // instead of inserting one.
  if (Value* target = pointer_get(root, pointer)) {
    *target = std::move(v);
    return true;
  }
  if (pointer.empty() || pointer.front() != '/') return false;
  // "/a/b" splits into parent "/a" and token "b"; "/x" gives parent "", the root itself.
  std::size_t slash = pointer.rfind('/');
  Value* parent = pointer_get(root, pointer.substr(0, slash));
  if (parent == nullptr) return false;
  std::string scratch;
  std::optional<std::string_view> token = decode_token(pointer.substr(slash + 1), scratch);
  if (!token) return false;
  if (Object* o = parent->if_object()) {
    o->set(std::string(*token), std::move(v));
    return true;
  }
  if (Array* a = parent->if_array()) {
    // nullopt never equals the size, so a bad token fails; on a three-element array "3" or "-"
    // appends, while "4" returns false.
    if (*token == "-" || parse_index(*token) == a->size()) {
      a->push_back(std::move(v));
      return true;
    }
  }
  return false;
}

std::string pointer_escape(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '~')
      out.append("~0", 2);
    else if (c == '/')
      out.append("~1", 2);
    else
      out.push_back(c);
  }
  return out;
}

std::string pointer_unescape(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    // A single pass, so "~01" decodes to "~1" and a lone "~" is kept.
    if (c == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace quobrel::json
