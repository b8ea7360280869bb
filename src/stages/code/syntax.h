#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

// The one module that talks to the tree-sitter runtime: grammars, parsing and node access for
// the code stages. No tree-sitter type appears outside syntax.cpp.
namespace quobrel::code {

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

// One node of a SyntaxTree; valid while its tree lives. Offsets are byte offsets into the code
// given to SyntaxTree::parse.
class SyntaxNode {
 public:
  std::string_view kind() const;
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

 private:
  friend class SyntaxTree;
  friend struct NodeAccess;
  using VisitFn = bool (*)(void*, const SyntaxNode&);
  void children_impl(VisitFn fn, void* ctx) const;
  void walk_impl(VisitFn fn, void* ctx) const;

  // The runtime's node record (four 32-bit words and two pointers).
  alignas(void*) unsigned char raw_[32] = {};
  // Bytes of synthetic text parsed before the code (see SyntaxTree::parse).
  std::uint32_t shift_ = 0;
};

// A parsed text. Move-only; releases the runtime's tree.
class SyntaxTree {
 public:
  // Parses UTF-8 code with the grammar; absent when the grammar's ABI version is not accepted,
  // the code is too long for the runtime (4 GiB) or the parser yields no tree, which includes a
  // parse cancelled after its time budget (one second plus twenty microseconds per byte: some
  // grammars recover from errors in quadratic time on crafted text). Syntax errors still give
  // a tree. A PHP text that is not a template (php_reads_as_template) is parsed as PHP code (as
  // if it began with "<?php"), not as inline HTML; offsets still refer to the given code.
  static std::optional<SyntaxTree> parse(std::string_view code, const Grammar* grammar);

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

// Whether a PHP text is a template, read as markup up to its first opening tag: it starts
// (after white space) with markup or an opening tag ("<", but not a heredoc's "<<<"), or with a
// "#!" line. Any other text is code, even when "<?php" or "<?=" turns up later (in a string, or
// after a "?>"): read as a template, the code before that tag would be markup, and the strings
// and heredocs in it unprotected.
bool php_reads_as_template(std::string_view code);

}  // namespace quobrel::code
