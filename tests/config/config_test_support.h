/*
 * Shared checking helpers for the dense configuration tests. A separately written list of every
 * field's key, type and default is compared, position by position, with the record's field table.
 * Each field of a given record is read through its member pointer into a type-tagged variant. A
 * test passes a record and a map of overridden keys. Every field not overridden must equal its
 * default, and every override must name a real field.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "config/dense_config.h"

namespace quobrel::testing {

// A field value with its exact type, so that comparing also checks the field's type.
using FieldValue =
    std::variant<bool, std::uint64_t, std::optional<std::uint64_t>, std::uint32_t,
                 std::optional<std::uint32_t>, double, std::string, std::optional<std::string>>;

// One row of the expected table; the variant alternative held in value stands for the field's
// type.
struct ExpectedField {
  std::string key;
  FieldValue value;
};

using U64 = std::uint64_t;
using U32 = std::uint32_t;
using OptU64 = std::optional<std::uint64_t>;
using OptU32 = std::optional<std::uint32_t>;
using OptText = std::optional<std::string>;

// Every key, its type and its default, in declaration order, written out independently of the
// record's own definition.
inline std::vector<ExpectedField> expected_defaults() {
  // Each default is written in its exact field type, because the variant alternative chosen here
  // is what the exact comparison checks against the record's field type.
  return {
      {"hygiene", true},
      {"serialize", true},
      {"output_control", false},
      {"serialize_min_rows", U64{2}},
      {"output_max_tokens", OptU64{}},
      {"output_level", std::string("terse")},
      {"output_token_budget", OptU64{}},
      {"output_compact_code", false},
      {"output_frugal_tools", false},
      {"output_anti_overthink", false},
      {"serialize_nested", true},
      {"serialize_csv", false},
      {"serialize_flatten", false},
      {"serialize_buckets", false},
      {"json_crush", false},
      {"json_crush_max_rows", U64{50}},
      {"strip_base64", false},
      {"numeric_sig_figs", OptU32{}},
      {"normalize_unicode", false},
      {"retrieve", false},
      {"retrieve_keep_ratio", 0.5},
      {"retrieve_min_segment_chars", U64{600}},
      {"retrieve_reorder", false},
      {"retrieve_mmr", false},
      {"retrieve_mmr_lambda", 0.5},
      {"retrieve_sentence", false},
      {"cache", false},
      {"cache_max_breakpoints", U64{4}},
      {"dedup", true},
      {"dedup_near", false},
      {"dedup_near_max_distance", U32{3}},
      {"ngram", false},
      {"ngram_max_entries", U64{32}},
      {"tool_select", false},
      {"tool_trim_desc", false},
      {"tool_minify_schema", false},
      {"tool_max_desc_chars", U64{300}},
      {"toolout", false},
      {"toolout_max_lines", U64{40}},
      {"toolout_min_lines", U64{20}},
      {"toolout_template", true},
      {"toolout_mode", std::string("auto")},
      {"skeletonize", false},
      {"skeleton_keep_full_top_k", U64{5}},
      {"skeleton_drop_unmatched", false},
      {"skeleton_drop_min_body_lines", U64{8}},
      {"minify_code", false},
      {"multimodal", false},
      {"image_detail", OptText{}},
      {"auto", false},
      {"memo", true},
      {"quality_gate", true},
  };
}

// The value of a field of `config` as a FieldValue of the field's own type.
inline FieldValue field_value(const DenseConfig& config, const DenseConfigMember& member) {
  // Dereferences the member pointer held in whichever alternative member carries. The field's
  // declared type then picks the FieldValue alternative, so a field declared with another type
  // shows up as a mismatch.
  return std::visit([&](auto ptr) -> FieldValue { return config.*ptr; }, member);
}

// Gives readable type-and-value text for failure messages. The exact comparison is kept separate
// because to_string prints doubles with six decimals: 0.35 and 0.3500001 both read as f64
// 0.350000.
inline std::string describe(const FieldValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return x ? "bool true" : "bool false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "text \"" + x + "\"";
        } else if constexpr (std::is_same_v<T, double>) {
          return "f64 " + std::to_string(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return "u64 " + std::to_string(x);
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          return "u32 " + std::to_string(x);
        } else if constexpr (std::is_same_v<T, OptText>) {
          return x ? "optional text \"" + *x + "\"" : "optional text absent";
        } else if constexpr (std::is_same_v<T, OptU64>) {
          return x ? "optional u64 " + std::to_string(*x) : "optional u64 absent";
        } else {
          return x ? "optional u32 " + std::to_string(*x) : "optional u32 absent";
        }
      },
      v);
}

// Checks every field of `config` against the defaults with `overrides` applied.
inline void expect_record(const DenseConfig& config,
                          const std::map<std::string, FieldValue>& overrides,
                          const std::string& what) {
  const auto expected = expected_defaults();
  const auto& fields = dense_config_fields();
  // ASSERT stops the test on a count or key mismatch, because the index-wise pairing below would
  // otherwise compare unrelated fields.
  ASSERT_EQ(fields.size(), expected.size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ASSERT_EQ(fields[i].key, expected[i].key) << "field " << i;
    FieldValue want = expected[i].value;
    // An override replaces the default for its key and is counted. A misspelt override key is
    // never found, which leaves used short of the map size.
    if (auto it = overrides.find(expected[i].key); it != overrides.end()) {
      want = it->second;
      ++used;
    }
    const FieldValue got = field_value(config, fields[i].member);
    EXPECT_EQ(describe(got), describe(want)) << what << ": field " << expected[i].key;
    // Variant equality compares the alternative first and then the value, which catches
    // differences the text may round away.
    EXPECT_TRUE(got == want) << what << ": field " << expected[i].key << " differs exactly";
  }
  // A map cannot hold a key twice, so used equals the map size only when each override matched a
  // field.
  EXPECT_EQ(used, overrides.size()) << what << ": an override names no field";
}

}  // namespace quobrel::testing
