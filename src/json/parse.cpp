#include "json/parse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "json/scan.h"

namespace quobrel::json {

namespace {

// Objects up to this size look for repeated names pairwise; larger ones sort their names.
constexpr std::size_t kPairwiseDuplicateLimit = 12;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// Within one object's members, finds the names that repeat an earlier member's name.
//
// KeepLast: a later member whose name repeats an earlier one gives its value to the earlier member
// and is removed; returns the new member count.
// Reject: the members stay as they are; `repeat` becomes the index of the first member (in source
// order) that repeats an earlier name, or stays n when none does; returns n.
std::size_t merge_duplicates(Member* members, std::size_t n, RepeatedNames mode,
                             std::size_t& repeat) {
  repeat = n;
  if (n < 2) return n;
  bool any = false;
  if (n <= kPairwiseDuplicateLimit) {
    for (std::size_t i = 1; i < n && !any; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (members[j].first == members[i].first) {
          any = true;
          if (mode == RepeatedNames::Reject) repeat = i;
          break;
        }
    if (!any || mode == RepeatedNames::Reject) return n;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t j = 0;
      while (j < kept && members[j].first != members[i].first)
        ++j;
      if (j < kept) {
        members[j].second = std::move(members[i].second);
      } else {
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
      }
    }
    return kept;
  }
  // Sorting keeps hostile inputs (very many names) at n log n comparisons.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    int c = members[a].first.compare(members[b].first);
    return c != 0 ? c < 0 : a < b;
  });
  if (mode == RepeatedNames::Reject) {
    // Every member but the first of a run of equal names repeats; report the earliest of them.
    for (std::size_t k = 1; k < n; ++k)
      if (members[order[k]].first == members[order[k - 1]].first)
        repeat = std::min<std::size_t>(repeat, order[k]);
    return n;
  }
  std::vector<bool> removed;
  // Within a run of equal names, order is ascending: the first of the run keeps its place.
  std::size_t first = 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (members[order[k]].first != members[order[k - 1]].first) {
      first = k;
      continue;
    }
    if (!any) {
      any = true;
      removed.assign(n, false);
    }
    members[order[first]].second = std::move(members[order[k]].second);
    removed[order[k]] = true;
  }
  if (!any) return n;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (removed[i]) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  return kept;
}

class Parser {
 public:
  Parser(std::string_view text, RepeatedNames repeated)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        repeated_(repeated) {}

  Result<Value> run() {
    Value root;
    skip_ws();
    if (parse_value(root)) {
      skip_ws();
      if (p_ == end_) return Result<Value>(std::move(root));
      fail("trailing characters", p_);
    }
    return Error(message());
  }

 private:
  bool fail(const char* what, const char* at) {
    error_ = what;
    error_at_ = at;
    return false;
  }

  std::string message() const {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < error_at_; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    std::size_t column = static_cast<std::size_t>(error_at_ - line_start) + 1;
    std::string out = error_;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }

  bool parse_value(Value& out) {
    if (p_ == end_) return fail("EOF while parsing a value", p_);
    switch (*p_) {
      case '{':
        return parse_object(out);
      case '[':
        return parse_array(out);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't':
        if (!parse_literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!parse_literal("false")) return false;
        out = Value(false);
        return true;
      case 'n':
        if (!parse_literal("null")) return false;
        out = Value();
        return true;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number(out);
        return fail("expected value", p_);
    }
  }

  bool parse_literal(const char* word) {
    for (const char* w = word; *w; ++w, ++p_) {
      if (p_ == end_) return fail("EOF while parsing a value", p_);
      if (*p_ != *w) return fail("expected ident", p_);
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(Value& out) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail("invalid number", p_);
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return fail("invalid number", p_);
    } else {
      while (p_ < end_ && is_digit(*p_))
        ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number", p_);
      while (p_ < end_ && is_digit(*p_))
        ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number", p_);
      while (p_ < end_ && is_digit(*p_))
        ++p_;
    }
    out = Value(Number{std::string(start, p_)});
    return true;
  }

  // The capacity a string of n bytes is given. A long one gets an eighth more: left unwritten,
  // that costs no memory, and once a stage replaces the string its freed block can take the body
  // written at the end (about as long as the request) instead of that body taking fresh memory.
  static std::size_t capacity_for(std::size_t n) {
    constexpr std::size_t LONG_STRING = std::size_t{1} << 20;
    return n >= LONG_STRING ? n + n / 8 : n;
  }

