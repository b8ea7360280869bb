#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "provider/anchor_turn.h"

namespace quobrel {

// A stage whose coverage falls below this is reverted; exactly this passes.
inline constexpr double QUALITY_COVERAGE_THRESHOLD = 0.5;
// A text of the anchor turn longer than this many code points gives no anchor words.
inline constexpr std::size_t ANCHOR_MAX_CODE_POINTS = 599;

// The lower-cased words of the anchor turn's short texts (provider/anchor_turn.h: the question
// the user asked, not the tool results sent after it), in text order with repeats.
std::vector<std::string> anchor_words(const StageContext& context, const ProviderAdapter& adapter);

// The string texts outside the anchor turn, in text-pointer order, joined by one space.
std::string gate_context_text(const StageContext& context, const ProviderAdapter& adapter);

struct WordPairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept;
};
using WordPairSet = std::unordered_set<std::pair<std::string, std::string>, WordPairHash>;

// Every adjacent pair of the list; empty for fewer than two words.
WordPairSet word_pairs(const std::vector<std::string>& words);

// How much of what touches the anchor words in `before` is still in `after`: the distinct anchor
// words of `before` and the distinct adjacent pairs of `before` holding one, scored by how many
// of them occur in `after`. 1.0 when `before` has no words or none of them is an anchor word.
// `anchors` must not be empty.
double anchor_coverage(std::string_view before, std::string_view after,
                       const std::vector<std::string>& anchors);

// Whether the gate applies to a stage that passed the token gate.
bool quality_gate_applies(const Stage& stage, bool quality_gate_on,
                          const std::vector<std::string>& anchors);

// What the gates of one call keep for the next: the word ids and what each long shared text gave
// (such a text is held, so its bytes cannot change meanwhile). Used with one list of anchors; a
// memo handed other anchors starts afresh.
class GateMemo {
 public:
  GateMemo();
  ~GateMemo();
  GateMemo(const GateMemo&) = delete;
  GateMemo& operator=(const GateMemo&) = delete;

  // Lets go of the texts that are not among `texts` (the shared strings a body still holds).
  void keep_only(std::span<const std::shared_ptr<const std::string>> texts);
  // Lets go of everything: no gate of the call is left to use it.
  void clear();

  struct State;

 private:
  friend double gate_coverage(const StageContext&, const StageContext&, const ProviderAdapter&,
                              const std::vector<std::string>&, GateMemo&);
  std::unique_ptr<State> state_;
};

// anchor_coverage(gate_context_text(snapshot), gate_context_text(edited), anchors), computed
// without joining the texts or keeping a string per word: words are looked up lower-cased in a
// scratch buffer, pairs are 64-bit keys of word ids, and a text segmented before with the same
// bytes (the stage left it as it was, or a long text an earlier gate of the call read through
// `memo`) is not segmented again.
double gate_coverage(const StageContext& snapshot, const StageContext& edited,
                     const ProviderAdapter& adapter, const std::vector<std::string>& anchors,
                     GateMemo& memo);
double gate_coverage(const StageContext& snapshot, const StageContext& edited,
                     const ProviderAdapter& adapter, const std::vector<std::string>& anchors);

// Whether the stage's edit keeps enough coverage: compares the texts outside the anchor turn in
// the snapshot with those in the edited context.
bool quality_gate_passes(const StageContext& snapshot, const StageContext& edited,
                         const ProviderAdapter& adapter, const std::vector<std::string>& anchors,
                         GateMemo& memo);
bool quality_gate_passes(const StageContext& snapshot, const StageContext& edited,
                         const ProviderAdapter& adapter, const std::vector<std::string>& anchors);

}  // namespace quobrel
