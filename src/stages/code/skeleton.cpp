#include "stages/code/skeleton.h"

#include <algorithm>
#include <limits>
#include <string>

#include "json/pointer.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "select/lower_word_walk.h"
#include "stages/code/fence.h"
#include "stages/code/minify.h"
#include "stages/code/syntax.h"
#include "text/unicode.h"

namespace quobrel::code {
namespace {

// Texts shorter than this, in characters, join the query from any message.
constexpr std::size_t kShortTextChars = 600;

// The number of texts in both sets, walking the smaller.
std::uint64_t overlap(const IdentifierSet& a, const IdentifierSet& b) {
  const IdentifierSet& small = a.size() <= b.size() ? a : b;
  const IdentifierSet& large = a.size() <= b.size() ? b : a;
  std::uint64_t n = 0;
  for (const std::string& t : small)
    n += large.contains(t) ? 1 : 0;
  return n;
}

bool is_import_like(std::string_view kind, const Grammar*) {
  if (kind.find("identifier") != std::string_view::npos) return false;
  return kind.find("import") != std::string_view::npos ||
         kind.find("use_") != std::string_view::npos ||
         kind.find("include") != std::string_view::npos || kind == "require";
}

const KindTest& import_kind() {
  static const KindTest test(&is_import_like);
  return test;
}

bool is_function_like(std::string_view kind, const Grammar* grammar) {
  return has_kind(function_kinds_of(grammar), kind);
}

// The kinds function_at looks further at.
const KindTest& function_kind() {
  static const KindTest test(&is_function_like);
  return test;
}

const std::string* string_at(const StageContext& context, const std::string& pointer) {
  const json::Value* v = json::pointer_get(context.body, pointer);
  return v == nullptr ? nullptr : v->if_string();
}

// Whether some of the texts holds a fence whose tag has a profile, met as the rewrite meets
// fences.
bool holds_profiled_fence(const StageContext& context, std::span<const std::string> pointers) {
  for (const std::string& pointer : pointers) {
    const std::string* text = string_at(context, pointer);
    if (text == nullptr) continue;
    for (std::optional<FenceMatch> m = next_code_fence(*text); m;
         m = next_code_fence(*text, m->end))
      if (language_profile(m->tag)) return true;
  }
  return false;
}

}  // namespace

void add_query_terms(const StopWordSet& stop, IdentifierSet& terms, IdentifierSet& parts) {
  while (!parts.empty()) {
    auto node = parts.extract(parts.begin());
    if (text::count_code_points(node.value()) >= 2 && !stop.contains(node.value()))
      terms.insert(std::move(node));
  }
}

std::string skeleton_query_text(const StageContext& context, std::span<const std::string> pointers,
                                const AnchorTurn& turn) {
  std::string query;
  for (const std::string& pointer : pointers) {
    const std::string* text = string_at(context, pointer);
    if (text == nullptr) continue;
    if (text::count_code_points(*text) >= kShortTextChars && !turn.contains(context.body, pointer))
      continue;
    std::optional<std::string> without_fences = rewrite_code_fences(
        *text, [](const FenceMatch&, std::size_t, std::string& out) { out += ' '; });
    query += without_fences ? *without_fences : *text;
    query += ' ';
  }
  return query;
}

IdentifierSet skeleton_query_terms(std::string_view query_text) {
  IdentifierSet terms;
  if (text::trim(query_text).empty()) return terms;
  const StopWordSet& stop = stopwords_for_text(query_text);
  // The terms are a set, so a word met again adds nothing: each distinct word is split once,
  // and words are views into one scratch buffer until they are first kept.
  IdentifierSet seen;
  std::string scratch;
  for_each_lower_word(query_text, scratch, [&](std::string_view word) {
    if (seen.contains(word)) return;
    std::string owned(word);
    seen.insert(owned);
    IdentifierSet parts;
    identifier_parts(owned, parts);
    parts.insert(std::move(owned));
    add_query_terms(stop, terms, parts);
  });
  return terms;
}

FenceFacts fence_facts(const SyntaxTree& tree, std::string_view code,
                       const LanguageProfile& profile, bool with_ranges) {
  FenceFacts facts;
  const SyntaxNode root = tree.root();
  const KindTest::Table is_identifier = identifier_kind().table_for(root);
  const KindTest::Table is_import = import_kind().table_for(root);
  const KindTest::Table is_protected = protected_kind().table_for(root);
  const KindTest::Table is_function = function_kind().table_for(root);
  // The depth of the function or import node the walk is in, while it is in one. A function's
  // identifiers are collected as functions_of_tree collects them, which looks no further for
  // functions inside it; an import's as import_identifiers does. Imports inside functions count
  // for both.
  constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
  std::size_t function_depth = kOutside;
  std::size_t import_depth = kOutside;
  std::optional<IdentifierCollector> function_names;
  std::optional<IdentifierCollector> import_names;
  root.walk_all([&](const SyntaxNode& node, std::size_t depth) {
    if (function_depth != kOutside && depth <= function_depth) function_depth = kOutside;
    if (import_depth != kOutside && depth <= import_depth) import_depth = kOutside;
    const std::uint16_t symbol = node.symbol();
    if (with_ranges && is_protected(node, symbol))
      facts.ranges.push_back({node.start(), node.end()});
    if (function_depth == kOutside && is_function(node, symbol)) {
      if (std::optional<FunctionRecord> record = function_at(node, code, profile)) {
        // The collector of an earlier function is done with before the list grows.
        facts.functions.push_back(std::move(*record));
        function_names.emplace(node, code, facts.functions.back().identifiers);
        function_depth = depth;
      }
    }
    if (import_depth == kOutside && is_import(node, symbol)) {
      import_names.emplace(node, code, facts.imports);
      import_depth = depth;
    }
    if (function_depth == kOutside && import_depth == kOutside) return;
    const bool identifier = is_identifier(node, symbol);
    if (function_depth != kOutside) function_names->add(node, identifier);
    if (import_depth != kOutside) import_names->add(node, identifier);
  });
  order_functions(facts.functions);
  if (with_ranges) order_ranges(facts.ranges);
  return facts;
}

IdentifierSet import_identifiers(const SyntaxTree& tree, std::string_view code) {
  IdentifierSet imports;
  const KindTest::Table is_import = import_kind().table_for(tree.root());
  tree.root().walk([&](const SyntaxNode& node) {
    if (!is_import(node)) return true;
    collect_identifiers(node, code, imports);
    return false;
  });
  return imports;
}

std::vector<FenceRecord> fence_records(const StageContext& context,
                                       std::span<const std::string> spans, ParseBudget* budget) {
  std::vector<FenceRecord> records;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::string* text = string_at(context, spans[s]);
    if (text == nullptr) continue;
    for_each_code_fence(*text, [&](const FenceMatch& m, std::size_t f) {
      const std::optional<LanguageProfile> profile = language_profile(m.tag);
      if (!profile) return;
      // One parse and one walk give the functions, the imports and the protected ranges.
      const std::optional<SyntaxTree> tree = SyntaxTree::parse(m.body, profile->language(), budget);
      if (!tree) return;
      FenceFacts facts = fence_facts(*tree, m.body, *profile, profile->indent_insensitive);
      // Minify-code would parse the fences this stage leaves as they were once more.
      if (profile->indent_insensitive) hand_off_ranges(m.body, *profile, std::move(facts.ranges));
      if (facts.functions.empty()) return;
      FenceRecord record;
      record.functions = std::move(facts.functions);
      record.imports = std::move(facts.imports);
      record.span_index = s;
      record.fence_ordinal = f;
      records.push_back(std::move(record));
    });
  }
  return records;
}

