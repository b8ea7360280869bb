#include "json/value.h"

#include <vector>

namespace quobrel::json {

namespace {

// Nesting handled by plain recursion before copying and destruction switch to an explicit stack.
// Each level costs a few small frames, so this stays far below any thread's stack size.
constexpr unsigned kRecursionBudget = 256;

// Per thread: how many copy or destroy calls on containers are active on this thread's stack.
unsigned& active_depth() {
  static thread_local unsigned depth = 0;
  return depth;
}

struct DepthGuard {
  DepthGuard() { ++active_depth(); }
  ~DepthGuard() { --active_depth(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// Moves the children of a container value onto `stack` and drops the emptied shells.
void take_children(Value& v, std::vector<Value>& stack) {
  if (Array* a = v.if_array()) {
    for (Value& e : *a)
      stack.push_back(std::move(e));
    a->clear();
  } else if (Object* o = v.if_object()) {
    for (Member& m : o->members())
      stack.push_back(std::move(m.second));
    o->members().clear();
  }
}

// An empty container of the same kind, or a copy of a scalar.
Value shallow_copy(const Value& v) {
  switch (v.kind()) {
    case Kind::Array:
      return Value(Array{});
    case Kind::Object:
      return Value(Object{});
    default:
      return Value(v);
  }
}

bool is_container(const Value& v) {
  return v.is_array() || v.is_object();
}

}  // namespace

bool Value::has_children() const {
  if (const Array* a = if_array()) return !a->empty();
  if (const Object* o = if_object()) return !o->empty();
  return false;
}

void Value::release_children() noexcept {
  if (!has_children()) return;
  if (active_depth() < kRecursionBudget) {
    DepthGuard guard;
    if (Array* a = if_array())
      a->clear();
    else
      as_object().members().clear();
    return;
  }
  // Deep: flatten the subtree onto a heap stack so that no destructor recurses.
  std::vector<Value> stack;
  take_children(*this, stack);
  while (!stack.empty()) {
    Value v = std::move(stack.back());
    stack.pop_back();
    take_children(v, stack);
  }
}

void Value::copy_container(const Value& other) {
  if (active_depth() < kRecursionBudget) {
    DepthGuard guard;
    v_ = other.v_;
    return;
  }
  // Deep: copy level by level. Each destination container is sized once before its children
  // are queued, so the queued destination pointers stay valid.
  struct Job {
    const Value* src;
    Value* dst;
  };
  std::vector<Job> jobs{{&other, this}};
  v_ = std::move(shallow_copy(other).v_);
  while (!jobs.empty()) {
    Job job = jobs.back();
    jobs.pop_back();
    if (const Array* a = job.src->if_array()) {
      Array& out = job.dst->as_array();
      out.reserve(a->size());
      for (const Value& e : *a)
        out.push_back(shallow_copy(e));
      for (std::size_t i = 0; i < a->size(); ++i)
        if (is_container((*a)[i])) jobs.push_back({&(*a)[i], &out[i]});
    } else if (const Object* o = job.src->if_object()) {
      std::vector<Member>& out = job.dst->as_object().members();
      out.reserve(o->size());
      for (const Member& m : *o)
        out.emplace_back(m.first, shallow_copy(m.second));
      for (std::size_t i = 0; i < o->size(); ++i)
        if (is_container(o->members()[i].second))
          jobs.push_back({&o->members()[i].second, &out[i].second});
    }
  }
}

void Value::share_long_strings() {
  std::vector<Value*> stack{this};
  while (!stack.empty()) {
    Value& v = *stack.back();
    stack.pop_back();
    if (Array* a = v.if_array()) {
      for (Value& e : *a)
        stack.push_back(&e);
    } else if (Object* o = v.if_object()) {
      for (Member& m : *o)
        stack.push_back(&m.second);
    } else if (std::string* s = std::get_if<std::string>(&v.v_);
               s != nullptr && s->size() >= SHARE_MIN_BYTES) {
      v.v_ = std::make_shared<std::string>(std::move(*s));
    }
  }
}

Value Value::share() {
  // Level by level, as in a deep copy: each destination container is sized before its children
  // are queued, so the queued destination pointers stay valid.
  struct Job {
    Value* src;
    Value* dst;
  };
  Value out;
  std::vector<Job> jobs{{this, &out}};
  while (!jobs.empty()) {
    const Job job = jobs.back();
    jobs.pop_back();
    Value& src = *job.src;
    Value& dst = *job.dst;
    if (Array* a = src.if_array()) {
      Array& copy = dst.v_.emplace<Array>(a->size());
      for (std::size_t i = 0; i < a->size(); ++i)
        jobs.push_back({&(*a)[i], &copy[i]});
    } else if (Object* o = src.if_object()) {
      std::vector<Member>& copy = dst.v_.emplace<Object>().members();
      copy.reserve(o->size());
      for (const Member& m : *o)
        copy.emplace_back(m.first, Value());
      for (std::size_t i = 0; i < o->size(); ++i)
        jobs.push_back({&o->members()[i].second, &copy[i].second});
    } else if (std::string* s = std::get_if<std::string>(&src.v_);
               s != nullptr && s->size() >= SHARE_MIN_BYTES) {
      SharedString bytes = std::make_shared<std::string>(std::move(*s));
      src.v_ = bytes;
      dst.v_ = std::move(bytes);
    } else {
      // Scalars and short strings are copied; an already shared string gains one more holder.
      dst.v_ = src.v_;
    }
  }
  return out;
}

}  // namespace quobrel::json
