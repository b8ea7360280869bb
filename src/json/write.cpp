/*
 * Serializes a Value tree to compact JSON through one non-recursive walk, write_compact_to,
 * instantiated over three sinks: std::string, SizeCount, which only adds up lengths, and RawSink,
 * which copies into memory sized beforehand. compact_size and the char* write_compact belong
 * together: measure, allocate that many bytes, then write, with both passes going through the same
 * code so their counts agree. Strings are copied in runs between the bytes that
 * detail::find_write_special stops at, and each such byte is escaped by write_escape.
 */
#include "json/write.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "json/scan.h"

namespace quobrel::json {

namespace {

// Stands in for the output string to measure what would be written.
struct SizeCount {
  std::size_t n = 0;
  void push_back(char) { ++n; }
  void append(const char*, std::size_t k) { n += k; }
  void append(const char* p, const char* q) { n += static_cast<std::size_t>(q - p); }
  SizeCount& operator+=(const std::string& s) {
    n += s.size();
    return *this;
  }
};

template <class Out>
void write_escape(unsigned char c, Out& out) {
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

template <class Out>
void write_string_to(std::string_view s, Out& out);

template <class Out>
void write_scalar(const Value& v, Out& out) {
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
      write_string_to(v.as_string(), out);
      break;
    default:
      break;
  }
}

template <class Out>
void write_string_to(std::string_view s, Out& out) {
  // The 2 counts the two quotes and escape_extra the bytes the escapes add; this sum must match
  // what the loop below writes, or a RawSink buffer sized by compact_size will not fit its output.
  if constexpr (std::is_same_v<Out, SizeCount>) {
    // Measured without walking the escapes one by one.
    out.n += s.size() + 2 + detail::escape_extra(s.data(), s.data() + s.size());
    return;
  }
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    // Each pass copies the unescaped run from p to q as is, then escapes the single byte at q;
    // when q reaches end, only the closing quote remains.
    const char* q = detail::find_write_special(p, end);
    out.append(p, q);
    if (q == end) break;
    write_escape(static_cast<unsigned char>(*q), out);
    p = q + 1;
  }
  out.push_back('"');
}

template <class Out>
void write_compact_to(const Value& root, Out& out) {
  // Open containers with the index of their next child.
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Value* current = &root;
  // Each outer pass writes current: a scalar or empty container in full, otherwise an opening
  // bracket and a new frame. The inner loop then finds the next value or closes finished frames.
  // For [1,[2]] it writes '[' and pushes a frame, then 1, then ',' and '[' with a second frame,
  // then 2, then ']' and ']' as both frames finish, until the stack empties and current stays
  // null.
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
          // A comma goes only before the second and later children, when next is above zero.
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
          write_string_to(m.first, out);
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

}  // namespace

void write_string(std::string_view s, std::string& out) {
  write_string_to(s, out);
}

void write_compact(const Value& v, std::string& out) {
  write_compact_to(v, out);
}

namespace {

// Writes into storage sized beforehand by compact_size.
struct RawSink {
  char* at;
  void push_back(char c) { *at++ = c; }
  void append(const char* p, std::size_t k) {
    std::memcpy(at, p, k);
    at += k;
  }
  void append(const char* p, const char* q) { append(p, static_cast<std::size_t>(q - p)); }
  RawSink& operator+=(const std::string& s) {
    append(s.data(), s.size());
    return *this;
  }
};

}  // namespace

// No terminating NUL is written; v must not change between compact_size and this call.
void write_compact(const Value& v, char* out) {
  RawSink sink{out};
  write_compact_to(v, sink);
}

std::size_t compact_size(const Value& v) {
  SizeCount count;
  write_compact_to(v, count);
  return count.n;
}

std::string to_compact(const Value& v) {
  std::string out;
  write_compact(v, out);
  return out;
}

}  // namespace quobrel::json
