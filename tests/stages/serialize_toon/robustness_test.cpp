// Random JSON texts shaped like tables (rows with shared, missing and repeated names, nested and
// empty objects, arrays in cells) through the stage's text step with every switch combination and
// several row minimums: it never fails, is deterministic, and writes valid UTF-8; a result that
// is JSON again is compact JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "json/parse.h"
#include "json/write.h"
#include "stages/serialize_toon/stage.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

const char* const KEYS[] = {"\"a\"", "\"b\"", "\"c\"", "\"a.b\"", "\"\"", "\"id\"", "\"x y\""};
const char* const SCALARS[] = {"null",
                               "true",
                               "false",
                               "0",
                               "-0",
                               "1.50",
                               "1e999999999",
                               "12345678901234567891",
                               "\"\"",
                               "\"a,b\"",
                               "\" pad\"",
                               "\"-x\"",
                               "\"caf\xC3\xA9\"",
                               "\"q\\\"\\n\"",
                               "\"1.5\""};

std::string random_value(std::mt19937& random, int depth);

std::string random_object(std::mt19937& random, int depth) {
  std::string out = "{";
  for (unsigned i = 0, n = random() % 4; i < n; ++i) {
    if (i) out += ',';
    out += KEYS[random() % std::size(KEYS)];
    out += ':';
    out += random() % 5 == 0 ? random_value(random, depth + 1)
                             : SCALARS[random() % std::size(SCALARS)];
  }
  return out + "}";
}

std::string random_value(std::mt19937& random, int depth) {
  switch (depth >= 4 ? 0 : random() % 4) {
    case 0:
      return SCALARS[random() % std::size(SCALARS)];
    case 1:
      return random_object(random, depth);
    default: {
      // Mostly arrays of objects, so tables of every kind occur.
      std::string out = "[";
      for (unsigned i = 0, n = random() % 7; i < n; ++i) {
        if (i) out += ',';
        out += random() % 6 == 0 ? random_value(random, depth + 1) : random_object(random, depth);
      }
      return out + "]";
    }
  }
}

TEST(SerializeToonRobustness, RandomTablesUnderEverySwitch) {
  std::mt19937 random(20261212);
  // How often each outcome occurred: CSV, TOON text, compact JSON holding TOON strings.
  std::size_t csv = 0;
  std::size_t toon = 0;
  std::size_t nested = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string text = random_value(random, 0);
    for (unsigned switches = 0; switches < 16; ++switches) {
      for (std::uint64_t min_rows : {0u, 1u, 2u, 3u}) {
        SerializeToonOptions o;
        o.min_rows = min_rows;
        o.nested = switches & 1;
        o.csv = switches & 2;
        o.flatten = switches & 4;
        o.buckets = switches & 8;
        const Result<std::optional<SerializedText>> first = serialize_text(text, o);
        ASSERT_TRUE(first.ok()) << text << " switches " << switches << " min_rows " << min_rows;
        const Result<std::optional<SerializedText>> again = serialize_text(text, o);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*first, *again) << text;
        if (!first.value()) continue;
        const std::string& out = first.value()->text;
        EXPECT_TRUE(text::is_valid_utf8(out)) << text;
        if (first.value()->format == TableFormat::Csv) {
          ++csv;
        } else if (Result<json::Value> reread = json::parse(out); reread.ok()) {
          EXPECT_EQ(json::to_compact(*reread), out) << text;
          ++nested;
        } else {
          ++toon;
        }
      }
    }
  }
  EXPECT_GT(csv, 100u);
  EXPECT_GT(toon, 100u);
  EXPECT_GT(nested, 100u);
}

}  // namespace
}  // namespace quobrel
