#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The one module that talks to the tree-sitter runtime: grammars, parsing and node access for
// the code stages. No tree-sitter type appears outside syntax.cpp.
namespace quobrel::code {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kPaceScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr int kPaceScale = 4;
#else
inline constexpr int kPaceScale = 1;
#endif
#else
inline constexpr int kPaceScale = 1;
#endif

// A grammar, opaque outside this module.
struct Grammar;
using GrammarEntry = const Grammar* (*)();

// The grammars the code stages serve, one per exported entry point.
const Grammar* grammar_c();
const Grammar* grammar_cpp();
const Grammar* grammar_c_sharp();
const Grammar* grammar_go();
const Grammar* grammar_java();
const Grammar* grammar_javascript();
const Grammar* grammar_typescript();
const Grammar* grammar_tsx();
const Grammar* grammar_python();
const Grammar* grammar_rust();
const Grammar* grammar_ruby();
const Grammar* grammar_kotlin();
const Grammar* grammar_swift();
const Grammar* grammar_zig();
const Grammar* grammar_php();

// The grammar's ABI version, and whether the code stages accept it (13 to 15).
std::uint32_t grammar_abi_version(const Grammar* grammar);
bool grammar_abi_accepted(const Grammar* grammar);

// A time allowance: a fixed part plus a part per byte of code parsed. A parse must also keep
// pace: at any moment it may have spent at most `pace_base` plus `pace_per_byte` for each byte it
// has reached, in processor time of the parsing thread. Code, also with ordinary syntax errors or
// cut out of a larger file, parses many times faster than that; badly formed text makes the
// runtime's error recovery and lexing grow quadratic (closers, stray quotes, an unterminated
// comment), and such a parse gives up after a short while instead of running into its whole
// allowance. Sanitized builds run several times slower and get a wider pace.
struct ParseLimits {
  std::chrono::nanoseconds base{std::chrono::seconds(1)};
  std::chrono::nanoseconds per_byte{std::chrono::microseconds(20)};
  std::chrono::nanoseconds pace_base{kPaceScale * std::chrono::milliseconds(50)};
  std::chrono::nanoseconds pace_per_byte{kPaceScale * std::chrono::nanoseconds(500)};
};

// The parse time one stage run may spend over all its parses. Each parse first adds
// `per_byte` times its length, then spends the time it takes, and is cancelled when it would
// overdraw what is left. Once nothing is left the budget is spent, and every further parse
// through it yields no tree without being attempted. Without such a shared budget, a request of
// many crafted fences would cost every parse its whole own allowance. A text whose parse was
// cancelled is not tried again through the same budget (a stage may parse one fence twice).
// Not thread-safe: one per run.
class ParseBudget {
 public:
  explicit ParseBudget(const ParseLimits& limits = {})
      : remaining_(limits.base),
        per_byte_(limits.per_byte),
        pace_base_(limits.pace_base),
        pace_per_byte_(limits.pace_per_byte),
        spent_(limits.base.count() <= 0) {}

  bool spent() const { return spent_; }
  // What a parse of `bytes` bytes that took no time adds: for a text whose parse result was
  // already at hand.
  void credit(std::size_t bytes) { remaining_ += per_byte_ * static_cast<std::int64_t>(bytes); }

 private:
  friend class SyntaxTree;
  std::chrono::nanoseconds remaining_;
  std::chrono::nanoseconds per_byte_;
  std::chrono::nanoseconds pace_base_;
  std::chrono::nanoseconds pace_per_byte_;
  bool spent_;
  struct GivenUp {
    std::uint64_t hash;
    std::size_t size;
    const Grammar* grammar;
  };
  std::vector<GivenUp> given_up_;
};

// One node of a SyntaxTree; valid while its tree lives. Offsets are byte offsets into the code
// given to SyntaxTree::parse.
class SyntaxNode {
 public:
  std::string_view kind() const;
  // The kind as a number of the node's grammar; nodes of one kind name share it.
  std::uint16_t symbol() const;
  std::size_t start() const;
  std::size_t end() const;
  // Whether the node names something: its kind contains "identifier"; in PHP, whose grammar
  // calls names `name`, that kind too.
  bool is_identifier() const;
  // The child under a grammar field name, if any.
  std::optional<SyntaxNode> child_by_field(const char* field) const;
  // Calls fn(const SyntaxNode&) for each child, named and anonymous, in order; fn returns false
  // to stop.
  template <class Fn>
  void for_each_child(Fn&& fn) const {
    using Ptr = std::remove_reference_t<Fn>*;
    Ptr ptr = &fn;
    children_impl(
        [](void* ctx, const SyntaxNode& n) -> bool { return (*static_cast<Ptr>(ctx))(n); },
        static_cast<void*>(ptr));
  }
  // Visits the subtree rooted here in pre-order (a node before its children, children in
  // order); fn(const SyntaxNode&) returns whether to go into that node's children. Uses a tree
  // cursor, so depth costs no call stack and every step is constant time.
  template <class Fn>
  void walk(Fn&& fn) const {
    using Ptr = std::remove_reference_t<Fn>*;
    Ptr ptr = &fn;
    walk_impl([](void* ctx, const SyntaxNode& n) -> bool { return (*static_cast<Ptr>(ctx))(n); },
              static_cast<void*>(ptr));
  }
  // Visits every node of the subtree rooted here in pre-order, as walk going into every node
  // does; fn(const SyntaxNode&, std::size_t depth) gets the node's depth below this node (0 for
  // this node), so that one walk can tell when it leaves a subtree.
  template <class Fn>
  void walk_all(Fn&& fn) const {
    using Ptr = std::remove_reference_t<Fn>*;
    Ptr ptr = &fn;
    walk_all_impl([](void* ctx, const SyntaxNode& n,
                     std::size_t depth) { (*static_cast<Ptr>(ctx))(n, depth); },
                  static_cast<void*>(ptr));
  }

