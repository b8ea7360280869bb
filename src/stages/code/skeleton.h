#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "lang/stopwords.h"
#include "pipeline/stage.h"
#include "provider/anchor_turn.h"
#include "stages/code/functions.h"
#include "stages/code/minify.h"

// The "skeleton" stage: keeps whole the functions of fenced code that the question names and
// reduces the others to their signatures.
namespace quobrel::code {

// Appended once to the system text when a run replaced or dropped a function body.
inline constexpr std::string_view SKELETON_NOTE =
    "Some function bodies in the code below were replaced by a placeholder (... or /* \u2026 */) "
    "to save space; they are not empty in the original.";

// Moves each part of at least two characters that is not a stop word into `terms`.
void add_query_terms(const StopWordSet& stop, IdentifierSet& terms, IdentifierSet& parts);

// One fence with a profile and at least one function.
struct FenceRecord {
  std::vector<FunctionRecord> functions;
  IdentifierSet imports;
  std::uint64_t span_index = 0;
  std::uint64_t fence_ordinal = 0;
};

// One function of a fence record, as ranked against the query.
struct SkeletonCandidate {
  std::uint64_t span_index = 0;
  std::uint64_t fence_ordinal = 0;
  std::uint64_t function_index = 0;
  std::uint64_t score = 0;
  std::uint64_t line_count = 0;
  bool related = false;
  bool matched = false;

  friend bool operator==(const SkeletonCandidate&, const SkeletonCandidate&) = default;
};

// The steps of a run, each over plain data.

// The query: the texts of the anchor turn (the question the user asked) whole, and every text
// shorter than 600 characters; fences become one space. `pointers` are every text pointer of the
// request.
std::string skeleton_query_text(const StageContext& context, std::span<const std::string> pointers,
                                const AnchorTurn& turn);
// The query terms of a query text: empty when it is blank or every word is a stop word or one
// character long.
IdentifierSet skeleton_query_terms(std::string_view query_text);
// What the skeleton stage reads from one parsed fence body, in one walk of its tree: the
// functions as functions_of_tree gives them, the identifiers of its import nodes as
// import_identifiers gives them, and, when `with_ranges`, the ranges protected_ranges_of_tree
// gives (minify-code takes them for the fences this stage leaves as they are).
struct FenceFacts {
  std::vector<FunctionRecord> functions;
  IdentifierSet imports;
  std::vector<ProtectedRange> ranges;
};
FenceFacts fence_facts(const SyntaxTree& tree, std::string_view code,
                       const LanguageProfile& profile, bool with_ranges);
// The identifiers in the import-like nodes of a tree (import, use_, include or require kinds;
// not identifiers themselves), nested import-like nodes belonging to the outer one.
IdentifierSet import_identifiers(const SyntaxTree& tree, std::string_view code);

// The fence records of the editable texts, in text order, then fence order. The parses draw
// from `budget` when one is given; a fence left unparsed gives no record.
std::vector<FenceRecord> fence_records(const StageContext& context,
                                       std::span<const std::string> spans,
                                       ParseBudget* budget = nullptr);
// Which records are related: with two or more records, those whose imports share a text with
// the union of the imports of the records whose imports hold a query term.
std::vector<bool> related_fences(std::span<const FenceRecord> records, const IdentifierSet& terms);
// One candidate per function, in record order, then function order.
std::vector<SkeletonCandidate> skeleton_candidates(std::span<const FenceRecord> records,
                                                   const std::vector<bool>& related,
                                                   const IdentifierSet& terms);
// The indices of the matched candidates in rank order: score descending, related first, then
// span, fence and function ascending.
std::vector<std::size_t> rank_candidates(std::span<const SkeletonCandidate> candidates);

struct SkeletonParams {
  std::uint64_t keep_full_top_k = 5;
  std::uint64_t drop_min_body_lines = 8;
  bool drop_unmatched = false;
};

// The decision of every candidate, in candidate order.
std::vector<BodyDecision> skeleton_decisions(std::span<const SkeletonCandidate> candidates,
                                             const SkeletonParams& params);

class SkeletonStage final : public Stage {
 public:
  // `limits`: the parse budget of one run.
  explicit SkeletonStage(const SkeletonParams& params = {}, const ParseLimits& limits = {})
      : params_(params), limits_(limits) {}
  static SkeletonStage from_config(const DenseConfig& config);

  // The stage the configuration asks for; nullptr when `skeletonize` is off.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "skeleton"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  // Never fails; rewrites only editable texts that change, and appends SKELETON_NOTE to the
  // system text when a function body was replaced or dropped.
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  const SkeletonParams& params() const { return params_; }

 private:
  // Every function body elided, for a query without terms; whether a body was replaced.
  static bool elide_every_body(StageContext& context, const ProviderAdapter& adapter,
                               ParseBudget& budget);
  // The rewrite of a run; whether a function body was replaced or dropped.
  bool rewrite_functions(StageContext& context, const ProviderAdapter& adapter,
                         ParseBudget& budget) const;

  SkeletonParams params_;
  ParseLimits limits_;
};

}  // namespace quobrel::code
