// Random valid documents read by our parser and by Python's json module must give the same
// compact text: Python keeps member order, lets a repeated name's later value replace the earlier
// in place, and (with ensure_ascii off) escapes exactly what our writer escapes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "json/parse.h"
#include "json/write.h"

namespace quobrel::json {
namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_u_escape(std::string& out, unsigned unit, Rng& rng) {
  const char* digits = rng.below(2) ? "0123456789abcdef" : "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += digits[(unit >> shift) & 0xF];
}

// A JSON string literal: each character raw where allowed, or escaped in one of its forms.
std::string string_literal(Rng& rng) {
  static const char32_t kPool[] = {'a',    'b',    'Z',    '0',     ' ',     '"',    '\\',
                                   '/',    '\b',   '\f',   '\n',    '\r',    '\t',   0x00,
                                   0x01,   0x1F,   0x7F,   0xE9,    0x394,   0x65E5, 0x2028,
                                   0xFEFF, 0xFFFD, 0xFFFF, 0x1F600, 0x10FFFF};
  std::string out = "\"";
  std::size_t n = rng.below(12);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = kPool[rng.below(std::size(kPool))];
    bool must_escape = cp < 0x20 || cp == '"' || cp == '\\';
    if (!must_escape && rng.below(3) != 0) {
      append_utf8(out, cp);
      continue;
    }
    switch (cp) {
      case '"':
      case '\\':
      case '/':
        if (rng.below(2)) {
          out += '\\';
          out += static_cast<char>(cp);
          continue;
        }
        break;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10), rng);
      append_u_escape(out, 0xDC00 + (v & 0x3FF), rng);
    } else {
      append_u_escape(out, cp, rng);
    }
  }
  out += '"';
  return out;
}

std::string ws(Rng& rng) {
  static const char kWs[] = {' ', '\t', '\r'};
  std::string out;
  if (rng.below(3) == 0)
    for (std::size_t i = rng.below(3); i > 0; --i)
      out += kWs[rng.below(3)];
  return out;
}

std::string document(Rng& rng, int depth) {
  std::size_t kind = depth >= 5 ? rng.below(5) : rng.below(7);
  switch (kind) {
    case 0:
      return "null";
    case 1:
      return rng.below(2) ? "true" : "false";
    case 2: {
      static const char* kInts[] = {"0", "7", "-12", "1234567890123456789012345", "-999"};
      return kInts[rng.below(std::size(kInts))];
    }
    case 3:
    case 4:
      return string_literal(rng);
    case 5: {
      std::string out = "[" + ws(rng);
      std::size_t n = rng.below(5);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += "," + ws(rng);
        out += document(rng, depth + 1) + ws(rng);
      }
      return out + "]";
    }
    default: {
      // Few distinct names, so repeats are common.
      static const char* kKeys[] = {"\"a\"",   "\"b\"", "\"\\u0061\"", "\"k\\/x\"",
                                    "\"k/x\"", "\"\"",  "\"\xC3\xA9\""};
      std::string out = "{" + ws(rng);
      std::size_t n = rng.below(6);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += "," + ws(rng);
        out += kKeys[rng.below(std::size(kKeys))] + ws(rng) + ":" + ws(rng) +
               document(rng, depth + 1) + ws(rng);
      }
      return out + "}";
    }
  }
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(JsonPythonOracle, RandomDocumentsMatchPythonJson) {
  Rng rng{0x243F6A8885A308D3ull};
  std::vector<std::string> docs;
  for (int i = 0; i < 3000; ++i)
    docs.push_back(ws(rng) + document(rng, 0) + ws(rng));

  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quobrel_json_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in.txt", std::ios::binary);
    for (const std::string& d : docs)
      in << d << '\n';
  }
  std::ofstream(dir / "oracle.py") << R"(import json, sys
out = []
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    v = json.loads(line.decode('utf-8'))
    out.append(json.dumps(v, ensure_ascii=False, separators=(',', ':')).encode('utf-8'))
open(sys.argv[2], 'wb').write(b'\n'.join(out) + b'\n')
)";
  std::string cmd = std::string(QUOBREL_PYTHON) + " " + (dir / "oracle.py").string() + " " +
                    (dir / "in.txt").string() + " " + (dir / "out.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string expected_all = read_file(dir / "out.txt");
  std::filesystem::remove_all(dir);

  std::size_t pos = 0;
  for (const std::string& d : docs) {
    std::size_t nl = expected_all.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string expected = expected_all.substr(pos, nl - pos);
    pos = nl + 1;
    Result<Value> r = parse(d);
    ASSERT_TRUE(r.ok()) << d << ": " << r.error().message();
    EXPECT_EQ(to_compact(*r), expected) << d;
  }
}

}  // namespace
}  // namespace quobrel::json
