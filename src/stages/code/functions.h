#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pipeline/stage.h"
#include "stages/code/profiles.h"
#include "stages/code/syntax.h"
#include "text/seeded_hash.h"

// Functions of fenced code: their identifiers and extent, and the rewrite that keeps, elides or
// drops each one.
namespace quobrel::code {

// Lower-cased identifier parts; only membership and size are used.
using IdentifierSet = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

// Adds the parts of one identifier: the whole identifier lower-cased, and the pieces of its
// letter-and-digit runs cut where an upper-case letter follows a lower-case one; only parts of
// at least two characters.
void identifier_parts(std::string_view identifier, IdentifierSet& parts);

// Adds identifier_parts of every identifier node in the subtree (nested ones too); `code` is the
// text the tree was parsed from.
void collect_identifiers(const SyntaxNode& node, std::string_view code, IdentifierSet& parts);

// collect_identifiers in steps, for a walk that does other work on the way: the nodes of the
// subtree under `node` are given to add() in pre-order, `node` first.
class IdentifierCollector {
 public:
  IdentifierCollector(const SyntaxNode& node, std::string_view code, IdentifierSet& parts);
  // `identifier`: whether the node's kind is one identifier_kind() accepts.
  void add(const SyntaxNode& n, bool identifier);

 private:
  // Whether the name was met before by this collector; records it if not. A function names the
  // same few identifiers again and again, and a name met again adds no part.
  bool seen_before(std::string_view name);

  std::string_view code_;
  IdentifierSet* parts_;
  std::size_t budget_;
  // The names met, open-addressed by a keyed hash (empty views for free slots).
  std::vector<std::string_view> seen_;
  std::size_t seen_count_ = 0;
  int seen_bits_ = 0;
};

// One function of a fence body; offsets are into the body, ranges half-open.
struct FunctionRecord {
  IdentifierSet identifiers;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t body_start = 0;
  std::uint64_t body_end = 0;
  std::uint64_t line_count = 0;
};

enum class BodyDecision : std::uint8_t { Keep = 0, Elide = 1, Drop = 2 };

// The functions of a fence body ordered by start; empty when it has none or cannot be parsed.
// Functions inside a recorded function belong to it and are not recorded themselves. The parse
// draws from `budget` when one is given.
std::vector<FunctionRecord> collect_functions(std::string_view code, const LanguageProfile& profile,
                                              ParseBudget* budget = nullptr);
// The same from a tree already parsed from the code with the profile's grammar.
std::vector<FunctionRecord> functions_of_tree(const SyntaxTree& tree, std::string_view code,
                                              const LanguageProfile& profile);
// The record of a node when it is a function with a body, its identifiers left to collect;
// functions_of_tree records it and does not look further into it.
std::optional<FunctionRecord> function_at(const SyntaxNode& node, std::string_view code,
                                          const LanguageProfile& profile);
// Orders records as functions_of_tree gives them, from records in walk order.
void order_functions(std::vector<FunctionRecord>& functions);

// The code with each function kept, its body replaced by the profile's placeholder (Elide) or
// its text removed (Drop); a function past the end of the list, or without a list, is elided.
// Where indentation is significant (Python) Drop elides instead: removing a function would
// strand its decorators and could empty the block around it. Code that cannot be parsed (within
// `budget`, when one is given) stays as it is.
std::string skeletonize_code(std::string_view code, const LanguageProfile& profile,
                             const std::optional<std::vector<BodyDecision>>& decisions,
                             ParseBudget* budget = nullptr);
// The same with the functions collect_functions gave for this code and profile.
std::string skeletonize_functions(std::string_view code, const LanguageProfile& profile,
                                  std::span<const FunctionRecord> functions,
                                  std::span<const BodyDecision> decisions);

// A text with every fence that has a profile rebuilt with all function bodies elided; absent
// when the text holds no fence. Sets `*elided` when a body was replaced by something else.
std::optional<std::string> elide_all_bodies_text(std::string_view text,
                                                 ParseBudget* budget = nullptr,
                                                 bool* elided = nullptr);

// Elides every function body in every fence of the editable texts; never fails. Whether a body
// was replaced by something else.
bool elide_all_bodies(StageContext& context, const ProviderAdapter& adapter,
                      ParseBudget* budget = nullptr);

}  // namespace quobrel::code
