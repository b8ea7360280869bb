#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "pipeline/stage.h"
#include "stages/code/profiles.h"
#include "stages/code/syntax.h"

namespace quobrel::code {

// A half-open byte range of a fence body that lies in a string literal or heredoc.
struct ProtectedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ProtectedRange&, const ProtectedRange&) = default;
};

// The ranges of every node of the body's syntax tree whose kind contains "string" or
// "heredoc", sorted by start (then end); absent when the body cannot be parsed. The parse draws
// from `budget` when one is given.
std::optional<std::vector<ProtectedRange>> protected_ranges(std::string_view body,
                                                            const LanguageProfile& profile,
                                                            ParseBudget* budget = nullptr);

// The ranges protected_ranges gives for `tree`, parsed from a fence body.
std::vector<ProtectedRange> protected_ranges_of_tree(const SyntaxTree& tree);

// The kinds whose nodes protected_ranges_of_tree takes, and the order it gives them in.
const KindTest& protected_kind();
void order_ranges(std::vector<ProtectedRange>& ranges);

// Ranges one code stage hands to the next within one pipeline call (the call's TextMemo): the
// skeleton stage parses every fence, and the fences it leaves as they were reach minify-code
// unchanged, whose parse would give the same tree again. Entries are keyed by grammar, keyed
// hash and length of the body; protected_ranges takes a handed-off entry instead of parsing
// (drawing from its budget as a parse of no time would). Per thread; outside a call nothing is
// kept. begin_range_handoff drops what an earlier stage or call left and ties the handoff to
// the current call; end_range_handoff drops everything.
void begin_range_handoff();
void hand_off_ranges(std::string_view body, const LanguageProfile& profile,
                     std::vector<ProtectedRange> ranges);
void end_range_handoff();

// The body with leading whitespace stripped from each line and blank lines dropped, except that
// a line touching a protected range stays exactly as it is. Ranges may come in any order.
std::string strip_indentation(std::string_view body, std::vector<ProtectedRange> ranges);

// One fence body minified: unchanged for indentation-sensitive code and for code that cannot be
// parsed (within `budget`, when one is given).
std::string minify_code_body(std::string_view body, const LanguageProfile& profile,
                             ParseBudget* budget = nullptr);

// A text with every fence that has a profile rebuilt around its minified body; absent when the
// text holds no fence.
std::optional<std::string> minify_code_text(std::string_view text, ParseBudget* budget = nullptr);

// The "minify-code" stage: strips indentation and blank lines from fenced code whose language
// ignores indentation, keeping lines in string literals exact.
class MinifyCodeStage final : public Stage {
 public:
  // `limits`: the parse budget of one run.
  explicit MinifyCodeStage(const ParseLimits& limits = {}) : limits_(limits) {}

  // The stage the configuration asks for; nullptr when `minify_code` is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "minify-code"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; rewrites only editable texts that change.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

 private:
  ParseLimits limits_;
};

}  // namespace quobrel::code
