/*
 * Tests json::parse together with to_compact: compact texts must come back byte for byte, other
 * texts come back with escapes and whitespace normalised, and malformed JSON or UTF-8 is refused
 * with messages giving a 1-based line and column. Further cases cover the kMaxParseDepth nesting
 * limit and repeated member names: the last value is kept in the first place, or the text is
 * refused under RepeatedNames::Reject. Others cover large and hostile objects, random byte
 * mutations, and how much memory decoded strings take. The last test checks
 * detail::decoded_size_bound against a reference reading written here.
 */
#include "json/parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/scan.h"
#include "json/write.h"

namespace quobrel::json {
namespace {

// Gives "(parsed)" for accepted input, so a wrong acceptance shows up as a mismatched message.
std::string error_of(std::string_view text) {
  Result<Value> r = parse(text);
  if (r.ok()) return "(parsed)";
  return r.error().message();
}

TEST(JsonParse, CompactInputRoundTripsByteForByte) {
  // Every case is already compact, so to_compact must give back the same bytes: numbers keep their
  // spelling and exponent case, non-ASCII and DEL bytes stay raw, and control characters keep the
  // escapes shown.
  const char* cases[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "1.0",
      "1E+2",
      "1e-7",
      "-0.0e0",
      "123456789012345678901234567890",
      "3.141592653589793238462643383279",
      "\"\"",
      "\"plain text\"",
      "\"a/b\"",
      "\"quote \\\" and backslash \\\\\"",
      "\"\\b\\t\\n\\f\\r\"",
      "\"\\u0000\\u0001\\u001f\\u000b\"",
      "\"h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8\"",
      "\"\x7F\"",
      "[]",
      "{}",
      "[[[]]]",
      "{\"\":\"\"}",
      "[1,-2.5,\"x\",null,true,false,{},[]]",
      "{\"b\":1,\"a\":[1,2,{\"c\":null}],\"z\":{\"y\":{\"x\":\"w\"}}}",
      "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\\n\"}],\"n\":1E+2}",
  };
  for (const char* text : cases) {
    Result<Value> r = parse(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    EXPECT_EQ(to_compact(*r), text);
  }
}

TEST(JsonParse, WriterNormalisesEscapesAndWhitespace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\"\\/\"", "\"/\""},
      {"\"\\u00e9\"", "\"\xC3\xA9\""},
      {"\"\\u00E9\"", "\"\xC3\xA9\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"\"\\u001F\"", "\"\\u001f\""},
      {"\"\\u0008\\u0009\\u000a\\u000C\\u000d\"", "\"\\b\\t\\n\\f\\r\""},
      {"\"\\u0022\\u005c\"", "\"\\\"\\\\\""},
      {"\"\\u007f\\u2028\"", "\"\x7F\xE2\x80\xA8\""},
      {"\"\\u0041\"", "\"A\""},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] ,\n\"b\" : { } }\n ", "{\"a\":[1,2],\"b\":{}}"},
  };
  for (const Case& c : cases) {
    Result<Value> r = parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(to_compact(*r), c.out) << c.in;
  }
}

TEST(JsonParse, DecodedStringContent) {
  Result<Value> r = parse("\"a\\u0000b\\ud834\\udd1e\\\\\"");
  ASSERT_TRUE(r.ok());
  // The explicit length 8 keeps the embedded NUL: a, NUL, b, the four bytes of the surrogate pair
  // and the backslash.
  EXPECT_EQ(r->as_string(), std::string("a\0b\xF0\x9D\x84\x9E\\", 8));
}

TEST(JsonParse, NumbersKeepTheirText) {
  // number_text is the spelling from the source, so 0.10 keeps its trailing zero and the 30-digit
  // integer loses nothing.
  Result<Value> r = parse("[1.0,1E+2,-0,123456789012345678901234567890,0.10]");
  ASSERT_TRUE(r.ok());
  const Array& a = r->as_array();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].number_text(), "1.0");
  EXPECT_EQ(a[1].number_text(), "1E+2");
  EXPECT_EQ(a[2].number_text(), "-0");
  EXPECT_EQ(a[3].number_text(), "123456789012345678901234567890");
  EXPECT_EQ(a[4].number_text(), "0.10");
}