  // p_ is at the opening quote; leaves p_ past the closing quote.
  bool parse_string(std::string& out) {
    ++p_;
    const char* run = p_;
    bool plain = true;  // nothing appended to `out` yet
    for (;;) {
      p_ = detail::find_read_special(p_, end_);
      if (p_ == end_) return fail("EOF while parsing a string", p_);
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (plain) {
          out.reserve(capacity_for(static_cast<std::size_t>(p_ - run)));
          out.assign(run, p_);
        } else
          out.append(run, p_);
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        // Validate this and any directly following multi-byte characters, then scan on.
        do {
          std::size_t n = detail::utf8_sequence_length(p_, end_);
          if (n == 0) return fail("invalid unicode code point", p_);
          p_ += n;
        } while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x80);
        continue;
      }
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
      }
      // A backslash escape.
      if (plain) {
        // Sized once: growing by doubling would leave up to twice a long text's size allocated,
        // and briefly three times while it grows.
        out.reserve(capacity_for(static_cast<std::size_t>(p_ - run) +
                                 detail::decoded_size_bound(p_, end_)));
        plain = false;
      }
      out.append(run, p_);
      if (!parse_escape(out)) return false;
      run = p_;
    }
  }

  // p_ is at a backslash inside a string; appends the escaped character and moves past it.
  bool parse_escape(std::string& out) {
    const char* escape = p_;
    ++p_;
    if (p_ == end_) return fail("EOF while parsing a string", p_);
    char e = *p_++;
    switch (e) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail("invalid escape", escape);
    }
    std::uint32_t cp = 0;
    if (!read_hex4(escape, cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point", escape);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const char* second = p_;
      if (end_ - p_ < 2) {
        if (p_ == end_ || (*p_ == '\\' && p_ + 1 == end_))
          return fail("EOF while parsing a string", end_);
        return fail("lone leading surrogate in hex escape", escape);
      }
      if (p_[0] != '\\' || p_[1] != 'u')
        return fail("lone leading surrogate in hex escape", escape);
      p_ += 2;
      std::uint32_t low = 0;
      if (!read_hex4(second, low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("invalid unicode code point", second);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Reads the four hex digits of a \u escape that begins at `escape`.
  bool read_hex4(const char* escape, std::uint32_t& cp) {
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail("EOF while parsing a string", p_);
      int d = hex_digit(*p_);
      if (d < 0) return fail("invalid escape", escape);
      cp = (cp << 4) | static_cast<std::uint32_t>(d);
      ++p_;
    }
    return true;
  }

  bool enter(const char* bracket) {
    if (++depth_ > kMaxParseDepth) return fail("recursion limit exceeded", bracket);
    return true;
  }

  bool parse_array(Value& out) {
    if (!enter(p_)) return false;
    ++p_;
    std::size_t base = values_.size();
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out = Value(Array{});
      --depth_;
      return true;
    }
    for (;;) {
      Value element;
      if (!parse_value(element)) return false;
      values_.push_back(std::move(element));
      skip_ws();
      if (p_ == end_) return fail("EOF while parsing a list", p_);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == ']') return fail("trailing comma", p_);
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        break;
      }
      return fail("expected `,` or `]`", p_);
    }
    Array items(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                std::make_move_iterator(values_.end()));
    values_.resize(base);
    out = Value(std::move(items));
    --depth_;
    return true;
  }

  bool parse_object(Value& out) {
    if (!enter(p_)) return false;
    ++p_;
    std::size_t base = members_.size();
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out = Value(Object{});
      --depth_;
      return true;
    }
    for (;;) {
      if (p_ == end_) return fail("EOF while parsing an object", p_);
      if (*p_ != '"') return fail("key must be a string", p_);
      const char* key_at = p_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (p_ == end_) return fail("EOF while parsing an object", p_);
      if (*p_ != ':') return fail("expected `:`", p_);
      ++p_;
      skip_ws();
      Value value;
      if (!parse_value(value)) return false;
      members_.emplace_back(std::move(key), std::move(value));
      if (repeated_ == RepeatedNames::Reject) key_at_.push_back(key_at);
      skip_ws();
      if (p_ == end_) return fail("EOF while parsing an object", p_);
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') return fail("trailing comma", p_);
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        break;
      }
      return fail("expected `,` or `}`", p_);
    }
    std::size_t count = members_.size() - base;
    std::size_t repeat = count;
    std::size_t n = merge_duplicates(members_.data() + base, count, repeated_, repeat);
    if (repeat != count) return fail("repeated member name", key_at_[base + repeat]);
    Object object;
    std::vector<Member>& slots = object.members();
    slots.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      slots.push_back(std::move(members_[base + i]));
    members_.resize(base);
    if (repeated_ == RepeatedNames::Reject) key_at_.resize(base);
    out = Value(std::move(object));
    --depth_;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  RepeatedNames repeated_;
  std::size_t depth_ = 0;
  // Scratch stacks shared by all levels: elements and members collect here until their container
  // closes, and then move once into a container of exactly the right size.
  std::vector<Value> values_;
  std::vector<Member> members_;
  // With Reject: where each collected member's name begins (parallel to members_), for the error.
  std::vector<const char*> key_at_;
  const char* error_ = "";
  const char* error_at_ = nullptr;
};

}  // namespace

Result<Value> parse(std::string_view text, RepeatedNames repeated) {
  return Parser(text, repeated).run();
}

}  // namespace quobrel::json
