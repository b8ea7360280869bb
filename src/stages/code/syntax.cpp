#include "stages/code/syntax.h"

#include <malloc.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

// The runtime's node records, which the tree walk reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
extern "C" {
#include <language.h>
#include <subtree.h>
#include <tree.h>
}
#pragma GCC diagnostic pop

#include "stages/code/parse_tables.h"
#include "stages/code/tree_sitter_grammars.h"
#include "text/seeded_hash.h"

namespace quobrel::code {

static_assert(sizeof(TSNode) == 32, "SyntaxNode stores the runtime's node record inline");
static_assert(alignof(TSNode) <= alignof(void*));

namespace {

const TSLanguage* ts_language(const Grammar* grammar) {
  return reinterpret_cast<const TSLanguage*>(grammar);
}
const Grammar* as_grammar(const TSLanguage* language) {
  return reinterpret_cast<const Grammar*>(language);
}

// The symbol the runtime gives error nodes.
constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1);

// What a PHP text without an opening tag is parsed behind.
constexpr std::string_view kPhpOpenTag = "<?php\n";

// The runtime's memory. A parse allocates a block for nearly every node and a tree's deletion
// frees them all, and the next parse asks for the same small sizes again; the C library's general
// paths for that cost about 5 % of a parse. Freed small blocks are kept per thread, by size class,
// for the thread's next requests, up to kKeptParseMemoryCap, until release_parse_memory. Every
// block is one the C library allocated, so blocks cross freely between these functions and
// malloc/free (the runtime's own callers free some results with free(), and blocks allocated before
// the functions were installed are freed through them), and a block freed on another thread joins
// that thread's lists.
constexpr std::size_t kClassBytes = 16;
constexpr std::size_t kClassCount = 64;  // blocks of up to 1 KiB

struct KeptBlocks {
  void* head[kClassCount] = {};
  std::size_t bytes = 0;
  // 0: the thread keeps nothing yet; 1: it keeps blocks; 2: its lists are gone (thread exit).
  unsigned char state = 0;
};
constinit thread_local KeptBlocks kept;

void release_kept() {
  for (void*& head : kept.head) {
    while (head != nullptr) {
      void* block = head;
      head = *static_cast<void**>(block);
      std::free(block);
    }
  }
  kept.bytes = 0;
}

// Gives the kept blocks back when the thread ends.
struct KeptOwner {
  KeptOwner() { kept.state = 1; }
  ~KeptOwner() {
    release_kept();
    kept.state = 2;
  }
};

// The class whose blocks serve a request of `bytes` (1-based; 0 for none).
std::size_t class_for_request(std::size_t bytes) {
  const std::size_t c = bytes == 0 ? 1 : (bytes + kClassBytes - 1) / kClassBytes;
  return c <= kClassCount ? c : 0;
}

void* parse_malloc(std::size_t bytes) {
  const std::size_t c = class_for_request(bytes);
  if (c == 0) return std::malloc(bytes);
  void*& head = kept.head[c - 1];
  if (head != nullptr) {
    void* block = head;
    head = *static_cast<void**>(block);
    kept.bytes -= c * kClassBytes;
    return block;
  }
  // Asked for the whole class, so that the block can serve any request of the class later.
  return std::malloc(c * kClassBytes);
}

void* parse_calloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  void* block = parse_malloc(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

void parse_free(void* block);

// Nodes are made by growing the array of their children, so small blocks grow often: from the
// kept blocks too.
void* parse_realloc(void* block, std::size_t bytes) {
  if (block == nullptr) return parse_malloc(bytes);
  const std::size_t usable = malloc_usable_size(block);
  if (bytes <= usable && usable - bytes < kClassBytes * kClassCount) return block;
  if (bytes <= usable || class_for_request(bytes) == 0) return std::realloc(block, bytes);
  void* grown = parse_malloc(bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, usable);
  parse_free(block);
  return grown;
}

void parse_free(void* block) {
  if (block == nullptr) return;
  // The class every request of which the block can serve.
  const std::size_t c = malloc_usable_size(block) / kClassBytes;
  if (c == 0 || c > kClassCount || kept.bytes + c * kClassBytes > kKeptParseMemoryCap ||
      kept.state == 2) {
    std::free(block);
    return;
  }
  if (kept.state == 0) {
    thread_local KeptOwner owner;
  }
  *static_cast<void**>(block) = kept.head[c - 1];
  kept.head[c - 1] = block;
  kept.bytes += c * kClassBytes;
}

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};

// The parser of this thread, kept from one parse to the next: a new parser allocates its stack,
// lexer and subtree pool again, which costs about as much as parsing a short fence. A parser
// yields the same tree for the same text and grammar whatever it parsed before, once reset.
TSParser* thread_parser() {
  // Installed once, before this process's first parser of the code stages.
  static const bool installed = [] {
    ts_set_allocator(&parse_malloc, &parse_calloc, &parse_realloc, &parse_free);
    return true;
  }();
  (void)installed;
  thread_local const std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  return parser.get();
}

// How long one parse may take (ParseLimits{}). The runtime offers no deterministic bound: its
// progress callback runs every hundred parse actions, and on crafted text the action count stays
// linear while the error recovery behind it grows quadratic (it re-summarises an ever larger
// error node), so Python and Ruby spend over a minute on 200 KB of "}{". A parse past its
// allowance is cancelled and the text counts as unparsed, which leaves its fence as it was. Text
// full of syntax errors (prose or another language under a code tag) parses in linear time but
// slowly, up to about ten microseconds per byte on a loaded machine (C# on Markdown); the
// allowance is twice that, so only crafted text comes near it, and only there can the outcome
// depend on machine speed.
constexpr ParseLimits kParseLimits{};

// The processor time this thread has used. The pace is measured in it rather than in wall time,
// so that a loaded machine, which slows every parse alike, does not make ordinary code fall
// behind.
std::chrono::nanoseconds thread_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct ParseClock {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point started;
  std::chrono::nanoseconds started_thread_time;
  std::chrono::nanoseconds pace_base;
  std::chrono::nanoseconds pace_per_byte;
};

// The runtime calls this every hundred parse actions; true cancels the parse.
bool give_up(TSParseState* state) {
  const auto* clock = static_cast<const ParseClock*>(state->payload);
  const auto now = std::chrono::steady_clock::now();
  if (now > clock->deadline) return true;
  const std::chrono::nanoseconds pace =
      clock->pace_base +
      clock->pace_per_byte * static_cast<std::int64_t>(state->current_byte_offset);
  // A thread spends no more processor time than the time that passes, so a parse within its
  // pace in passing time is within it in processor time too, and the clock read, a system call,
  // is left out.
  if (now - clock->started <= pace) return false;
  return thread_time() - clock->started_thread_time > pace;
}

const char* read_whole(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
  const auto* text = static_cast<const std::string_view*>(payload);
  if (byte >= text->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(text->size() - byte);
  return text->data() + byte;
}

// The nodes a tree cursor visits walking the subtree under `start` in pre-order, with their
// depth below it, read from the tree's nodes directly: a walk over every node of a fence's tree
// is a tenth of the code stages' time, and the cursor's bookkeeping for moving in any direction
// is most of it. As the cursor does, the walk passes through hidden nodes (entering only those
// with visible children), counts a hidden node made visible by an alias of its parent's
// production as visible with that alias, and gives extras no alias. visit(node, depth) returns
// whether to enter the node's children.
template <class Visit>
void walk_visible(const TSNode& start, Visit&& visit) {
  if (start.id == nullptr) return;
  const TSTree* tree = start.tree;
  const TSLanguage* language = tree->language;
  const auto* root = static_cast<const Subtree*>(start.id);
  TSNode node = start;
  if (ts_subtree_extra(*root)) node.context[3] = 0;
  if (!visit(node, 0) || ts_subtree_child_count(*root) == 0) return;
  // The children of one node being walked; `position` is where the next child starts.
  struct Frame {
    const Subtree* children;
    std::uint32_t count;
    std::uint32_t index;
    std::uint32_t structural_index;
    const TSSymbol* aliases;
    Length position;
    std::size_t depth;
  };
  std::vector<Frame> frames;
  frames.reserve(32);
  const auto enter = [&](const Subtree& parent, Length position, std::size_t depth) {
    frames.push_back({ts_subtree_children(parent), parent.ptr->child_count, 0, 0,
                      ts_language_alias_sequence(language, parent.ptr->production_id), position,
                      depth});
  };
  enter(*root, Length{start.context[0], TSPoint{start.context[1], start.context[2]}}, 1);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.index == f.count) {
      frames.pop_back();
      continue;
    }
    const Subtree& child = f.children[f.index];
    const Length position = f.position;
    bool visible = ts_subtree_visible(child);
    TSSymbol alias = 0;
    if (!ts_subtree_extra(child)) {
      if (f.aliases != nullptr && f.aliases[f.structural_index] != 0) {
        visible = true;
        alias = f.aliases[f.structural_index];
      }
      ++f.structural_index;
    }
    f.position = length_add(f.position, ts_subtree_size(child));
    if (++f.index < f.count)
      f.position = length_add(f.position, ts_subtree_padding(f.children[f.index]));
    const std::size_t depth = f.depth;
    if (visible) {
      const TSNode n{
          {position.bytes, position.extent.row, position.extent.column, alias}, &child, tree};
      if (visit(n, depth) && ts_subtree_child_count(child) > 0) enter(child, position, depth + 1);
    } else if (ts_subtree_visible_child_count(child) > 0) {
      enter(child, position, depth);
    }
  }
}

}  // namespace