TEST(JsonParse, RefusesMalformedInput) {
  // The refused forms are trailing or leading commas, leading zeros and incomplete numbers, JSON5
  // and JavaScript extras, raw control characters and bad escapes. Also refused are overlong,
  // surrogate or out-of-range UTF-8, lone surrogate escapes, a byte order mark, content after the
  // value, comments, partial literals, unclosed containers, and \v or \f used as whitespace.
  const char* cases[] = {
      "",
      " ",
      "[1,]",
      "{\"a\":1,}",
      "[,1]",
      "{,}",
      "01",
      "-01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "1e+",
      "1.e5",
      "0x10",
      "NaN",
      "-Infinity",
      "Infinity",
      "'a'",
      "{'a':1}",
      "{a:1}",
      "\"tab\there\"",
      "\"nl\nhere\"",
      "\"\x1F\"",
      "\"\\x41\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\U0041\"",
      "\"\xC0\x80\"",          // overlong NUL
      "\"\xC1\xBF\"",          // overlong
      "\"\xE0\x80\x80\"",      // overlong 3-byte
      "\"\xF0\x80\x80\x80\"",  // overlong 4-byte
      "\"\xED\xA0\x80\"",      // surrogate D800 in UTF-8
      "\"\xED\xBF\xBF\"",      // surrogate DFFF in UTF-8
      "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xF5\x80\x80\x80\"",
      "\"\x80\"",  // stray continuation
      "\"\xFF\"",
      "\"\xE2\x82\"",  // truncated
      "\"\xE2\x82",
      "\"\xC3\x28\"",
      "[1]\xFF",
      "\xC3\xA9",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\ud800\\ud800\"",
      "\"\\ud800x\"",
      "\"\\ud800\\n\"",
      "\xEF\xBB\xBF{}",
      "1 2",
      "{} {}",
      "[] x",
      "// c\n1",
      "/* c */ 1",
      "[1 /* c */]",
      "[1] // c",
      "tru",
      "nul",
      "True",
      "[",
      "]",
      "{",
      "{\"a\"",
      "{\"a\":",
      "{\"a\" 1}",
      "[1 2]",
      "\"abc",
      "\"\\",
      "\v1",
      "\f1",
  };
  for (const char* text : cases) {
    Result<Value> r = parse(text);
    EXPECT_FALSE(r.ok()) << "accepted: " << text;
  }
}

TEST(JsonParse, ErrorTextsNameLineAndColumn) {
  struct Case {
    std::string in;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[1,2,3,4,5]x", "trailing characters at line 1 column 12"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[\"a\\qb\"]", "invalid escape at line 1 column 4"},
      {"[\"\\u12x4\"]", "invalid escape at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 8"},
      {"\"ok\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,\n 2,\n  0x]", "expected `,` or `]` at line 3 column 4"},
      {"{\n\"a\":\r\n  tru", "EOF while parsing a value at line 3 column 6"},
      {"trux", "expected ident at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(c.in), c.message) << c.in;
}

TEST(JsonParse, DepthLimit) {
  std::string ok = std::string(kMaxParseDepth, '[') + std::string(kMaxParseDepth, ']');
  EXPECT_TRUE(parse(ok).ok());
  std::string objects;
  for (std::size_t i = 0; i < kMaxParseDepth; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(kMaxParseDepth, '}');
  EXPECT_TRUE(parse(objects).ok());

  std::string too_deep =
      std::string(kMaxParseDepth + 1, '[') + std::string(kMaxParseDepth + 1, ']');
  // The error falls on the first bracket past the limit, and 100000 unclosed brackets fail there
  // too rather than at the end of the text.
  EXPECT_EQ(error_of(too_deep), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
  // Two levels per 6-byte group: the 129th opening is the "{" of group 65, at byte 385.
  std::string mixed;
  for (int i = 0; i < 50000; ++i)
    mixed += "{\"k\":[";
  EXPECT_EQ(error_of(mixed), "recursion limit exceeded at line 1 column 385");
}

TEST(JsonParse, RepeatedNameReplacesInEarlierPlace) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"{\"a\":1,\"a\":2,\"a\":3,\"b\":4}", "{\"a\":3,\"b\":4}"},
      {"{\"x\":{\"y\":1},\"z\":0,\"x\":[2]}", "{\"x\":[2],\"z\":0}"},
      {"{\"\\u0061\":1,\"a\":2}", "{\"a\":2}"},
  };
  for (const Case& c : cases) {
    Result<Value> r = parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(to_compact(*r), c.out);
  }
}

