#include "stages/code/parse_tables.h"

#include <tree_sitter/api.h>
// The grammar ABI: the layout of a generated language, which the runtime reads.
#include <parser.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "stages/code/tree_sitter_grammars.h"

namespace quobrel::code {

namespace {

// A grammar's parse table stores most states as lists of (symbol, action) groups that the
// runtime searches one by one. Its error recovery asks every state it tries for each of the
// grammar's tokens, so on broken code most of a parse goes into those searches. This copy
// stores every state as a plain row: the same answers, found in one step.
struct DirectTables {
  TSLanguage language{};
  const TSLanguage* original = nullptr;
  std::unique_ptr<std::uint16_t[]> rows;
};

// A language of an older ABI ends before these fields; the runtime reads them only from
// languages of the ABI that has them.
constexpr std::size_t kOlderAbiSize = offsetof(TSLanguage, name);
constexpr std::uint32_t kFieldsAddedIn = 15;

std::unique_ptr<DirectTables> build_direct(const TSLanguage* original) {
  auto out = std::make_unique<DirectTables>();
  out->original = original;
  std::memcpy(static_cast<void*>(&out->language), original,
              original->abi_version >= kFieldsAddedIn ? sizeof(TSLanguage) : kOlderAbiSize);
  const std::size_t width = original->symbol_count;
  const std::size_t states = original->state_count;
  const std::size_t large = original->large_state_count;
  out->rows = std::make_unique_for_overwrite<std::uint16_t[]>(width * states);
  std::uint16_t* rows = out->rows.get();
  std::memcpy(rows, original->parse_table, width * large * sizeof(std::uint16_t));
  std::memset(rows + width * large, 0, width * (states - large) * sizeof(std::uint16_t));
  for (std::size_t state = large; state < states; ++state) {
    const std::uint16_t* data =
        original->small_parse_table + original->small_parse_table_map[state - large];
    std::uint16_t* row = rows + state * width;
    const std::uint16_t groups = *data++;
    for (std::uint16_t g = 0; g < groups; ++g) {
      const std::uint16_t value = *data++;
      const std::uint16_t count = *data++;
      // The runtime's search returns a symbol's first group; keep that one if listed twice.
      for (std::uint16_t i = 0; i < count; ++i, ++data)
        if (*data < width && row[*data] == 0) row[*data] = value;
    }
  }
  out->language.parse_table = rows;
  out->language.large_state_count = original->state_count;
  return out;
}

struct Registry {
  std::array<const TSLanguage* (*)(), 15> grammars{
      tree_sitter_c,      tree_sitter_cpp,        tree_sitter_c_sharp,    tree_sitter_go,
      tree_sitter_java,   tree_sitter_javascript, tree_sitter_typescript, tree_sitter_tsx,
      tree_sitter_python, tree_sitter_rust,       tree_sitter_ruby,       tree_sitter_kotlin,
      tree_sitter_swift,  tree_sitter_php,        tree_sitter_zig};
  std::array<std::once_flag, 15> once;
  std::array<std::unique_ptr<DirectTables>, 15> tables;
  // What grammar_language reads: set once a table is complete, so that it never sees one half
  // built by another thread.
  std::array<std::atomic<const DirectTables*>, 15> published{};
  // Bytes parsed with each grammar as it is, until its copy is built.
  std::array<std::atomic<std::uint64_t>, 15> parsed_bytes{};
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

const TSLanguage* direct_lookup_language(const TSLanguage* grammar) {
  Registry& r = registry();
  for (std::size_t i = 0; i < r.grammars.size(); ++i) {
    if (r.grammars[i]() != grammar) continue;
    std::call_once(r.once[i], [&] {
      r.tables[i] = build_direct(grammar);
      r.published[i].store(r.tables[i].get(), std::memory_order_release);
    });
    return &r.tables[i]->language;
  }
  return grammar;
}

const TSLanguage* language_for_parse(const TSLanguage* grammar, std::size_t bytes) {
  Registry& r = registry();
  for (std::size_t i = 0; i < r.grammars.size(); ++i) {
    if (r.grammars[i]() != grammar) continue;
    if (const DirectTables* t = r.published[i].load(std::memory_order_acquire)) return &t->language;
    const std::uint64_t parsed =
        r.parsed_bytes[i].fetch_add(bytes, std::memory_order_relaxed) + bytes;
    return parsed >= kDirectLookupAfterBytes ? direct_lookup_language(grammar) : grammar;
  }
  return grammar;
}

const TSLanguage* grammar_language(const TSLanguage* language) {
  for (const auto& entry : registry().published) {
    const DirectTables* t = entry.load(std::memory_order_acquire);
    if (t != nullptr && &t->language == language) return t->original;
  }
  return language;
}

}  // namespace quobrel::code
