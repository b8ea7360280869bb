#include "json/write.h"

#include <vector>

#include "json/scan.h"

namespace quobrel::json {

namespace {

void write_escape(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

void write_scalar(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::Null:
      out.append("null", 4);
      break;
    case Kind::Bool:
      if (v.as_bool())
        out.append("true", 4);
      else
        out.append("false", 5);
      break;
    case Kind::Number:
      out += v.number_text();
      break;
    case Kind::String:
      write_string(v.as_string(), out);
      break;
    default:
      break;
  }
}

}  // namespace

void write_string(std::string_view s, std::string& out) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* q = detail::find_write_special(p, end);
    out.append(p, q);
    if (q == end) break;
    write_escape(static_cast<unsigned char>(*q), out);
    p = q + 1;
  }
  out.push_back('"');
}

void write_compact(const Value& root, std::string& out) {
  // Open containers with the index of their next child.
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Value* current = &root;
  while (current != nullptr) {
    if (const Array* a = current->if_array()) {
      if (a->empty()) {
        out.append("[]", 2);
      } else {
        out.push_back('[');
        stack.push_back({current, 0});
      }
    } else if (const Object* o = current->if_object()) {
      if (o->empty()) {
        out.append("{}", 2);
      } else {
        out.push_back('{');
        stack.push_back({current, 0});
      }
    } else {
      write_scalar(*current, out);
    }
    // Move on to the next value to write, closing finished containers.
    current = nullptr;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (const Array* a = f.container->if_array()) {
        if (f.next < a->size()) {
          if (f.next > 0) out.push_back(',');
          current = &(*a)[f.next++];
          break;
        }
        out.push_back(']');
      } else {
        const Object& o = f.container->as_object();
        if (f.next < o.size()) {
          if (f.next > 0) out.push_back(',');
          const Member& m = o.members()[f.next++];
          write_string(m.first, out);
          out.push_back(':');
          current = &m.second;
          break;
        }
        out.push_back('}');
      }
      stack.pop_back();
    }
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  write_compact(v, out);
  return out;
}

}  // namespace quobrel::json