TEST(JsonParse, RejectRefusesRepeatedNamesWithTheirPosition) {
  struct Case {
    const char* in;
    const char* message;  // nullptr: parses, and the same as with KeepLast
  };
  // Reject reports the later occurrence's opening quote: in the first case column 14 is the quote
  // before the second a, and with three a's the earlier repeat at column 8 is the one reported.
  const Case cases[] = {
      {"{\"a\":1,\"b\":2,\"a\":3}", "repeated member name at line 1 column 14"},
      {"{\"a\":1,\"a\":2,\"a\":3}", "repeated member name at line 1 column 8"},
      // Equal after unescaping.
      {"{\"\\u0061\":1,\n  \"a\":2}", "repeated member name at line 2 column 3"},
      // The inner object closes first, so its repeat is the one reported.
      {"{\"a\":1,\"a\":{\"b\":1,\"b\":2}}", "repeated member name at line 1 column 19"},
      {"[{\"x\":1},{\"x\":2,\"y\":{},\"x\":3}]", "repeated member name at line 1 column 24"},
      // The same name in different objects, or differing only in case, is no repeat.
      {"{\"a\":{\"a\":1},\"b\":[{\"a\":2},{\"a\":3}],\"A\":4}", nullptr},
      {"{}", nullptr},
      {"[1,\"a\",{\"k\":null}]", nullptr},
      // A syntax error before the object closes wins over the repeat.
      {"{\"a\":1,\"a\":2", "EOF while parsing an object at line 1 column 13"},
  };
  for (const Case& c : cases) {
    Result<Value> r = parse(c.in, RepeatedNames::Reject);
    if (c.message == nullptr) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
      // A text Reject accepts must give the same value as the default mode.
      EXPECT_EQ(to_compact(*r), to_compact(parse(c.in).value())) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().message(), c.message) << c.in;
    }
  }
}

// Objects past the pairwise limit find repeats by sorting: the earliest repeating member in
// source order is reported, whichever name sorts first.
TEST(JsonParse, RejectInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // text.size() + 1 is the column of the appended k50's quote, the first repeat in source order,
  // reported though the later k1 repeat sorts before it.
  std::size_t at = text.size() + 1;
  text += "\"k50\":0,\"k1\":0,\"k50\":1}";
  Result<Value> r = parse(text, RepeatedNames::Reject);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "repeated member name at line 1 column " + std::to_string(at));

  std::string distinct = "{";
  for (int i = 0; i < 5000; ++i)
    distinct += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  // Replacing the trailing comma closes the object; 5000 distinct names must pass Reject and round
  // trip unchanged.
  distinct.back() = '}';
  Result<Value> d = parse(distinct, RepeatedNames::Reject);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(to_compact(*d), distinct);
}

// Big enough to take the sorting path for repeated names.
TEST(JsonParse, ManyMembersWithRepeats) {
  const int n = 200000;
  std::string text = "{";
  for (int i = 0; i < n; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // k5 and k199999 repeat: the object keeps n members, k5 ends with "again" at index 5 and k199999
  // with true at the end, while k199998 before it is untouched.
  text += "\"k5\":\"five\",\"k199999\":true,\"k5\":\"again\"}";
  Result<Value> r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Object& o = r->as_object();
  ASSERT_EQ(o.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(o.members()[5].first, "k5");
  EXPECT_EQ(o.members()[5].second.as_string(), "again");
  EXPECT_EQ(o.members()[n - 1].first, "k199999");
  EXPECT_TRUE(o.members()[n - 1].second.as_bool());
  EXPECT_EQ(o.members()[n - 2].second.number_text(), std::to_string(n - 2));

  // Same-size object, every name repeated: the second pass's values land in the first's places.
  std::string twice = "{";
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 20; ++i)
      twice += "\"n" + std::to_string(i) + "\":" + std::to_string(pass * 100 + i) + ",";
  twice.back() = '}';
  Result<Value> t = parse(twice);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->as_object().size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(t->as_object().members()[i].first, "n" + std::to_string(i));
    EXPECT_EQ(t->as_object().members()[i].second.number_text(), std::to_string(100 + i));
  }
}

