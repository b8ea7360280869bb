#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quobrel::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// A number is kept as its source text so that it is written back exactly.
struct Number {
  std::string text;
  friend bool operator==(const Number&, const Number&) = default;
};

// Members in insertion order. Setting an existing member replaces its value in its place;
// a new member is appended.
class Object {
 public:
  Object() = default;

  // Bodies below Value: clang instantiates the constexpr vector members eagerly, which needs
  // Value complete.
  std::size_t size() const;
  bool empty() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Replaces in place or appends; returns the stored value.
  Value& set(std::string key, Value value);
  // Removes the member; returns whether it existed.
  bool erase(std::string_view key);
  void reserve(std::size_t n);

  std::vector<Member>& members() { return members_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  // Copying and destroying are iterative past a modest depth, so values nested far deeper than
  // the parser accepts (built by code) cannot exhaust the stack.
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (is_container_index(v_.index())) release_children();
  }
  // Guard against accidental bool conversion from other pointers or integers.
  template <class T>
  Value(T*) = delete;

  // A number from its text; the caller guarantees the text is a valid JSON number.
  static Value number(std::string text) { return Value(Number{std::move(text)}); }
  static Value number(std::int64_t n) { return Value(Number{std::to_string(n)}); }
  static Value number_u64(std::uint64_t n) { return Value(Number{std::to_string(n)}); }

  Kind kind() const {
    const std::size_t i = v_.index();
    return static_cast<Kind>(i == SHARED_INDEX ? STRING_INDEX : i);
  }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked accessors: the pointer forms give nullptr for another kind.
  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const Number* if_number() const { return std::get_if<Number>(&v_); }
  const std::string* if_string() const {
    if (const std::string* s = std::get_if<std::string>(&v_)) return s;
    if (const SharedString* p = std::get_if<SharedString>(&v_)) return readable(*p);
    return nullptr;
  }
  // A string shared with a copy made by share() is copied first, so the copy never sees the edit.
  std::string* if_string() {
    if (std::string* s = std::get_if<std::string>(&v_)) return s;
    if (SharedString* p = std::get_if<SharedString>(&v_)) return writable(*p);
    return nullptr;
  }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }

  // Unchecked accessors: the kind must match.
  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& number_text() const { return std::get<Number>(v_).text; }
  const std::string& as_string() const {
    if (const SharedString* p = std::get_if<SharedString>(&v_)) return *readable(*p);
    return std::get<std::string>(v_);
  }
  std::string& as_string() {
    if (SharedString* p = std::get_if<SharedString>(&v_)) return *writable(*p);
    return std::get<std::string>(v_);
  }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // A copy that shares the bytes of this value's strings of at least SHARE_MIN_BYTES instead of
  // copying them; either side copies such a string before it first writes to it, so the two stay
  // independent. Turning a long string into a shared one moves its bytes, which invalidates
  // pointers into this value's strings: call it while no such pointer is held. A plain copy
  // copies every string.
  Value share();

  // Moves the bytes of each string of at least SHARE_MIN_BYTES behind a shared pointer without
  // copying them, so that share() and shared_string() hand them out as they are. Invalidates
  // pointers into this value's strings, as share() does.
  void share_long_strings();

  // The shared bytes of a string made shareable by share() or share_long_strings(), for a holder
  // that wants to keep the text without a copy; nullptr for any other value. The bytes never change
  // while shared.
  std::shared_ptr<const std::string> shared_string() const {
    const SharedString* p = std::get_if<SharedString>(&v_);
    return p != nullptr ? *p : nullptr;
  }

  // Strings at least this long are shared by share(); shorter ones are cheaper to copy.
  static constexpr std::size_t SHARE_MIN_BYTES = 1024;

  // Member lookup on objects; nullptr when this is not an object or has no such member.
  const Value* get(std::string_view key) const {
    const Object* o = if_object();
    return o ? o->find(key) : nullptr;
  }
  Value* get(std::string_view key) {
    Object* o = if_object();
    return o ? o->find(key) : nullptr;
  }

 private:
  using SharedString = std::shared_ptr<std::string>;
  static constexpr std::size_t STRING_INDEX = 3;
  static constexpr std::size_t SHARED_INDEX = 6;
  static constexpr bool is_container_index(std::size_t i) { return i == 4 || i == 5; }

  // The string to read; a moved-from value holds no bytes and reads as the empty string, as a
  // moved-from plain string does.
  static const std::string* readable(const SharedString& p) {
    static const std::string empty;
    return p ? p.get() : &empty;
  }
  // The string to write to: a string held elsewhere too is replaced by an own copy first.
  static std::string* writable(SharedString& p) {
    if (!p)
      p = std::make_shared<std::string>();
    else if (p.use_count() > 1)
      p = std::make_shared<std::string>(*p);
    return p.get();
  }

  bool has_children() const;
  void release_children() noexcept;
  void copy_container(const Value& other);

  // A long string's bytes move to the heap behind a shared pointer (SHARED_INDEX) when share()
  // copies it; kind() reports it as a string like the plain alternative.
  std::variant<std::monostate, bool, Number, std::string, Array, Object, SharedString> v_;
};

inline Value::Value(const Value& other) {
  const std::size_t i = other.v_.index();
  if (is_container_index(i))
    copy_container(other);
  else if (i == SHARED_INDEX)
    v_.emplace<std::string>(*readable(std::get<SharedString>(other.v_)));
  else
    v_ = other.v_;
}
inline Value& Value::operator=(Value&& other) noexcept {
  // Take the source out first: it may live inside the value being overwritten.
  if (this != &other) {
    auto taken = std::move(other.v_);
    v_ = std::move(taken);
  }
  return *this;
}
inline Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    v_ = std::move(copy.v_);
  }
  return *this;
}

inline std::size_t Object::size() const {
  return members_.size();
}
inline bool Object::empty() const {
  return members_.empty();
}
inline void Object::reserve(std::size_t n) {
  members_.reserve(n);
}
inline std::vector<Member>::iterator Object::begin() {
  return members_.begin();
}
inline std::vector<Member>::iterator Object::end() {
  return members_.end();
}
inline std::vector<Member>::const_iterator Object::begin() const {
  return members_.begin();
}
inline std::vector<Member>::const_iterator Object::end() const {
  return members_.end();
}

inline const Value* Object::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}
inline Value* Object::find(std::string_view key) {
  for (auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}
inline Value& Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}
inline bool Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace quobrel::json
