/*
 * Turns a preset name into a DenseConfig. The name is matched after folding A-Z to lower case. The
 * matching branch then starts from the defaults and switches on a fixed group of fields. The four
 * larger presets do this through helpers that edit the record passed in, while the small presets
 * set one or two fields inline. An empty or unknown name gives nothing, so callers can tell a bad
 * name from a valid one.
 */
#include "config/presets.h"

#include <string>

namespace quobrel {

namespace {

// Presets only switch features on; every field they do not name keeps its default.
void apply_rag(DenseConfig& c) {
  c.output_control = true;
  c.output_anti_overthink = true;
  c.json_crush = true;
  c.strip_base64 = true;
  c.retrieve = true;
  c.retrieve_sentence = true;
  c.toolout = true;
  c.multimodal = true;
  // Besides `reasoning`'s output_level, the retrieval presets are the only ones that set a
  // non-boolean field, and they pair retrieve with a keep ratio of 0.35.
  c.retrieve_keep_ratio = 0.35;
}

void apply_code(DenseConfig& c) {
  c.output_control = true;
  c.output_anti_overthink = true;
  c.json_crush = true;
  c.strip_base64 = true;
  c.toolout = true;
  c.skeletonize = true;
  c.minify_code = true;
  c.multimodal = true;
}

void apply_agent(DenseConfig& c) {
  c.output_control = true;
  c.output_frugal_tools = true;
  c.output_anti_overthink = true;
  c.serialize_flatten = true;
  c.serialize_buckets = true;
  c.json_crush = true;
  c.strip_base64 = true;
  c.cache = true;
  c.tool_select = true;
  c.tool_trim_desc = true;
  c.tool_minify_schema = true;
  c.toolout = true;
  c.multimodal = true;
}

void apply_aggressive(DenseConfig& c) {
  c.output_control = true;
  c.output_anti_overthink = true;
  c.serialize_flatten = true;
  c.serialize_buckets = true;
  c.json_crush = true;
  c.strip_base64 = true;
  c.normalize_unicode = true;
  c.retrieve = true;
  c.retrieve_sentence = true;
  c.cache = true;
  c.dedup_near = true;
  c.ngram = true;
  c.tool_select = true;
  c.tool_trim_desc = true;
  c.tool_minify_schema = true;
  c.toolout = true;
  c.skeletonize = true;
  // Of all the presets, only `aggressive` sets skeleton_drop_unmatched.
  c.skeleton_drop_unmatched = true;
  c.minify_code = true;
  c.multimodal = true;
  c.retrieve_keep_ratio = 0.35;
}

}  // namespace

std::optional<DenseConfig> resolve_preset(std::string_view name) {
  // Checked before folding, so the empty text gives nothing rather than reaching the final else.
  if (name.empty()) return std::nullopt;
  // Only A-Z are folded: any other byte, non-ASCII included, must match as it is.
  std::string folded(name);
  for (char& ch : folded)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');

  // Every name starts again from the defaults, so no preset inherits another's fields, and `safe`
  // and `lossless` give exactly the defaults.
  DenseConfig c = DenseConfig::defaults();
  if (folded == "auto") {
    c.auto_ = true;
  } else if (folded == "safe" || folded == "lossless") {
    // the plain defaults
  } else if (folded == "rag") {
    apply_rag(c);
  } else if (folded == "code") {
    apply_code(c);
  } else if (folded == "agent") {
    apply_agent(c);
  } else if (folded == "cache") {
    c.cache = true;
  } else if (folded == "frugal") {
    c.output_frugal_tools = true;
  } else if (folded == "reasoning") {
    c.output_control = true;
    // output_level is text, and `reasoning` is the only preset that sets it.
    c.output_level = "draft";
  } else if (folded == "aggressive") {
    apply_aggressive(c);
  } else {
    // Any name not listed, such as "Auto " with a trailing space, ends here.
    return std::nullopt;
  }
  return c;
}

}  // namespace quobrel