// One name repeated very often (a hostile body) must stay linearithmic: the last value wins, in
// the first occurrence's place.
TEST(JsonParse, OneNameRepeatedVeryOften) {
  const int n = 300000;
  std::string text = "{\"first\":0,";
  for (int i = 0; i < n; ++i)
    text += "\"a\":" + std::to_string(i) + ",";
  text += "\"last\":1}";
  Result<Value> r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Only one a member remains, holding the last value n - 1, between first and last.
  EXPECT_EQ(to_compact(*r), "{\"first\":0,\"a\":" + std::to_string(n - 1) + ",\"last\":1}");
}

TEST(JsonParse, LongStringsWithEscapesAcrossScanBlocks) {
  std::string content;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    content += "abcdefghij\\n\xC3\xA9\\\"\\u00e9xyz/";
    expected += "abcdefghij\n\xC3\xA9\"\xC3\xA9xyz/";
  }
  Result<Value> r = parse("\"" + content + "\"");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->as_string(), expected);
  // A bad byte deep in a long string is still found.
  std::string bad = "\"" + std::string(1000, 'a') + "\x01\"";
  // Column 1002: the quote is byte 1 and the thousand a's fill bytes 2 to 1001.
  EXPECT_EQ(error_of(bad),
            "control character (\\u0000-\\u001F) found while parsing a string at "
            "line 1 column 1002");
}

// Byte-level corruption of a valid document: never a crash; what is accepted writes a compact
// text that reads back to itself.
TEST(JsonParse, MutatedInputsNeverCrash) {
  // The seed repeats the top-level name a, so mutations also reach repeated-name handling.
  const std::string seed =
      "{\"a\":[1,-2.5e+3,true,false,null,{\"b\":\"x\\u00e9\\ud83d\\ude00\\n\xC3\xA9\"}],"
      "\"c\":{\"d\":[[],{}],\"e\":\"\xF0\x9F\x98\x80/\\\\\"},\"a\":0}";
  ASSERT_TRUE(parse(seed).ok());
  const char bytes[] = {'{',    '}',    '[',    ']',    '"',    '\\',  ',',  ':',
                        '0',    '-',    'e',    '.',    'u',    ' ',   '\n', '\x00',
                        '\x1f', '\x80', '\xC3', '\xED', '\xF4', '\xFF'};
  // A xorshift generator from a fixed state keeps the mutations the same on each run.
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    // One to three edits per text, each replacing, inserting or erasing one byte; the byte set
    // holds structural characters, number and escape letters, whitespace, NUL, a control byte and
    // high bytes.
    for (int k = 1 + static_cast<int>(next() % 3); k > 0; --k) {
      std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          text[at] = bytes[next() % sizeof bytes];
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), bytes[next() % sizeof bytes]);
          break;
        default:
          text.erase(at, 1);
      }
    }
    Result<Value> r = parse(text);
    if (!r.ok()) {
      EXPECT_NE(r.error().message().find(" at line "), std::string::npos);
      continue;
    }
    ++accepted;
    // The compact form of anything accepted must parse again and write the same text, so writing
    // is a fixed point after one pass.
    std::string once = to_compact(*r);
    Result<Value> again = parse(once);
    ASSERT_TRUE(again.ok()) << once;
    EXPECT_EQ(to_compact(*again), once);
  }
  // Fails if the mutations never yield valid JSON, since then the round-trip check above would
  // never run.
  EXPECT_GT(accepted, 0);
}

