#include "stages/code/functions.h"

#include <algorithm>
#include <array>
#include <bit>

#include "pipeline/slots.h"
#include "stages/code/fence.h"
#include "stages/shared/line_patterns.h"
#include "text/unicode.h"
#include "text/utf8_decode.h"

namespace quobrel::code {
namespace {

// An identifier node longer than this adds only the parts of the identifiers nested in it. Real
// names are far shorter; without the bound, a path nested thousands of levels deep
// (a::b::c::...) would make every level add its whole, ever longer, text.
constexpr std::size_t kMaxIdentifierBytes = 1024;
// Nested identifier nodes repeat the text of the ones inside them (a::b::c holds a::b), so the
// identifier text one subtree adds is bounded by this many times its size: ordinary code stays
// far below, while distinct paths nested hundreds of levels deep would otherwise multiply the
// memory of their sets by a hundred or more. Past the bound, further nodes add nothing.
constexpr std::size_t kIdentifierBytesPerByte = 8;
// The names a collector remembers having split: enough for the functions of real code, and a
// bound on its memory for generated code of countless distinct names.
constexpr std::size_t kMaxSeenNames = 4096;

void add_if_long_enough(IdentifierSet& parts, std::string& text, std::size_t chars) {
  if (chars >= 2) parts.insert(std::move(text));
  text.clear();
}

std::optional<SyntaxNode> body_of(const SyntaxNode& node, const LanguageProfile& profile) {
  if (profile.body_field) {
    // Field names are static texts of the table and end in a terminator.
    return node.child_by_field(profile.body_field->data());
  }
  std::optional<SyntaxNode> found;
  node.for_each_child([&](const SyntaxNode& child) {
    if (has_kind(profile.body_kinds, child.kind())) {
      found = child;
      return false;
    }
    return true;
  });
  return found;
}

struct Edit {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view replacement;
};

// The answers of the code point tests identifier_parts asks, for each ASCII character, taken
// from those tests once: most identifiers are ASCII, and a table lookup per byte costs less than
// decoding and testing each character.
struct AsciiClasses {
  static constexpr std::uint8_t kAlphanumeric = 1;
  static constexpr std::uint8_t kUppercase = 2;
  static constexpr std::uint8_t kLowercase = 4;
  std::array<std::uint8_t, 128> flags{};
  std::array<char, 128> lower{};
};

const AsciiClasses& ascii_classes() {
  static const AsciiClasses classes = [] {
    AsciiClasses c;
    std::string lowered;
    for (char32_t cp = 0; cp < 128; ++cp) {
      c.flags[cp] =
          static_cast<std::uint8_t>((text::is_alphanumeric(cp) ? AsciiClasses::kAlphanumeric : 0) |
                                    (text::is_uppercase(cp) ? AsciiClasses::kUppercase : 0) |
                                    (text::is_lowercase(cp) ? AsciiClasses::kLowercase : 0));
      lowered.clear();
      text::append_lower(lowered, cp);
      // An ASCII character lower-cases to one ASCII character.
      c.lower[cp] = lowered.size() == 1 ? lowered[0] : static_cast<char>(cp);
    }
    return c;
  }();
  return classes;
}

// identifier_parts of an ASCII identifier: one character per byte.
void ascii_identifier_parts(std::string_view identifier, IdentifierSet& parts, std::string& whole,
                            std::string& buffer) {
  const AsciiClasses& classes = ascii_classes();
  for (const char ch : identifier)
    whole += classes.lower[static_cast<unsigned char>(ch)];
  add_if_long_enough(parts, whole, identifier.size());
  std::size_t buffer_chars = 0;
  bool previous_lower = false;
  for (const char ch : identifier) {
    const std::uint8_t flags = classes.flags[static_cast<unsigned char>(ch)];
    if ((flags & AsciiClasses::kAlphanumeric) == 0) {
      add_if_long_enough(parts, buffer, buffer_chars);
      buffer_chars = 0;
      previous_lower = false;
      continue;
    }
    if (previous_lower && (flags & AsciiClasses::kUppercase) != 0) {
      add_if_long_enough(parts, buffer, buffer_chars);
      buffer_chars = 0;
    }
    buffer += classes.lower[static_cast<unsigned char>(ch)];
    ++buffer_chars;
    previous_lower = (flags & AsciiClasses::kLowercase) != 0;
  }
  add_if_long_enough(parts, buffer, buffer_chars);
}

}  // namespace

void identifier_parts(std::string_view identifier, IdentifierSet& parts) {
  // Scratch kept between calls: a part the set holds already leaves its capacity for the next.
  thread_local std::string whole;
  thread_local std::string buffer;
  whole.clear();
  buffer.clear();
  if (text::is_ascii(identifier)) {
    ascii_identifier_parts(identifier, parts, whole, buffer);
    return;
  }
  std::size_t whole_chars = 0;
  std::size_t pos = 0;
  while (pos < identifier.size())
    whole_chars += text::append_lower(whole, text::detail::decode_at(identifier, pos));
  add_if_long_enough(parts, whole, whole_chars);

  std::size_t buffer_chars = 0;
  bool previous_lower = false;
  pos = 0;
  while (pos < identifier.size()) {
    const char32_t c = text::detail::decode_at(identifier, pos);
    if (!text::is_alphanumeric(c)) {
      // A separator ends the piece.
      add_if_long_enough(parts, buffer, buffer_chars);
      buffer_chars = 0;
      previous_lower = false;
      continue;
    }
    if (previous_lower && text::is_uppercase(c)) {
      add_if_long_enough(parts, buffer, buffer_chars);
      buffer_chars = 0;
    }
    buffer_chars += text::append_lower(buffer, c);
    previous_lower = text::is_lowercase(c);
  }
  add_if_long_enough(parts, buffer, buffer_chars);
}

IdentifierCollector::IdentifierCollector(const SyntaxNode& node, std::string_view code,
                                         IdentifierSet& parts)
    : code_(code),
      parts_(&parts),
      budget_(kIdentifierBytesPerByte *
              (node.end() > node.start() ? node.end() - node.start() : 0)) {}

bool IdentifierCollector::seen_before(std::string_view name) {
  static const std::uint64_t key = seeded_hash("identifier collector names") | 1;
  // The slot to start probing at, from the hash's high bits.
  const auto home = [&](std::string_view s) {
    return static_cast<std::size_t>(keyed_word_hash(s, key) >> (64 - seen_bits_));
  };
  if (seen_count_ < kMaxSeenNames && 2 * (seen_count_ + 1) > seen_.size()) {
    std::vector<std::string_view> old(seen_.empty() ? 16 : 2 * seen_.size());
    old.swap(seen_);
    seen_bits_ = std::countr_zero(seen_.size());
    const std::size_t mask = seen_.size() - 1;
    for (const std::string_view s : old) {
      if (s.empty()) continue;
      std::size_t i = home(s);
      while (!seen_[i].empty())
        i = (i + 1) & mask;
      seen_[i] = s;
    }
  }
  const std::size_t mask = seen_.size() - 1;
  std::size_t i = home(name);
  while (!seen_[i].empty()) {
    if (seen_[i] == name) return true;
    i = (i + 1) & mask;
  }
  // Past the bound a name is split every time it is met, as if it were new.
  if (seen_count_ < kMaxSeenNames) {
    seen_[i] = name;
    ++seen_count_;
  }
  return false;
}

void IdentifierCollector::add(const SyntaxNode& n, bool identifier) {
  if (!identifier) return;
  const std::size_t start = n.start();
  const std::size_t end = n.end();
  if (start < end && end <= code_.size() && end - start <= kMaxIdentifierBytes &&
      end - start <= budget_) {
    // The budget counts every identifier node, met before or not.
    budget_ -= end - start;
    const std::string_view name = code_.substr(start, end - start);
    if (seen_before(name)) return;
    if (text::is_valid_utf8(name)) identifier_parts(name, *parts_);
  }
}

void collect_identifiers(const SyntaxNode& node, std::string_view code, IdentifierSet& parts) {
  IdentifierCollector collector(node, code, parts);
  const KindTest::Table is_identifier = identifier_kind().table_for(node);
  node.walk([&](const SyntaxNode& n) {
    collector.add(n, is_identifier(n));
    return true;
  });
}

std::optional<FunctionRecord> function_at(const SyntaxNode& node, std::string_view code,
                                          const LanguageProfile& profile) {
  if (!has_kind(profile.function_kinds, node.kind())) return std::nullopt;
  const std::optional<SyntaxNode> body = body_of(node, profile);
  if (!body || !has_kind(profile.body_kinds, body->kind())) return std::nullopt;
  FunctionRecord record;
  record.start = node.start();
  record.end = node.end();
  record.body_start = body->start();
  record.body_end = body->end();
  const std::size_t s = std::min<std::size_t>(record.start, code.size());
  const std::size_t e = std::clamp<std::size_t>(record.end, s, code.size());
  record.line_count = line_count(code.substr(s, e - s));
  return record;
}

void order_functions(std::vector<FunctionRecord>& functions) {
  std::stable_sort(
      functions.begin(), functions.end(),
      [](const FunctionRecord& a, const FunctionRecord& b) { return a.start < b.start; });
}

std::vector<FunctionRecord> functions_of_tree(const SyntaxTree& tree, std::string_view code,
                                              const LanguageProfile& profile) {
  std::vector<FunctionRecord> out;
  tree.root().walk([&](const SyntaxNode& node) {
    std::optional<FunctionRecord> record = function_at(node, code, profile);
    if (!record) return true;
    collect_identifiers(node, code, record->identifiers);
    out.push_back(std::move(*record));
    return false;
  });
  order_functions(out);
  return out;
}

std::vector<FunctionRecord> collect_functions(std::string_view code, const LanguageProfile& profile,
                                              ParseBudget* budget) {
  const std::optional<SyntaxTree> tree = SyntaxTree::parse(code, profile.language(), budget);
  if (!tree) return {};
  return functions_of_tree(*tree, code, profile);
}

std::string skeletonize_functions(std::string_view code, const LanguageProfile& profile,
                                  std::span<const FunctionRecord> functions,
                                  std::span<const BodyDecision> decisions) {
  std::vector<Edit> edits;
  edits.reserve(functions.size());
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const FunctionRecord& f = functions[i];
    BodyDecision d = i < decisions.size() ? decisions[i] : BodyDecision::Elide;
    if (d == BodyDecision::Drop && !profile.indent_insensitive) d = BodyDecision::Elide;
    if (d == BodyDecision::Elide) edits.push_back({f.body_start, f.body_end, profile.placeholder});
    if (d == BodyDecision::Drop) edits.push_back({f.start, f.end, {}});
  }
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.start < b.start; });
  // One pass from the front, copying the pieces between edits. Recorded functions never nest,
  // so edits do not overlap; one that would (or has an empty range, or runs past the text) is
  // skipped, as applying them from the back would skip or misplace it.
  std::string out;
  out.reserve(code.size());
  std::uint64_t copied = 0;
  for (const Edit& edit : edits) {
    if (edit.start >= edit.end || edit.end > code.size() || edit.start < copied) continue;
    out.append(code.substr(copied, edit.start - copied));
    out.append(edit.replacement);
    copied = edit.end;
  }
  out.append(code.substr(copied));
  return out;
}