struct NodeAccess {
  static TSNode get(const SyntaxNode& n) {
    TSNode out;
    std::memcpy(&out, n.raw_, sizeof out);
    return out;
  }
  static SyntaxNode make(TSNode node, std::uint32_t shift) {
    SyntaxNode out;
    std::memcpy(out.raw_, &node, sizeof node);
    out.shift_ = shift;
    return out;
  }
};

const Grammar* grammar_c() {
  return as_grammar(tree_sitter_c());
}
const Grammar* grammar_cpp() {
  return as_grammar(tree_sitter_cpp());
}
const Grammar* grammar_c_sharp() {
  return as_grammar(tree_sitter_c_sharp());
}
const Grammar* grammar_go() {
  return as_grammar(tree_sitter_go());
}
const Grammar* grammar_java() {
  return as_grammar(tree_sitter_java());
}
const Grammar* grammar_javascript() {
  return as_grammar(tree_sitter_javascript());
}
const Grammar* grammar_typescript() {
  return as_grammar(tree_sitter_typescript());
}
const Grammar* grammar_tsx() {
  return as_grammar(tree_sitter_tsx());
}
const Grammar* grammar_python() {
  return as_grammar(tree_sitter_python());
}
const Grammar* grammar_rust() {
  return as_grammar(tree_sitter_rust());
}
const Grammar* grammar_ruby() {
  return as_grammar(tree_sitter_ruby());
}
const Grammar* grammar_kotlin() {
  return as_grammar(tree_sitter_kotlin());
}
const Grammar* grammar_swift() {
  return as_grammar(tree_sitter_swift());
}
const Grammar* grammar_zig() {
  return as_grammar(tree_sitter_zig());
}
const Grammar* grammar_php() {
  return as_grammar(tree_sitter_php());
}