std::vector<bool> related_fences(std::span<const FenceRecord> records, const IdentifierSet& terms) {
  std::vector<bool> related(records.size(), false);
  if (records.size() < 2) return related;
  IdentifierSet related_union;
  for (const FenceRecord& r : records) {
    if (overlap(r.imports, terms) > 0) related_union.insert(r.imports.begin(), r.imports.end());
  }
  if (related_union.empty()) return related;
  for (std::size_t i = 0; i < records.size(); ++i)
    related[i] = overlap(records[i].imports, related_union) > 0;
  return related;
}

std::vector<SkeletonCandidate> skeleton_candidates(std::span<const FenceRecord> records,
                                                   const std::vector<bool>& related,
                                                   const IdentifierSet& terms) {
  std::vector<SkeletonCandidate> out;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const FenceRecord& record = records[r];
    const bool is_related = r < related.size() && related[r];
    for (std::size_t i = 0; i < record.functions.size(); ++i) {
      const FunctionRecord& f = record.functions[i];
      SkeletonCandidate c;
      c.span_index = record.span_index;
      c.fence_ordinal = record.fence_ordinal;
      c.function_index = i;
      const std::uint64_t shared = overlap(f.identifiers, terms);
      c.matched = shared > 0;
      c.related = is_related;
      c.score = shared + (is_related && c.matched ? 1 : 0);
      c.line_count = f.line_count;
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::size_t> rank_candidates(std::span<const SkeletonCandidate> candidates) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].matched) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const SkeletonCandidate& a = candidates[x];
    const SkeletonCandidate& b = candidates[y];
    if (a.score != b.score) return a.score > b.score;
    if (a.related != b.related) return a.related;
    if (a.span_index != b.span_index) return a.span_index < b.span_index;
    if (a.fence_ordinal != b.fence_ordinal) return a.fence_ordinal < b.fence_ordinal;
    return a.function_index < b.function_index;
  });
  return order;
}

