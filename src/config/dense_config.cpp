/*
 * Holds the table that pairs each DenseConfig member with its configuration-file key, and two
 * helpers that read the free-text fields toolout_mode and output_level. dense_config_fields hands
 * out the one constant table, so code that reads or writes configuration by key can walk it and
 * visit each member pointer's variant to reach a field of the right type. Both helpers fold only
 * ASCII A-Z.
 */
#include "config/dense_config.h"

#include <string>

#include "text/unicode.h"

namespace quobrel {

namespace {

// Entries follow the struct's declaration order and must number exactly DENSE_CONFIG_FIELD_COUNT.
// More entries fail to compile, but fewer compile and leave trailing entries with an empty key and
// a null bool member pointer, so a new DenseConfig member needs both an entry here and a raised
// count. Each member pointer selects the variant alternative of its own type. Key "auto" maps to
// auto_ because auto is a C++ keyword.
constexpr std::array<DenseConfigField, DENSE_CONFIG_FIELD_COUNT> FIELDS = {{
    DenseConfigField{"hygiene", &DenseConfig::hygiene},
    DenseConfigField{"serialize", &DenseConfig::serialize},
    DenseConfigField{"output_control", &DenseConfig::output_control},
    DenseConfigField{"serialize_min_rows", &DenseConfig::serialize_min_rows},
    DenseConfigField{"output_max_tokens", &DenseConfig::output_max_tokens},
    DenseConfigField{"output_level", &DenseConfig::output_level},
    DenseConfigField{"output_token_budget", &DenseConfig::output_token_budget},
    DenseConfigField{"output_compact_code", &DenseConfig::output_compact_code},
    DenseConfigField{"output_frugal_tools", &DenseConfig::output_frugal_tools},
    DenseConfigField{"output_anti_overthink", &DenseConfig::output_anti_overthink},
    DenseConfigField{"serialize_nested", &DenseConfig::serialize_nested},
    DenseConfigField{"serialize_csv", &DenseConfig::serialize_csv},
    DenseConfigField{"serialize_flatten", &DenseConfig::serialize_flatten},
    DenseConfigField{"serialize_buckets", &DenseConfig::serialize_buckets},
    DenseConfigField{"json_crush", &DenseConfig::json_crush},
    DenseConfigField{"json_crush_max_rows", &DenseConfig::json_crush_max_rows},
    DenseConfigField{"strip_base64", &DenseConfig::strip_base64},
    DenseConfigField{"numeric_sig_figs", &DenseConfig::numeric_sig_figs},
    DenseConfigField{"normalize_unicode", &DenseConfig::normalize_unicode},
    DenseConfigField{"retrieve", &DenseConfig::retrieve},
    DenseConfigField{"retrieve_keep_ratio", &DenseConfig::retrieve_keep_ratio},
    DenseConfigField{"retrieve_min_segment_chars", &DenseConfig::retrieve_min_segment_chars},
    DenseConfigField{"retrieve_reorder", &DenseConfig::retrieve_reorder},
    DenseConfigField{"retrieve_mmr", &DenseConfig::retrieve_mmr},
    DenseConfigField{"retrieve_mmr_lambda", &DenseConfig::retrieve_mmr_lambda},
    DenseConfigField{"retrieve_sentence", &DenseConfig::retrieve_sentence},
    DenseConfigField{"cache", &DenseConfig::cache},
    DenseConfigField{"cache_max_breakpoints", &DenseConfig::cache_max_breakpoints},
    DenseConfigField{"dedup", &DenseConfig::dedup},
    DenseConfigField{"dedup_near", &DenseConfig::dedup_near},
    DenseConfigField{"dedup_near_max_distance", &DenseConfig::dedup_near_max_distance},
    DenseConfigField{"ngram", &DenseConfig::ngram},
    DenseConfigField{"ngram_max_entries", &DenseConfig::ngram_max_entries},
    DenseConfigField{"tool_select", &DenseConfig::tool_select},
    DenseConfigField{"tool_trim_desc", &DenseConfig::tool_trim_desc},
    DenseConfigField{"tool_minify_schema", &DenseConfig::tool_minify_schema},
    DenseConfigField{"tool_max_desc_chars", &DenseConfig::tool_max_desc_chars},
    DenseConfigField{"toolout", &DenseConfig::toolout},
    DenseConfigField{"toolout_max_lines", &DenseConfig::toolout_max_lines},
    DenseConfigField{"toolout_min_lines", &DenseConfig::toolout_min_lines},
    DenseConfigField{"toolout_template", &DenseConfig::toolout_template},
    DenseConfigField{"toolout_mode", &DenseConfig::toolout_mode},
    DenseConfigField{"skeletonize", &DenseConfig::skeletonize},
    DenseConfigField{"skeleton_keep_full_top_k", &DenseConfig::skeleton_keep_full_top_k},
    DenseConfigField{"skeleton_drop_unmatched", &DenseConfig::skeleton_drop_unmatched},
    DenseConfigField{"skeleton_drop_min_body_lines", &DenseConfig::skeleton_drop_min_body_lines},
    DenseConfigField{"minify_code", &DenseConfig::minify_code},
    DenseConfigField{"multimodal", &DenseConfig::multimodal},
    DenseConfigField{"image_detail", &DenseConfig::image_detail},
    DenseConfigField{"auto", &DenseConfig::auto_},
    DenseConfigField{"memo", &DenseConfig::memo},
    DenseConfigField{"quality_gate", &DenseConfig::quality_gate},
}};

// Leaves every byte outside A-Z as it is, so UTF-8 sequences pass through unchanged.
std::string fold_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace

ToolOutMode parse_toolout_mode(std::string_view mode) {
  // Trimmed, then folded: "  Aggressive\n" becomes "aggressive" and gives Aggressive, while
  // "auto", "" or "adaptiv" all fall through to Auto.
  const std::string folded = fold_ascii(text::trim(mode));
  if (folded == "adaptive") return ToolOutMode::Adaptive;
  if (folded == "aggressive") return ToolOutMode::Aggressive;
  return ToolOutMode::Auto;
}

bool output_level_selects_draft(std::string_view level) {
  // Not trimmed, unlike toolout_mode: "CoD" selects draft but " cod" does not, and neither does
  // the default "terse".
  const std::string folded = fold_ascii(level);
  return folded == "cod" || folded == "draft";
}

// Returns a reference to a namespace-scope constant, valid for the whole run of the program.
const std::array<DenseConfigField, DENSE_CONFIG_FIELD_COUNT>& dense_config_fields() {
  return FIELDS;
}

}  // namespace quobrel
