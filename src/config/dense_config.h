#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quobrel {

// The configuration of one compression call: which stages run and with which parameters.
// Field names are the configuration-file keys; the member initialisers are the defaults.
struct DenseConfig {
  bool hygiene = true;
  bool serialize = true;
  bool output_control = false;
  std::uint64_t serialize_min_rows = 2;
  std::optional<std::uint64_t> output_max_tokens;
  std::string output_level = "terse";
  std::optional<std::uint64_t> output_token_budget;
  bool output_compact_code = false;
  bool output_frugal_tools = false;
  bool output_anti_overthink = false;
  bool serialize_nested = true;
  bool serialize_csv = false;
  bool serialize_flatten = false;
  bool serialize_buckets = false;
  bool json_crush = false;
  std::uint64_t json_crush_max_rows = 50;
  bool strip_base64 = false;
  std::optional<std::uint32_t> numeric_sig_figs;
  bool normalize_unicode = false;
  bool retrieve = false;
  double retrieve_keep_ratio = 0.5;
  std::uint64_t retrieve_min_segment_chars = 600;
  bool retrieve_reorder = false;
  bool retrieve_mmr = false;
  double retrieve_mmr_lambda = 0.5;
  bool retrieve_sentence = false;
  bool cache = false;
  std::uint64_t cache_max_breakpoints = 4;
  bool dedup = true;
  bool dedup_near = false;
  std::uint32_t dedup_near_max_distance = 3;
  bool ngram = false;
  std::uint64_t ngram_max_entries = 32;
  bool tool_select = false;
  bool tool_trim_desc = false;
  bool tool_minify_schema = false;
  std::uint64_t tool_max_desc_chars = 300;
  bool toolout = false;
  std::uint64_t toolout_max_lines = 40;
  std::uint64_t toolout_min_lines = 20;
  bool toolout_template = true;
  std::string toolout_mode = "auto";
  bool skeletonize = false;
  std::uint64_t skeleton_keep_full_top_k = 5;
  bool skeleton_drop_unmatched = false;
  std::uint64_t skeleton_drop_min_body_lines = 8;
  bool minify_code = false;
  bool multimodal = false;
  std::optional<std::string> image_detail;
  bool auto_ = false;  // configuration key "auto"
  bool memo = true;
  bool quality_gate = true;

  // Every field at its default ("auto" off).
  static DenseConfig defaults() { return DenseConfig{}; }

  friend bool operator==(const DenseConfig&, const DenseConfig&) = default;
};

// A pointer to one field, by the field's type.
using DenseConfigMember =
    std::variant<bool DenseConfig::*, std::uint64_t DenseConfig::*,
                 std::optional<std::uint64_t> DenseConfig::*, std::uint32_t DenseConfig::*,
                 std::optional<std::uint32_t> DenseConfig::*, double DenseConfig::*,
                 std::string DenseConfig::*, std::optional<std::string> DenseConfig::*>;

struct DenseConfigField {
  std::string_view key;
  DenseConfigMember member;
};

// How much the tool-output stage condenses, from `toolout_mode`.
enum class ToolOutMode : std::uint8_t { Adaptive = 0, Aggressive = 1, Auto = 2 };

// `toolout_mode` trimmed of Unicode white space and folded in A-Z: "adaptive" or "aggressive";
// any other text, the empty one included, gives Auto.
ToolOutMode parse_toolout_mode(std::string_view mode);

// Whether `output_level`, folded in A-Z and not trimmed, is "cod" or "draft".
bool output_level_selects_draft(std::string_view level);

inline constexpr std::size_t DENSE_CONFIG_FIELD_COUNT = 52;

// The fields with their configuration-file keys, in declaration order.
const std::array<DenseConfigField, DENSE_CONFIG_FIELD_COUNT>& dense_config_fields();

}  // namespace quobrel