std::uint32_t grammar_abi_version(const Grammar* grammar) {
  return ts_language_abi_version(ts_language(grammar));
}

bool grammar_abi_accepted(const Grammar* grammar) {
  const std::uint32_t v = grammar_abi_version(grammar);
  return v >= 13 && v <= 15;
}

std::size_t kept_parse_memory() {
  return kept.bytes;
}

void release_parse_memory() {
  release_kept();
}

bool php_reads_as_template(std::string_view code) {
  std::size_t i = 0;
  while (i < code.size() && (code[i] == ' ' || code[i] == '\t' || code[i] == '\r' ||
                             code[i] == '\n' || code[i] == '\f' || code[i] == '\v'))
    ++i;
  const std::string_view rest = code.substr(i);
  return rest.starts_with("#!") || (rest.starts_with('<') && !rest.starts_with("<<<"));
}

std::string_view SyntaxNode::kind() const {
  const char* type = ts_node_type(NodeAccess::get(*this));
  return type == nullptr ? std::string_view() : std::string_view(type);
}

std::uint16_t SyntaxNode::symbol() const {
  return ts_node_symbol(NodeAccess::get(*this));
}

std::size_t SyntaxNode::start() const {
  const std::uint32_t b = ts_node_start_byte(NodeAccess::get(*this));
  return b > shift_ ? b - shift_ : 0;
}

