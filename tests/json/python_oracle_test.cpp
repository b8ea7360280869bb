// Random valid documents read by our parser and by Python's json module must give the same
// compact text: Python keeps member order, lets a repeated name's later value replace the earlier
// in place, and (with ensure_ascii off) escapes exactly what our writer escapes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/write.h"
#include "support/python_oracle.h"

namespace quobrel::json {
namespace {

using testing::Rng;
using testing::run_python;

// Encodes a code point as UTF-8 by range: one byte below 0x80, then two, three or four bytes. For
// example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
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
  // The pool holds characters that must be escaped, ones with optional short escapes, and code
  // points of each UTF-8 length from one to four bytes.
  static const char32_t kPool[] = {'a',    'b',    'Z',    '0',     ' ',     '"',    '\\',
                                   '/',    '\b',   '\f',   '\n',    '\r',    '\t',   0x00,
                                   0x01,   0x1F,   0x7F,   0xE9,    0x394,   0x65E5, 0x2028,
                                   0xFEFF, 0xFFFD, 0xFFFF, 0x1F600, 0x10FFFF};
  std::string out = "\"";
  // Zero to eleven characters, so the empty string occurs.
  std::size_t n = rng.below(12);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = kPool[rng.below(std::size(kPool))];
    bool must_escape = cp < 0x20 || cp == '"' || cp == '\\';
    // Characters that must be escaped always are, and any other is written raw two times in three
    // and escaped otherwise.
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
    // Above the 16-bit range a UTF-16 surrogate pair is needed. For 0x1F600, v = 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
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
  // No newline here, because the Python script splits its input on newlines, one document per
  // line, and string literals always escape newline.
  static const char kWs[] = {' ', '\t', '\r'};
  std::string out;
  // Two times in three there is no whitespace; otherwise zero to two characters.
  if (rng.below(3) == 0)
    for (std::size_t i = rng.below(3); i > 0; --i)
      out += kWs[rng.below(3)];
  return out;
}

std::string document(Rng& rng, int depth) {
  // From depth 5 only scalars (kinds 0 to 4) are drawn, which bounds nesting. Strings take two
  // kinds of the seven, doubling their share.
  std::size_t kind = depth >= 5 ? rng.below(5) : rng.below(7);
  switch (kind) {
    case 0:
      return "null";
    case 1:
      return rng.below(2) ? "true" : "false";
    case 2: {
      // Includes an integer too long for 64 bits, which must come back with the same digits from
      // both sides.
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
    // Builds an object whose names come from a small table in which some entries differ from
    // others only in escaping, so a repeat may appear only after unescaping.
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

// A fixed seed makes the same documents on each run, so a failure reproduces.
std::vector<std::string> random_documents(std::uint64_t seed, int count) {
  Rng rng{seed};
  std::vector<std::string> docs;
  for (int i = 0; i < count; ++i)
    docs.push_back(ws(rng) + document(rng, 0) + ws(rng));
  return docs;
}

TEST(JsonPythonOracle, RandomDocumentsMatchPythonJson) {
  std::vector<std::string> docs = random_documents(0x243F6A8885A308D3ull, 3000);
  // The script reads one document per line and writes one compact result per line; [:-1] drops the
  // piece after the final newline.
  std::vector<std::string> expected = run_python(R"(import json, sys
out = []
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    v = json.loads(line.decode('utf-8'))
    out.append(json.dumps(v, ensure_ascii=False, separators=(',', ':')).encode('utf-8'))
open(sys.argv[2], 'wb').write(b'\n'.join(out) + b'\n')
)",
                                                 docs);
  // Equal counts are checked first, so the per-line indexing below stays in range.
  ASSERT_EQ(expected.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    Result<Value> r = parse(docs[i]);
    // ASSERT stops at the first document the parser refuses, since its output would be meaningless
    // to compare.
    ASSERT_TRUE(r.ok()) << docs[i] << ": " << r.error().message();
    EXPECT_EQ(to_compact(*r), expected[i]) << docs[i];
  }
}

// Python's object_pairs_hook sees every member as written: a document is refused exactly when
// some object repeats a name after unescaping.
TEST(JsonPythonOracle, RejectRepeatedNamesAgreesWithPython) {
  std::vector<std::string> docs = random_documents(0x13198A2E03707344ull, 3000);
  std::vector<std::string> expected = run_python(R"(import json, sys
def pairs(ps):
    names = [k for k, _ in ps]
    if len(set(names)) != len(names):
        raise ValueError('repeat')
    return dict(ps)
out = []
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    try:
        v = json.loads(line.decode('utf-8'), object_pairs_hook=pairs)
        out.append(json.dumps(v, ensure_ascii=False, separators=(',', ':')).encode('utf-8'))
    except ValueError:
        out.append(b'(rejected)')
open(sys.argv[2], 'wb').write(b'\n'.join(out) + b'\n')
)",
                                                 docs);
  ASSERT_EQ(expected.size(), docs.size());
  std::size_t rejected = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // With Reject, any object naming a member twice must fail; otherwise the parse must match
    // Python's text.
    Result<Value> r = parse(docs[i], RepeatedNames::Reject);
    if (expected[i] == "(rejected)") {
      ++rejected;
      ASSERT_FALSE(r.ok()) << docs[i];
      // rfind with position 0 is a starts-with test on the message.
      EXPECT_EQ(r.error().message().rfind("repeated member name at line ", 0), 0u) << docs[i];
    } else {
      ASSERT_TRUE(r.ok()) << docs[i] << ": " << r.error().message();
      EXPECT_EQ(to_compact(*r), expected[i]) << docs[i];
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(rejected, docs.size() / 20);
  // With 3000 documents this requires more than 150 and fewer than 2700 rejections.
  EXPECT_LT(rejected, docs.size() * 9 / 10);
}

}  // namespace
}  // namespace quobrel::json
