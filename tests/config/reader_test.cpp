/*
 * Exercises read_dense_config on parsed TOML tables. Unknown keys and keys in other letter case
 * are ignored, each known key must carry a value of its field's kind, and fields left out keep
 * their defaults. Errors come back as a Result whose message starts with the offending key. The
 * helpers below run a read and either expect success or return that message.
 */
#include "config/reader.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "config/support.h"

namespace quobrel {
namespace {

using testing_support::parse_toml;

Result<DenseConfig> read(std::string_view toml) {
  return read_dense_config(parse_toml(toml));
}

DenseConfig read_ok(std::string_view toml) {
  Result<DenseConfig> r = read(toml);
  // The detail is streamed on failure. The ok() checks keep error() from being called on a
  // success.
  EXPECT_TRUE(r.ok()) << toml << ": " << (r.ok() ? "" : r.error().detail());
  // Falling back to the defaults lets the calling check go on after the failure has been recorded.
  return r.ok() ? *r : DenseConfig::defaults();
}

std::string read_error(std::string_view toml) {
  Result<DenseConfig> r = read(toml);
  EXPECT_FALSE(r.ok()) << toml;
  // Only the top message is returned; the tests match it by its key prefix.
  return r.ok() ? "" : r.error().message();
}

TEST(ConfigReader, EmptyTableAndUnknownKeysGiveTheDefaults) {
  EXPECT_EQ(read_ok(""), DenseConfig::defaults());
  // Hygiene differs only in case and is ignored, like the other unknown keys, sub-tables and
  // arrays of tables, whatever their values' types.
  EXPECT_EQ(read_ok("Hygiene = false\npreset = 5\ntheme = []\n[sub.x]\ny = 1\n"
                    "[[unknown]]\na = 1\n[[unknown]]\nb = [1, 'x']\n"),
            DenseConfig::defaults());
  EXPECT_FALSE(read_ok("").auto_);
}

TEST(ConfigReader, OneKeyChangesOneField) {
  DenseConfig expected = DenseConfig::defaults();
  expected.hygiene = false;
  EXPECT_EQ(read_ok("hygiene = false"), expected);
}

TEST(ConfigReader, EveryKindOfField) {
  // The largest values fit their fields: 2^63 - 1 in a u64 field and 2^32 - 1 in the u32 field.
  const DenseConfig c = read_ok(R"(
serialize = false
auto = true
memo = false
quality_gate = false
serialize_min_rows = 0
output_max_tokens = 512
output_token_budget = 0
json_crush_max_rows = 9223372036854775807
dedup_near_max_distance = 4294967295
numeric_sig_figs = 3
retrieve_keep_ratio = 1
retrieve_mmr_lambda = 0.25
output_level = "DRAFT"
toolout_mode = " Aggressive\t"
image_detail = "low"
)");
  EXPECT_FALSE(c.serialize);
  EXPECT_TRUE(c.auto_);
  EXPECT_FALSE(c.memo);
  EXPECT_FALSE(c.quality_gate);
  EXPECT_EQ(c.serialize_min_rows, 0u);
  EXPECT_EQ(c.output_max_tokens, 512u);
  EXPECT_EQ(c.output_token_budget, 0u);
  EXPECT_EQ(c.json_crush_max_rows, 9223372036854775807ull);
  EXPECT_EQ(c.dedup_near_max_distance, 4294967295u);
  EXPECT_EQ(c.numeric_sig_figs, 3u);
  EXPECT_EQ(c.retrieve_keep_ratio, 1.0);
  EXPECT_EQ(c.retrieve_mmr_lambda, 0.25);
  EXPECT_EQ(c.output_level, "DRAFT");  // stored as written
  // Text fields are not trimmed or folded on reading; the raw text stays in the record.
  EXPECT_EQ(c.toolout_mode, " Aggressive\t");
  EXPECT_EQ(c.image_detail, "low");
  // Fields the file leaves out keep their defaults.
  EXPECT_TRUE(c.hygiene);
  EXPECT_EQ(c.toolout_max_lines, 40u);
  EXPECT_EQ(read_ok("").numeric_sig_figs, std::nullopt);
  EXPECT_EQ(read_ok("").image_detail, std::nullopt);
}

TEST(ConfigReader, IntegersBecomeTheNearestDouble) {
  // 2^53 + 1 has no exact double and rounds to 2^53, the nearest one.
  EXPECT_EQ(read_ok("retrieve_keep_ratio = 9007199254740993").retrieve_keep_ratio,
            9007199254740992.0);
  // Negative integers are accepted for double fields, unlike for the unsigned ones.
  EXPECT_EQ(read_ok("retrieve_keep_ratio = -3").retrieve_keep_ratio, -3.0);
}

TEST(ConfigReader, NanAndInfinityAreStored) {
  // Non-finite values are stored without a range check.
  EXPECT_TRUE(std::isnan(read_ok("retrieve_keep_ratio = nan").retrieve_keep_ratio));
  EXPECT_EQ(read_ok("retrieve_mmr_lambda = -inf").retrieve_mmr_lambda,
            -std::numeric_limits<double>::infinity());
  EXPECT_EQ(read_ok("retrieve_keep_ratio = +inf").retrieve_keep_ratio,
            std::numeric_limits<double>::infinity());
}

TEST(ConfigReader, DateTimesBecomeTheirTomlText) {
  struct Case {
    std::string_view toml;
    std::string text;
  };
  // A date-time given to a text field is stored as TOML-formatted text. A space separator becomes
  // T, and trailing zeros of fractional seconds are dropped, so .500 becomes .5.
  const Case cases[] = {
      {"output_level = 1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
      {"output_level = 1979-05-27 07:32:00-07:00", "1979-05-27T07:32:00-07:00"},
      {"output_level = 1979-05-27T00:32:00.999999+05:30", "1979-05-27T00:32:00.999999+05:30"},
      {"output_level = 1979-05-27T07:32:00", "1979-05-27T07:32:00"},
      {"output_level = 1979-05-27", "1979-05-27"},
      {"output_level = 07:32:00.500", "07:32:00.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_ok(c.toml).output_level, c.text) << c.toml;
  EXPECT_EQ(read_ok("toolout_mode = 0001-01-01").toolout_mode, "0001-01-01");
  EXPECT_EQ(read_ok("image_detail = 23:59:59").image_detail, "23:59:59");
}

TEST(ConfigReader, WrongKindsFailAndNameTheKey) {
  struct Case {
    std::string_view toml;
    std::string_view key;
  };
  // Each case must fail with a message that starts with the key and a colon. Dotted keys,
  // sub-tables and arrays of tables under a field name fail under that top-level name.
  const Case cases[] = {
      {"hygiene = 'false'", "hygiene"},
      {"hygiene = 0", "hygiene"},
      {"hygiene = 1.0", "hygiene"},
      {"memo = []", "memo"},
      {"auto = 1979-05-27", "auto"},
      {"toolout_max_lines = -1", "toolout_max_lines"},
      {"toolout_max_lines = 4.0", "toolout_max_lines"},
      {"toolout_max_lines = '4'", "toolout_max_lines"},
      {"toolout_max_lines = true", "toolout_max_lines"},
      {"output_max_tokens = -5", "output_max_tokens"},
      {"dedup_near_max_distance = 4294967296", "dedup_near_max_distance"},
      {"dedup_near_max_distance = -1", "dedup_near_max_distance"},
      {"numeric_sig_figs = 4294967296", "numeric_sig_figs"},
      {"numeric_sig_figs = 2.5", "numeric_sig_figs"},
      {"retrieve_keep_ratio = '0.3'", "retrieve_keep_ratio"},
      {"retrieve_keep_ratio = true", "retrieve_keep_ratio"},
      {"output_level = 3", "output_level"},
      {"output_level = ['draft']", "output_level"},
      {"image_detail = false", "image_detail"},
      {"retrieve.keep_ratio = 0.3", "retrieve"},
      {"[retrieve]\nkeep_ratio = 0.3", "retrieve"},
      {"[[dedup]]", "dedup"},
      {"cache = {}", "cache"},
  };
  for (const Case& c : cases) {
    const std::string message = read_error(c.toml);
    EXPECT_EQ(message.rfind(std::string(c.key) + ": ", 0), 0u) << c.toml << " -> " << message;
  }
  // The full message names the key, the kind found with its value, and the kind expected.
  EXPECT_EQ(read_error("hygiene = 0"), "hygiene: invalid type: integer `0`, expected a boolean");
  EXPECT_EQ(read_error("toolout_max_lines = -1"),
            "toolout_max_lines: invalid value: integer `-1`, expected an integer from 0 up");
  // Zero is inside the accepted range, so the error for -1 above is about the sign alone.
  EXPECT_EQ(read_ok("toolout_max_lines = 0").toolout_max_lines, 0u);
}

TEST(ConfigReader, AFailureDiscardsWhatWasRead) {
  // A wrong value among good ones fails the whole read.
  EXPECT_FALSE(read("hygiene = false\nngram = true\nserialize = 'no'\n").ok());
}

TEST(ConfigReader, ANonTableExpectsTheStruct) {
  for (std::string_view toml : {"v = 'x'", "v = 3", "v = true", "v = 1979-05-27", "v = 1.5"}) {
    const toml::table t = parse_toml(toml);
    // Feeds the reader a non-table value directly; each scalar kind is refused with the
    // struct-expected message.
    Result<DenseConfig> r = read_dense_config(*t.get("v"));
    ASSERT_FALSE(r.ok()) << toml;
    EXPECT_NE(r.error().message().find("expected struct DenseConfig"), std::string::npos)
        << r.error().message();
  }
}

}  // namespace
}  // namespace quobrel
