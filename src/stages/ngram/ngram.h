#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "pipeline/stage.h"
#include "tokens/token_counter.h"

namespace quobrel {

// The "ngram" stage: finds word phrases of 2 to 32 words repeated in the request's editable
// prose, replaces the most token-saving ones by numbered aliases (§1, §2, ...) and appends one
// glossary line to the system prompt that maps each alias back to its phrase.
class NgramStage final : public Stage {
 public:
  explicit NgramStage(std::uint64_t max_entries_value = 32) : max_entries(max_entries_value) {}
  // The stage the configuration asks for; nullptr when its switch is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "ngram"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; a request with nothing to gain is left unchanged. `extras` is not touched.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  // The most glossary entries one run may make.
  std::uint64_t max_entries;
};

namespace ngram {

// The alias sigils in order of preference.
inline constexpr std::string_view kSigils[] = {"§", "⟦", "@@", "‡"};

// The first sigil that occurs in none of the texts; absent when all four are in use.
std::optional<std::string_view> choose_sigil(std::span<const std::string_view> texts);

// The phrases worth an alias, in the order chosen: repeated runs of 2 to 32 whitespace-separated
// words (compared byte for byte) picked greedily by their token saving under `counter`, each
// joined by single spaces. `prose` keeps its order; a phrase never crosses from one text into the
// next.
std::vector<std::string> choose_phrases(std::span<const std::string_view> prose,
                                        const TokenCounter& counter, std::string_view sigil,
                                        std::uint64_t max_entries);

// `text` with every whole-word occurrence of `phrase` (no letter or digit directly before or
// after it) replaced by `alias`. `phrase` must not be empty.
std::string replace_whole_word(std::string_view text, std::string_view phrase,
                               std::string_view alias);
// The same, written into `out` (cleared first); false, with `out` empty, when nothing matched.
bool replace_whole_word_into(std::string_view text, std::string_view phrase, std::string_view alias,
                             std::string& out);

// "Glossary (expand when reading): " followed by "<sigil><k>=<phrase>" for each phrase, joined by
// "; ".
std::string glossary_note(std::string_view sigil, std::span<const std::string> phrases);

// The stage's work with a given counter (the stage itself uses the request's counter).
void run_glossary(StageContext& context, const ProviderAdapter& adapter,
                  const TokenCounter& counter, std::uint64_t max_entries);

namespace detail {
// The first occurrence of `needle` in `haystack` at or after `from` (npos when none), in time
// linear in both; the portable search behind the rewrite.
std::size_t find_linear(std::string_view haystack, std::string_view needle, std::size_t from);
// The same, found sixteen bytes at a time by the needle's first and last bytes where the text has
// few places holding both; the search behind the rewrite, linear in the same bytes.
std::size_t find_filtered(std::string_view haystack, std::string_view needle, std::size_t from);
}  // namespace detail

}  // namespace ngram
}  // namespace quobrel
