#include "stages/code/minify.h"

#include <algorithm>

#include "pipeline/slots.h"
#include "request/text_memo.h"
#include "stages/code/fence.h"
#include "stages/code/syntax.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel::code {
namespace {

bool is_protected_kind(std::string_view kind, const Grammar*) {
  return kind.find("string") != std::string_view::npos ||
         kind.find("heredoc") != std::string_view::npos;
}

bool by_start_then_end(const ProtectedRange& a, const ProtectedRange& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

struct HandedOff {
  const Grammar* grammar = nullptr;
  std::size_t size = 0;
  std::uint64_t hash = 0;
  std::vector<ProtectedRange> ranges;
};

struct Handoff {
  std::uint64_t call = 0;
  std::vector<HandedOff> entries;
};

thread_local Handoff handoff;

std::uint64_t current_call() {
  const TextMemo* memo = TextMemo::current();
  return memo == nullptr ? 0 : memo->id();
}

const std::vector<ProtectedRange>* handed_off(std::string_view body, const Grammar* grammar) {
  if (handoff.entries.empty() || handoff.call == 0 || handoff.call != current_call())
    return nullptr;
  std::optional<std::uint64_t> hash;
  for (const HandedOff& e : handoff.entries) {
    if (e.grammar != grammar || e.size != body.size()) continue;
    if (!hash) hash = seeded_hash(body);
    if (e.hash == *hash) return &e.ranges;
  }
  return nullptr;
}

}  // namespace

const KindTest& protected_kind() {
  static const KindTest test(&is_protected_kind);
  return test;
}

void order_ranges(std::vector<ProtectedRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), by_start_then_end);
}

void begin_range_handoff() {
  handoff.entries.clear();
  handoff.call = current_call();
}

void hand_off_ranges(std::string_view body, const LanguageProfile& profile,
                     std::vector<ProtectedRange> ranges) {
  if (handoff.call == 0 || handoff.call != current_call()) return;
  handoff.entries.push_back(
      {profile.language(), body.size(), seeded_hash(body), std::move(ranges)});
}

void end_range_handoff() {
  std::vector<HandedOff>().swap(handoff.entries);
  handoff.call = 0;
}

std::optional<std::vector<ProtectedRange>> protected_ranges(std::string_view body,
                                                            const LanguageProfile& profile,
                                                            ParseBudget* budget) {
  if (budget == nullptr || !budget->spent()) {
    if (const std::vector<ProtectedRange>* ranges = handed_off(body, profile.language())) {
      if (budget != nullptr) budget->credit(body.size());
      return *ranges;
    }
  }
  std::optional<SyntaxTree> tree = SyntaxTree::parse(body, profile.language(), budget);
  if (!tree) return std::nullopt;
  return protected_ranges_of_tree(*tree);
}

std::vector<ProtectedRange> protected_ranges_of_tree(const SyntaxTree& tree) {
  std::vector<ProtectedRange> ranges;
  // Every node, anonymous ones included (a keyword "string" protects its line too); the walk
  // goes on below a protected node.
  const KindTest::Table is_protected = protected_kind().table_for(tree.root());
  tree.root().walk([&](const SyntaxNode& node) {
    if (is_protected(node)) ranges.push_back({node.start(), node.end()});
    return true;
  });
  order_ranges(ranges);
  return ranges;
}

std::string strip_indentation(std::string_view body, std::vector<ProtectedRange> ranges) {
  // protected_ranges gives them sorted already.
  if (!std::is_sorted(ranges.begin(), ranges.end(), by_start_then_end))
    std::sort(ranges.begin(), ranges.end(), by_start_then_end);
  std::string out;
  out.reserve(body.size());
  // A line [s, e) is protected when some range (a, b) has a < e and b > s. Lines come in
  // increasing order, so the ranges starting before e only grow: keep the largest end among
  // them (0 while there is none) and compare it with s.
  std::size_t next_range = 0;
  std::uint64_t max_end = 0;
  std::size_t s = 0;
  while (s < body.size()) {
    const std::size_t lf = body.find('\n', s);
    const std::size_t e = lf == std::string_view::npos ? body.size() : lf + 1;
    while (next_range < ranges.size() && ranges[next_range].start < e) {
      max_end = std::max(max_end, ranges[next_range].end);
      ++next_range;
    }
    const std::string_view line = body.substr(s, e - s);
    if (max_end > s) {
      out += line;
    } else {
      const std::string_view t = text::trim_start(line);
      if (!t.empty()) out += t;
    }
    s = e;
  }
  return out;
}

namespace {

// Whether strip_indentation would change some line whatever the ranges: one that starts with
// white space, or is blank.
bool has_line_to_strip(std::string_view body) {
  std::size_t s = 0;
  while (s < body.size()) {
    const std::size_t lf = body.find('\n', s);
    const std::size_t e = lf == std::string_view::npos ? body.size() : lf + 1;
    const std::string_view line = body.substr(s, e - s);
    if (text::trim_start(line).size() != line.size()) return true;
    s = e;
  }
  return false;
}

}  // namespace

std::string minify_code_body(std::string_view body, const LanguageProfile& profile,
                             ParseBudget* budget) {
  if (!profile.indent_insensitive) return std::string(body);
  // The ranges decide only which lines keep their white space; without such a line the body
  // stays as it is, and its parse would be work for nothing. The budget gets what a parse of no
  // time would give, as for ranges handed off.
  if (!has_line_to_strip(body)) {
    if (budget != nullptr && !budget->spent()) budget->credit(body.size());
    return std::string(body);
  }
  std::optional<std::vector<ProtectedRange>> ranges = protected_ranges(body, profile, budget);
  if (!ranges) return std::string(body);
  return strip_indentation(body, std::move(*ranges));
}

std::optional<std::string> minify_code_text(std::string_view text, ParseBudget* budget) {
  return rewrite_profiled_fences(
      text, [budget](const FenceMatch& m, std::size_t, const LanguageProfile& profile) {
        return minify_code_body(m.body, profile, budget);
      });
}

std::unique_ptr<Stage> MinifyCodeStage::build(const DenseConfig& config) {
  if (!config.minify_code) return nullptr;
  return std::make_unique<MinifyCodeStage>();
}

Status MinifyCodeStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  ParseBudget budget(limits_);
  rewrite_editable_texts(context, adapter, [&budget](std::string_view text) {
    return minify_code_text(text, &budget);
  });
  end_range_handoff();
  release_parse_memory();
  return ok_status();
}

}  // namespace quobrel::code