 private:
  friend class SyntaxTree;
  friend class KindTest;
  friend struct NodeAccess;
  using VisitFn = bool (*)(void*, const SyntaxNode&);
  using DepthVisitFn = void (*)(void*, const SyntaxNode&, std::size_t);
  void children_impl(VisitFn fn, void* ctx) const;
  void walk_impl(VisitFn fn, void* ctx) const;
  void walk_all_impl(DepthVisitFn fn, void* ctx) const;

  // The runtime's node record (four 32-bit words and two pointers).
  alignas(void*) unsigned char raw_[32] = {};
  // Bytes of synthetic text parsed before the code (see SyntaxTree::parse).
  std::uint32_t shift_ = 0;
};

// A test on the kind of a node, answered from a table per grammar: a walk over a large tree
// meets the same few hundred kinds again and again, and looks each up instead of testing its
// name. `test` gets the kind and the grammar of the node, and must depend on nothing else. The
// tables are built on first use per grammar; thread-safe, meant as a static object.
class KindTest {
 public:
  using Test = bool (*)(std::string_view kind, const Grammar* grammar);
  explicit KindTest(Test test) : test_(test) {}
  KindTest(const KindTest&) = delete;
  KindTest& operator=(const KindTest&) = delete;

  // The answers for the grammar of `node`'s tree, to ask about that tree's nodes.
  class Table {
   public:
    // test(node.kind(), grammar of the node).
    bool operator()(const SyntaxNode& node) const { return (*this)(node, node.symbol()); }
    // The same for a node whose symbol() the caller has read already.
    bool operator()(const SyntaxNode& node, std::uint16_t symbol) const {
      // The last answer is for error nodes, whose symbol is the largest one.
      if (answers_ != nullptr && symbol + std::size_t{1} < answers_->size())
        return (*answers_)[symbol];
      return other(node, symbol);
    }

   private:
    bool other(const SyntaxNode& node, std::uint16_t symbol) const;
    friend class KindTest;
    Table(const std::vector<bool>* answers, Test test, const Grammar* grammar)
        : answers_(answers), test_(test), grammar_(grammar) {}
    const std::vector<bool>* answers_;
    Test test_;
    const Grammar* grammar_;
  };
  Table table_for(const SyntaxNode& node) const;

 private:
  Test test_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<const Grammar*, std::unique_ptr<const std::vector<bool>>>> tables_;
};

// The kinds SyntaxNode::is_identifier accepts.
const KindTest& identifier_kind();

// A parsed text. Move-only; releases the runtime's tree.
class SyntaxTree {
 public:
  // Parses UTF-8 code with the grammar; absent when the grammar's ABI version is not accepted,
  // the code is too long for the runtime (4 GiB) or the parser yields no tree, which includes a
  // parse cancelled after its own time allowance (ParseLimits{}: some grammars recover from
  // errors in quadratic time on crafted text) and, given a run budget, a parse that budget
  // cancelled or did not allow. Syntax errors still give a tree. A PHP text that is not a
  // template (php_reads_as_template) is parsed as PHP code (as if it began with "<?php"), not as
  // inline HTML; offsets still refer to the given code.
  static std::optional<SyntaxTree> parse(std::string_view code, const Grammar* grammar,
                                         ParseBudget* budget = nullptr);

  SyntaxNode root() const;

  SyntaxTree(SyntaxTree&& other) noexcept;
  SyntaxTree& operator=(SyntaxTree&& other) noexcept;
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;
  ~SyntaxTree();

 private:
  SyntaxTree(void* tree, std::uint32_t shift) : tree_(tree), shift_(shift) {}
  void* tree_ = nullptr;
  std::uint32_t shift_ = 0;
};

// The memory this thread's parses keep for its next parses: freed blocks of the runtime, kept up to
// kKeptParseMemoryCap bytes so that the next parse reuses them; release_parse_memory gives them
// back. A stage calls it when it is done parsing.
inline constexpr std::size_t kKeptParseMemoryCap = std::size_t{8} << 20;
std::size_t kept_parse_memory();
void release_parse_memory();

// Whether a PHP text is a template, read as markup up to its first opening tag: it starts
// (after white space) with markup or an opening tag ("<", but not a heredoc's "<<<"), or with a
// "#!" line. Any other text is code, even when "<?php" or "<?=" turns up later (in a string, or
// after a "?>"): read as a template, the code before that tag would be markup, and the strings
// and heredocs in it unprotected.
bool php_reads_as_template(std::string_view code);

}  // namespace quobrel::code