std::size_t SyntaxNode::end() const {
  const std::uint32_t b = ts_node_end_byte(NodeAccess::get(*this));
  return b > shift_ ? b - shift_ : 0;
}

bool SyntaxNode::is_identifier() const {
  const TSNode node = NodeAccess::get(*this);
  const std::string_view k = kind();
  if (k.find("identifier") != std::string_view::npos) return true;
  return k == "name" && grammar_language(ts_node_language(node)) == tree_sitter_php();
}

std::optional<SyntaxNode> SyntaxNode::child_by_field(const char* field) const {
  const TSNode child = ts_node_child_by_field_name(NodeAccess::get(*this), field,
                                                   static_cast<std::uint32_t>(std::strlen(field)));
  if (ts_node_is_null(child)) return std::nullopt;
  return NodeAccess::make(child, shift_);
}

void SyntaxNode::children_impl(VisitFn fn, void* ctx) const {
  TSTreeCursor cursor = ts_tree_cursor_new(NodeAccess::get(*this));
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      if (!fn(ctx, NodeAccess::make(ts_tree_cursor_current_node(&cursor), shift_))) break;
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

void SyntaxNode::walk_impl(VisitFn fn, void* ctx) const {
  walk_visible(NodeAccess::get(*this), [&](const TSNode& node, std::size_t) {
    return fn(ctx, NodeAccess::make(node, shift_));
  });
}

void SyntaxNode::walk_all_impl(DepthVisitFn fn, void* ctx) const {
  walk_visible(NodeAccess::get(*this), [&](const TSNode& node, std::size_t depth) {
    fn(ctx, NodeAccess::make(node, shift_), depth);
    return true;
  });
}

const KindTest& identifier_kind() {
  static const KindTest test([](std::string_view kind, const Grammar* grammar) {
    return kind.find("identifier") != std::string_view::npos ||
           (kind == "name" && grammar == grammar_php());
  });
  return test;
}

bool KindTest::Table::other(const SyntaxNode& node, std::uint16_t symbol) const {
  // Broken code has many error nodes.
  if (answers_ != nullptr && symbol == kErrorSymbol) return answers_->back();
  return test_(node.kind(), grammar_);
}

KindTest::Table KindTest::table_for(const SyntaxNode& node) const {
  const TSLanguage* language = grammar_language(ts_node_language(NodeAccess::get(node)));
  const Grammar* grammar = as_grammar(language);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [g, answers] : tables_)
    if (g == grammar) return Table(answers.get(), test_, grammar);
  if (language == nullptr) return Table(nullptr, test_, grammar);
  const std::uint32_t count = ts_language_symbol_count(language);
  auto answers = std::make_unique<std::vector<bool>>(count + 1);
  for (std::uint32_t s = 0; s <= count; ++s) {
    const TSSymbol symbol = s < count ? static_cast<TSSymbol>(s) : kErrorSymbol;
    const char* name = ts_language_symbol_name(language, symbol);
    (*answers)[s] = test_(name == nullptr ? std::string_view() : std::string_view(name), grammar);
  }
  tables_.emplace_back(grammar, std::move(answers));
  return Table(tables_.back().second.get(), test_, grammar);
}

