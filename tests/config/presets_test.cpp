/*
 * Checks each named preset field by field against a table written out here. It also checks the
 * relations between presets, that no preset clears a boolean field that is on by default, the rule
 * for matching names, and that each call returns a new record. Each expected preset is a set of
 * overrides over the plain defaults. The shared record helper checks these sets, and it also
 * rejects an override that names no field.
 */
#include "config/presets.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "config_test_support.h"

namespace quobrel {
namespace {

using testing::expect_record;
using testing::FieldValue;

using Overrides = std::map<std::string, FieldValue>;

// Builds the override set of a preset: the keys switched on plus the other fields it sets.
Overrides on(std::initializer_list<const char*> keys, Overrides others = {}) {
  // emplace leaves an existing entry alone, so a value given in others wins over the plain true
  // for the same key.
  for (const char* k : keys)
    others.emplace(k, true);
  return others;
}

// The presets, written out field by field.
std::map<std::string, Overrides> expected_presets() {
  // Each map holds only the differences from the defaults. safe and lossless have none, and auto
  // differs only in the auto switch.
  return {
      {"auto", on({"auto"})},
      {"safe", on({})},
      {"lossless", on({})},
      {"rag", on({"output_control", "output_anti_overthink", "json_crush", "strip_base64",
                  "retrieve", "retrieve_sentence", "toolout", "multimodal"},
                 {{"retrieve_keep_ratio", 0.35}})},
      {"code", on({"output_control", "output_anti_overthink", "json_crush", "strip_base64",
                   "toolout", "skeletonize", "minify_code", "multimodal"})},
      {"agent",
       on({"output_control", "output_frugal_tools", "output_anti_overthink", "serialize_flatten",
           "serialize_buckets", "json_crush", "strip_base64", "cache", "tool_select",
           "tool_trim_desc", "tool_minify_schema", "toolout", "multimodal"})},
      {"cache", on({"cache"})},
      {"frugal", on({"output_frugal_tools"})},
      {"reasoning", on({"output_control"}, {{"output_level", std::string("draft")}})},
      {"aggressive", on({"output_control",     "output_anti_overthink",
                         "serialize_flatten",  "serialize_buckets",
                         "json_crush",         "strip_base64",
                         "normalize_unicode",  "retrieve",
                         "retrieve_sentence",  "cache",
                         "dedup_near",         "ngram",
                         "tool_select",        "tool_trim_desc",
                         "tool_minify_schema", "toolout",
                         "skeletonize",        "skeleton_drop_unmatched",
                         "minify_code",        "multimodal"},
                        {{"retrieve_keep_ratio", 0.35}})},
  };
}

TEST(Presets, EveryPresetMatchesItsTableFieldByField) {
  const auto presets = expected_presets();
  // The counts must agree, and every listed name must have an expected entry.
  ASSERT_EQ(presets.size(), PRESET_NAMES.size());
  for (std::string_view name : PRESET_NAMES) {
    const auto it = presets.find(std::string(name));
    ASSERT_NE(it, presets.end()) << name;
    // An unknown name gives an empty optional, so has_value is asserted before dereferencing.
    const auto config = resolve_preset(name);
    ASSERT_TRUE(config.has_value()) << name;
    expect_record(*config, it->second, std::string(name));
  }
}

TEST(Presets, RelationsBetweenPresets) {
  EXPECT_EQ(*resolve_preset("safe"), DenseConfig::defaults());
  EXPECT_EQ(*resolve_preset("lossless"), DenseConfig::defaults());
  // auto differs from the defaults in auto_ alone, so clearing it must give back the defaults.
  DenseConfig a = *resolve_preset("auto");
  EXPECT_TRUE(a.auto_);
  a.auto_ = false;
  EXPECT_EQ(a, DenseConfig::defaults());

  // aggressive = agent - output_frugal_tools + the relevance and code switches + rag's ratio.
  DenseConfig agent = *resolve_preset("agent");
  agent.output_frugal_tools = false;
  agent.normalize_unicode = agent.retrieve = agent.retrieve_sentence = true;
  agent.dedup_near = agent.ngram = agent.skeletonize = true;
  agent.skeleton_drop_unmatched = agent.minify_code = true;
  agent.retrieve_keep_ratio = 0.35;
  EXPECT_EQ(agent, *resolve_preset("aggressive"));
}

TEST(Presets, NoPresetTurnsOffADefaultOnField) {
  const DenseConfig d = DenseConfig::defaults();
  for (std::string_view name : PRESET_NAMES) {
    const DenseConfig c = *resolve_preset(name);
    for (const auto& field : dense_config_fields()) {
      if (auto* p = std::get_if<bool DenseConfig::*>(&field.member)) {
        // Only fields that default to true are checked; a preset may turn false ones on but must
        // keep these on.
        if (d.*(*p)) EXPECT_TRUE(c.*(*p)) << name << " turns off " << field.key;
      }
    }
  }
}

TEST(Presets, NamesMatchAfterFoldingAsciiLettersOnly) {
  struct Case {
    std::string name;
    const char* preset;  // nullptr: no preset
  };
  // Names match only whole and after folding ASCII letters. White space, partial names, non-ASCII
  // letters and a name carrying a NUL byte after rag all fail.
  const Case cases[] = {
      {"rag", "rag"},
      {"Rag", "rag"},
      {"RAG", "rag"},
      {"AgGrEsSiVe", "aggressive"},
      {"LOSSLESS", "lossless"},
      {"Reasoning", "reasoning"},
      {"", nullptr},
      {" rag", nullptr},
      {"rag ", nullptr},
      {"rag\n", nullptr},
      {"\trag", nullptr},
      {"ra", nullptr},
      {"aggr", nullptr},
      {"rags", nullptr},
      {"default", nullptr},
      {"\xef\xbd\x92\xef\xbd\x81\xef\xbd\x87", nullptr},  // full-width rag
      {"\xef\xbc\xb2\xef\xbc\xa1\xef\xbc\xa7", nullptr},  // full-width RAG
      {"ra\xc4\x9f", nullptr},
      {std::string("rag\0", 4), nullptr},
      {"r\xc3\x81g", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = resolve_preset(c.name);
    if (c.preset == nullptr) {
      EXPECT_FALSE(got.has_value()) << '"' << c.name << '"';
    } else {
      ASSERT_TRUE(got.has_value()) << '"' << c.name << '"';
      // A matching name must give the same record as the lower-case preset name.
      EXPECT_EQ(*got, *resolve_preset(c.preset)) << c.name;
    }
  }
}

TEST(Presets, EachCallGivesAFreshRecord) {
  auto a = resolve_preset("rag");
  // Changing the returned record must not reach later calls, so the second call still gives 0.35
  // and terse.
  a->retrieve_keep_ratio = 0.9;
  a->output_level = "changed";
  const auto b = resolve_preset("rag");
  EXPECT_DOUBLE_EQ(b->retrieve_keep_ratio, 0.35);
  EXPECT_EQ(b->output_level, "terse");
}

}  // namespace
}  // namespace quobrel
