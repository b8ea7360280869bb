/*
 * Tests the dense configuration record and its field table: the defaults, the table's order and
 * key uniqueness, the per-type counts of its member pointers, and writes through those pointers.
 * It also tests field-wise equality and the two text parsers that read the tool-output mode and
 * the output level. Whole records are compared with the shared helper's independent default list.
 */
#include "config/dense_config.h"

#include <cstddef>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config_test_support.h"

namespace quobrel {
namespace {

using testing::expect_record;
using testing::expected_defaults;

TEST(DenseConfig, FieldTableHasEveryKeyTypeAndDefaultInOrder) {
  expect_record(DenseConfig{}, {}, "DenseConfig{}");
  expect_record(DenseConfig::defaults(), {}, "defaults()");
  // auto_ is off in the plain defaults.
  EXPECT_FALSE(DenseConfig::defaults().auto_);
}

TEST(DenseConfig, FieldTableFollowsDeclarationOrder) {
  // Members of one access level lie at increasing addresses in declaration order, so the table
  // lists them in the order the record declares them.
  DenseConfig c;
  const auto& fields = dense_config_fields();
  // Takes the address of the field inside c by dereferencing whichever member-pointer alternative
  // is held.
  const auto address = [&](const DenseConfigMember& m) {
    return std::visit([&](auto ptr) { return reinterpret_cast<std::uintptr_t>(&(c.*ptr)); }, m);
  };
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    keys.insert(fields[i].key);
    if (i > 0) {
      EXPECT_LT(address(fields[i - 1].member), address(fields[i].member))
          << fields[i - 1].key << " before " << fields[i].key;
    }
  }
  // A duplicated key would shrink the set below the field count.
  EXPECT_EQ(keys.size(), DENSE_CONFIG_FIELD_COUNT);
}

TEST(DenseConfig, FieldTableWritesThroughToTheRecord) {
  DenseConfig c;
  for (const auto& field : dense_config_fields()) {
    // Flips every boolean field through its member pointer, so defaults of true become false and
    // the reverse, as the checks below show.
    if (auto* p = std::get_if<bool DenseConfig::*>(&field.member)) c.*(*p) = !(c.*(*p));
  }
  EXPECT_FALSE(c.hygiene);
  EXPECT_TRUE(c.auto_);
  EXPECT_FALSE(c.quality_gate);
  EXPECT_TRUE(c.minify_code);
  EXPECT_NE(c, DenseConfig::defaults());
}

TEST(DenseConfig, CountsFieldsByType) {
  std::size_t booleans = 0, u64 = 0, opt_u64 = 0, u32 = 0, opt_u32 = 0, f64 = 0, text = 0,
              opt_text = 0;
  for (const auto& field : dense_config_fields()) {
    // The test reads the alternative index in the order bool, u64, optional u64, u32, optional
    // u32, f64, text, optional text.
    switch (field.member.index()) {
      case 0:
        ++booleans;
        break;
      case 1:
        ++u64;
        break;
      case 2:
        ++opt_u64;
        break;
      case 3:
        ++u32;
        break;
      case 4:
        ++opt_u32;
        break;
      case 5:
        ++f64;
        break;
      case 6:
        ++text;
        break;
      case 7:
        ++opt_text;
        break;
    }
  }
  // The counts 33 + 10 + 2 + 1 + 1 + 2 + 2 + 1 give 52 fields, and the independent list must have
  // that same length.
  EXPECT_EQ(booleans, 33u);
  EXPECT_EQ(u64, 10u);
  EXPECT_EQ(opt_u64, 2u);
  EXPECT_EQ(u32, 1u);
  EXPECT_EQ(opt_u32, 1u);
  EXPECT_EQ(f64, 2u);
  EXPECT_EQ(text, 2u);
  EXPECT_EQ(opt_text, 1u);
  EXPECT_EQ(expected_defaults().size(), DENSE_CONFIG_FIELD_COUNT);
}

TEST(DenseConfig, EqualityComparesEveryField) {
  DenseConfig a, b;
  EXPECT_EQ(a, b);
  b.image_detail = "";
  EXPECT_NE(a, b);  // present empty differs from absent
  b = a;
  b.retrieve_keep_ratio = 0.35;
  EXPECT_NE(a, b);
  b = a;
  // Zero is a present value and differs from an absent one.
  b.numeric_sig_figs = 0;
  EXPECT_NE(a, b);
}

TEST(DenseConfig, ToolOutModeIsTrimmedAndFoldedInAsciiOnly) {
  struct Case {
    const char* text;
    ToolOutMode mode;
  };
  // The text is trimmed of Unicode white space, folded in ASCII only and matched whole. Anything
  // else, empty text included, yields Auto.
  const Case cases[] = {
      {"adaptive", ToolOutMode::Adaptive},
      {"ADAPTIVE", ToolOutMode::Adaptive},
      {"aggressive", ToolOutMode::Aggressive},
      {" Aggressive\t", ToolOutMode::Aggressive},
      {"\n\u00a0aggressive\u3000", ToolOutMode::Aggressive},  // Unicode white space trims too
      {"auto", ToolOutMode::Auto},
      {"", ToolOutMode::Auto},
      {"   ", ToolOutMode::Auto},
      {"adapt", ToolOutMode::Auto},
      {"aggressive mode", ToolOutMode::Auto},
      {"\uff41ggressive", ToolOutMode::Auto},  // full-width a is not folded
      {"agg\u200bressive", ToolOutMode::Auto},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_toolout_mode(c.text), c.mode) << '"' << c.text << '"';
}

TEST(DenseConfig, OutputLevelDraftIsFoldedButNotTrimmed) {
  struct Case {
    const char* text;
    bool draft;
  };
  // Draft is chosen by draft or cod in any ASCII case. The match is exact with no trimming, so
  // surrounding white space or a non-ASCII letter gives false.
  const Case cases[] = {
      {"draft", true},  {"DRAFT", true},       {"Cod", true},     {"cod", true},
      {"terse", false}, {"", false},           {" draft", false}, {"draft\n", false},
      {"codx", false},  {"dr\u00c1ft", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(output_level_selects_draft(c.text), c.draft) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quobrel