// A long string with escapes is allocated once at its decoded size (within the two bytes a
// surrogate pair's bound allows), not grown by doubling.
TEST(JsonParse, LongEscapedStringsAreSizedOnce) {
  struct Case {
    const char* name;
    std::string piece;    // as written in JSON
    std::string decoded;  // what it reads as
    std::size_t slack;    // per piece
  };
  const Case cases[] = {
      {"line feeds", "\\n", "\n", 0},
      {"short lines", "a\\n", "a\n", 0},
      {"quotes and text", "say \\\"hi\\\" ", "say \"hi\" ", 0},
      {"unicode escapes", "\\u00e9x", "\xc3\xa9x", 1},
      {"surrogate pairs", "\\ud83d\\ude00", "\xf0\x9f\x98\x80", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int count = 300000 / static_cast<int>(c.piece.size());
    std::string text = "[\"head ";
    std::string expected = "head ";
    for (int i = 0; i < count; ++i) {
      text += c.piece;
      expected += c.decoded;
    }
    text += "\"]";
    Result<Value> parsed = parse(text);
    ASSERT_TRUE(parsed.ok());
    const std::string& s = parsed->as_array()[0].as_string();
    EXPECT_EQ(s, expected);
    EXPECT_LE(s.capacity(), s.size() + c.slack * static_cast<std::size_t>(count) + 16);
  }
}

TEST(JsonParse, LongStringsGetAnEighthMoreRoom) {
  // A long string's block, once freed, must hold a body written about as long as the request.
  for (const std::string piece : {"abcdefgh", "abc\\ndef"}) {
    SCOPED_TRACE(piece);
    std::string text = "[\"";
    // Pieces are added until the text reaches 3 MiB; the trailing short string must not get the
    // same extra room.
    while (text.size() < (std::size_t{3} << 20))
      text += piece;
    text += "\",\"short\"]";
    Result<Value> parsed = parse(text);
    ASSERT_TRUE(parsed.ok());
    const std::string& s = parsed->as_array()[0].as_string();
    // Capacity must be at least one eighth over the decoded size and at most one eighth over the
    // whole text, plus 16 bytes.
    EXPECT_GE(s.capacity(), s.size() + s.size() / 8);
    EXPECT_LE(s.capacity(), text.size() + text.size() / 8 + 16);
    EXPECT_LE(parsed->as_array()[1].as_string().capacity(), 16u);
  }
}

// The size bound read 64 bytes a step must give what reading escape by escape gives: for strings
// with runs of backslashes, escaped quotes and \u escapes on and around the step edges, and for
// loose bytes without \u escapes, where both readings agree whatever the text.
std::size_t bound_escape_by_escape(const char* p, const char* end) {
  std::size_t n = 0;
  for (;;) {
    const char* q = p;
    while (q < end && *q != '"' && *q != '\\')
      ++q;
    n += static_cast<std::size_t>(q - p);
    if (q == end || *q == '"' || end - q < 2) return n;
    const std::ptrdiff_t width = q[1] == 'u' ? 6 : 2;
    n += q[1] == 'u' ? 3 : 1;
    p = end - q < width ? end : q + width;
  }
}

TEST(JsonParse, SizeBoundMatchesEscapeByEscapeReading) {
  const std::vector<std::string> pieces = {
      "a", "u", "xyz", "\\n", "\\\\", "\\\"", "\\u00e9", "\\ud83d\\ude00", "\xC3\xA9", "\\/"};
  std::mt19937_64 rng(33);
  for (int round = 0; round < 20000; ++round) {
    std::string body;
    // A third of rounds aim near 64, 128 or 192 bytes, within two either way, to put escapes
    // across the 64-byte steps; the rest take any length under 200.
    const std::size_t target = round % 3 == 0 ? 64 * (1 + rng() % 3) + rng() % 5 - 2 : rng() % 200;
    while (body.size() < target)
      body += pieces[rng() % pieces.size()];
    // Starts at its first backslash, as the reader asks; text after the closing quote is ignored.
    const std::string text = "\\n" + body + "\"" + (rng() % 2 == 0 ? "tail\\\"" : "");
    const char* begin = text.data();
    const char* end = begin + text.size();
    const std::size_t bound = detail::decoded_size_bound(begin, end);
    // The bound must match the reference exactly, not just stay above it.
    ASSERT_EQ(bound, bound_escape_by_escape(begin, end)) << text;
    // Without the tail the text is a whole string: the bound holds what it reads as.
    Result<Value> whole = parse("[\"" + text + "]");
    if (whole.ok()) ASSERT_LE(whole->as_array()[0].as_string().size(), bound) << text;
  }
  const std::string loose = "\\\"an";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 200, 'a');
    for (char& c : text)
      c = loose[rng() % loose.size()];
    const char* begin = text.data();
    ASSERT_EQ(detail::decoded_size_bound(begin, begin + text.size()),
              bound_escape_by_escape(begin, begin + text.size()))
        << text;
  }
}

}  // namespace
}  // namespace quobrel::json