std::string skeletonize_code(std::string_view code, const LanguageProfile& profile,
                             const std::optional<std::vector<BodyDecision>>& decisions,
                             ParseBudget* budget) {
  const std::vector<FunctionRecord> functions = collect_functions(code, profile, budget);
  if (functions.empty()) return std::string(code);
  return skeletonize_functions(
      code, profile, functions,
      decisions ? std::span<const BodyDecision>(*decisions) : std::span<const BodyDecision>());
}

std::optional<std::string> elide_all_bodies_text(std::string_view text, ParseBudget* budget,
                                                 bool* elided) {
  return rewrite_profiled_fences(
      text, [budget, elided](const FenceMatch& m, std::size_t, const LanguageProfile& profile) {
        std::string body = skeletonize_code(m.body, profile, std::nullopt, budget);
        // Edits are the only change to a body, so a different body had one applied.
        if (elided != nullptr && body != m.body) *elided = true;
        return body;
      });
}

bool elide_all_bodies(StageContext& context, const ProviderAdapter& adapter, ParseBudget* budget) {
  bool elided = false;
  rewrite_editable_texts(context, adapter, [budget, &elided](std::string_view text) {
    return elide_all_bodies_text(text, budget, &elided);
  });
  return elided;
}

}  // namespace quobrel::code