std::vector<BodyDecision> skeleton_decisions(std::span<const SkeletonCandidate> candidates,
                                             const SkeletonParams& params) {
  const std::vector<std::size_t> ranked = rank_candidates(candidates);
  std::vector<bool> keep(candidates.size(), false);
  const std::size_t kept =
      static_cast<std::size_t>(std::min<std::uint64_t>(params.keep_full_top_k, ranked.size()));
  for (std::size_t i = 0; i < kept; ++i)
    keep[ranked[i]] = true;
  std::vector<BodyDecision> out;
  out.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SkeletonCandidate& c = candidates[i];
    if (keep[i]) {
      out.push_back(BodyDecision::Keep);
    } else if (c.matched || !params.drop_unmatched || c.line_count < params.drop_min_body_lines) {
      out.push_back(BodyDecision::Elide);
    } else {
      out.push_back(BodyDecision::Drop);
    }
  }
  return out;
}

SkeletonStage SkeletonStage::from_config(const DenseConfig& config) {
  return SkeletonStage(SkeletonParams{config.skeleton_keep_full_top_k,
                                      config.skeleton_drop_min_body_lines,
                                      config.skeleton_drop_unmatched});
}

std::unique_ptr<Stage> SkeletonStage::build(const DenseConfig& config) {
  if (!config.skeletonize) return nullptr;
  return std::make_unique<SkeletonStage>(from_config(config));
}

Status SkeletonStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  // One budget for every parse of the run, the fallback's included.
  ParseBudget budget(limits_);
  begin_range_handoff();
  const bool elided = rewrite_functions(context, adapter, budget);
  release_parse_memory();
  // A placeholder reads like a real stub; the note keeps the reader from taking it for one.
  if (elided) adapter.append_system(context, SKELETON_NOTE);
  return ok_status();
}