std::optional<SyntaxTree> SyntaxTree::parse(std::string_view code, const Grammar* grammar,
                                            ParseBudget* budget) {
  if (grammar == nullptr || !grammar_abi_accepted(grammar)) return std::nullopt;
  if (budget != nullptr && budget->spent_) return std::nullopt;
  std::uint64_t code_hash = 0;
  if (budget != nullptr && !budget->given_up_.empty()) {
    code_hash = seeded_hash(code);
    for (const ParseBudget::GivenUp& g : budget->given_up_)
      if (g.hash == code_hash && g.size == code.size() && g.grammar == grammar) return std::nullopt;
  }
  if (code.size() > std::numeric_limits<std::uint32_t>::max() - kPhpOpenTag.size())
    return std::nullopt;
  TSParser* parser = thread_parser();
  if (parser == nullptr) return std::nullopt;
  const TSLanguage* language = language_for_parse(ts_language(grammar), code.size());
  if (ts_parser_language(parser) != language && !ts_parser_set_language(parser, language))
    return std::nullopt;
  std::string prefixed;
  std::string_view source = code;
  std::uint32_t shift = 0;
  if (ts_language(grammar) == tree_sitter_php() && !php_reads_as_template(code)) {
    prefixed.reserve(kPhpOpenTag.size() + code.size());
    prefixed.append(kPhpOpenTag);
    prefixed.append(code);
    source = prefixed;
    shift = static_cast<std::uint32_t>(kPhpOpenTag.size());
  }
  const auto bytes = static_cast<std::int64_t>(source.size());
  std::chrono::nanoseconds allowance = kParseLimits.base + kParseLimits.per_byte * bytes;
  if (budget != nullptr) {
    budget->remaining_ += budget->per_byte_ * bytes;
    allowance = std::min(allowance, budget->remaining_);
  }
  const auto started = std::chrono::steady_clock::now();
  ParseClock clock{started + allowance, started, thread_time(),
                   budget != nullptr ? budget->pace_base_ : kParseLimits.pace_base,
                   budget != nullptr ? budget->pace_per_byte_ : kParseLimits.pace_per_byte};
  const TSInput input{&source, &read_whole, TSInputEncodingUTF8, nullptr};
  TSTree* tree =
      ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&clock, &give_up});
  // A cancelled parse would otherwise be resumed by the next call, whatever its text.
  if (tree == nullptr) ts_parser_reset(parser);
  if (budget != nullptr) {
    budget->remaining_ -= std::chrono::steady_clock::now() - started;
    if (budget->remaining_.count() <= 0) budget->spent_ = true;
  }
  if (tree == nullptr) {
    if (budget != nullptr && !budget->spent_) {
      if (code_hash == 0) code_hash = seeded_hash(code);
      budget->given_up_.push_back({code_hash, code.size(), grammar});
    }
    return std::nullopt;
  }
  return SyntaxTree(tree, shift);
}

SyntaxNode SyntaxTree::root() const {
  return NodeAccess::make(ts_tree_root_node(static_cast<const TSTree*>(tree_)), shift_);
}

SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept : tree_(other.tree_), shift_(other.shift_) {
  other.tree_ = nullptr;
}

SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept {
  if (this != &other) {
    if (tree_ != nullptr) ts_tree_delete(static_cast<TSTree*>(tree_));
    tree_ = other.tree_;
    shift_ = other.shift_;
    other.tree_ = nullptr;
  }
  return *this;
}

SyntaxTree::~SyntaxTree() {
  if (tree_ != nullptr) ts_tree_delete(static_cast<TSTree*>(tree_));
}

}  // namespace quobrel::code
