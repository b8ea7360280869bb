#include "pipeline/quality_gate.h"

#include <functional>
#include <unordered_map>

#include "json/pointer.h"
#include "pipeline/slots.h"
#include "request/request_text.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

struct ViewPairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    return hash_combine(seeded_hash(p.first), seeded_hash(p.second));
  }
};

}  // namespace

std::vector<std::string> anchor_words(const StageContext& context, const ProviderAdapter& adapter) {
  const AnchorTurn turn = anchor_turn(context, adapter);
  std::string buffer;
  for_each_request_text(context, adapter, [&](const std::string& pointer, const std::string& text) {
    if (!turn.contains(context.body, pointer)) return;
    if (text::count_code_points(text) > ANCHOR_MAX_CODE_POINTS) return;
    buffer += text;
    buffer += ' ';
  });
  return lower_words(buffer);
}

std::string gate_context_text(const StageContext& context, const ProviderAdapter& adapter) {
  const AnchorTurn turn = anchor_turn(context, adapter);
  std::string joined;
  bool first = true;
  for_each_request_text(context, adapter, [&](const std::string& pointer, const std::string& text) {
    if (turn.contains(context.body, pointer)) return;
    if (!first) joined += ' ';
    joined += text;
    first = false;
  });
  return joined;
}

std::size_t WordPairHash::operator()(const std::pair<std::string, std::string>& p) const noexcept {
  return hash_combine(seeded_hash(p.first), seeded_hash(p.second));
}

WordPairSet word_pairs(const std::vector<std::string>& words) {
  WordPairSet pairs;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    pairs.emplace(words[i], words[i + 1]);
  return pairs;
}

double anchor_coverage(std::string_view before, std::string_view after,
                       const std::vector<std::string>& anchors) {
  const std::vector<std::string> b = lower_words(before);
  if (b.empty()) return 1.0;

  std::unordered_set<std::string, SeededHash, std::equal_to<>> anchor_set;
  for (const std::string& anchor : anchors)
    for (std::string& word : lower_words(anchor))
      anchor_set.insert(std::move(word));

  // U: the distinct anchor words of `before`; P: its distinct adjacent pairs touching one.
  // Each maps to whether `after` holds it, so `after` is scanned once and never collected whole.
  using ViewPair = std::pair<std::string_view, std::string_view>;
  std::unordered_map<std::string_view, bool, SeededHash> words_seen;
  std::unordered_map<ViewPair, bool, ViewPairHash> pairs_seen;
  std::vector<bool> is_anchor(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    is_anchor[i] = anchor_set.contains(b[i]);
    if (is_anchor[i]) words_seen.emplace(b[i], false);
  }
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (is_anchor[i] || is_anchor[i + 1]) pairs_seen.emplace(ViewPair{b[i], b[i + 1]}, false);
  if (words_seen.empty() && pairs_seen.empty()) return 1.0;

  const std::vector<std::string> a = lower_words(after);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (auto it = words_seen.find(a[i]); it != words_seen.end()) it->second = true;
    if (i + 1 < a.size()) {
      if (auto it = pairs_seen.find(ViewPair{a[i], a[i + 1]}); it != pairs_seen.end())
        it->second = true;
    }
  }
  std::size_t found = 0;
  for (const auto& [word, seen] : words_seen)
    found += seen ? 1 : 0;
  for (const auto& [pair, seen] : pairs_seen)
    found += seen ? 1 : 0;
  return static_cast<double>(found) / static_cast<double>(words_seen.size() + pairs_seen.size());
}

bool quality_gate_applies(const Stage& stage, bool quality_gate_on,
                          const std::vector<std::string>& anchors) {
  if (!quality_gate_on || anchors.empty()) return false;
  if (stage.bypass_token_gate() != TokenGate::Applies || stage.edit_scope() == EditScope::ToolsOnly)
    return false;
  const std::string_view name = stage.name();
  return stage.needs_quality_gate() || name == "toolout" || name == "retrieve";
}

bool quality_gate_passes(const StageContext& snapshot, const StageContext& edited,
                         const ProviderAdapter& adapter, const std::vector<std::string>& anchors) {
  const std::string before = gate_context_text(snapshot, adapter);
  const std::string after = gate_context_text(edited, adapter);
  return anchor_coverage(before, after, anchors) >= QUALITY_COVERAGE_THRESHOLD;
}

}  // namespace quobrel