bool SkeletonStage::elide_every_body(StageContext& context, const ProviderAdapter& adapter,
                                     ParseBudget& budget) {
  // What elide_all_bodies does, with the parse of each fence also giving the protected ranges
  // minify-code would otherwise parse the fences left as they were once more for.
  bool elided = false;
  rewrite_editable_texts(context, adapter, [&](std::string_view text) {
    return rewrite_profiled_fences(text, [&](const FenceMatch& m, std::size_t,
                                             const LanguageProfile& profile) {
      const std::optional<SyntaxTree> tree = SyntaxTree::parse(m.body, profile.language(), &budget);
      if (!tree) return std::string(m.body);
      FenceFacts facts = fence_facts(*tree, m.body, profile, profile.indent_insensitive);
      if (profile.indent_insensitive) hand_off_ranges(m.body, profile, std::move(facts.ranges));
      if (facts.functions.empty()) return std::string(m.body);
      std::string body = skeletonize_functions(m.body, profile, facts.functions, {});
      // Edits are the only change to a body, so a different body had one applied.
      if (body != m.body) elided = true;
      return body;
    });
  });
  return elided;
}

bool SkeletonStage::rewrite_functions(StageContext& context, const ProviderAdapter& adapter,
                                      ParseBudget& budget) const {
  const std::vector<std::string> spans = editable_slots(context, adapter);
  // Only fences with a profile are rewritten, so without one there is nothing to do, and the
  // query (which may be as long as the request) is not worked out.
  if (!holds_profiled_fence(context, spans)) return false;
  const std::vector<std::string> all = adapter.text_pointers(context);
  const IdentifierSet terms =
      skeleton_query_terms(skeleton_query_text(context, all, anchor_turn(context, adapter, all)));
  if (terms.empty()) return elide_every_body(context, adapter, budget);
  const std::vector<FenceRecord> records = fence_records(context, spans, &budget);
  if (records.empty()) {
    // Every fence was tried above: one without a record has no function, or its parse failed in
    // a way the budget does not try again (cancelled, or the budget spent). Eliding all bodies
    // would parse every fence again to keep each body; it rebuilds the fences all the same,
    // which this does without parsing.
    rewrite_editable_texts(context, adapter, [](std::string_view text) {
      return rewrite_profiled_fences(text,
                                     [](const FenceMatch& m, std::size_t, const LanguageProfile&) {
                                       return std::string(m.body);
                                     });
    });
    return false;
  }
  const std::vector<SkeletonCandidate> candidates =
      skeleton_candidates(records, related_fences(records, terms), terms);
  const std::vector<BodyDecision> decisions = skeleton_decisions(candidates, params_);

  // Candidates follow the records, functions in order: record r's decisions start at first[r].
  std::vector<std::size_t> first(records.size() + 1, 0);
  for (std::size_t r = 0; r < records.size(); ++r)
    first[r + 1] = first[r] + records[r].functions.size();

  // Nothing has changed the request since the records were made, so the same texts hold the
  // same fences, met in the same order.
  bool elided = false;
  std::size_t next_record = 0;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::string* text = string_at(context, spans[s]);
    if (text == nullptr) continue;
    std::optional<std::string> rewritten = rewrite_profiled_fences(
        *text, [&](const FenceMatch& m, std::size_t f, const LanguageProfile& profile) {
          if (next_record < records.size() && records[next_record].span_index == s &&
              records[next_record].fence_ordinal == f) {
            const std::size_t r = next_record++;
            const std::span<const BodyDecision> mine(decisions.data() + first[r],
                                                     first[r + 1] - first[r]);
            std::string body = skeletonize_functions(m.body, profile, records[r].functions, mine);
            // Edits are the only change to a body, so a different body lost one.
            if (body != m.body) elided = true;
            return body;
          }
          return std::string(m.body);
        });
    if (rewritten && *rewritten != *text)
      json::pointer_replace(context.body, spans[s], json::Value(std::move(*rewritten)));
  }
  return elided;
}

}  // namespace quobrel::code
