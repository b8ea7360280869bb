/*
 * Builds the published byte-pair encodings from their embedded specs, each once per process, and
 * counts or encodes text by cutting it at special tokens and pre-tokenising each gap on its own.
 * get_encoding finds the spec, takes a rank table that encodings of one vocabulary share through
 * ranks_for, and constructs the Encoding. The constructor sorts the special tokens by text and
 * builds byte and length tables from them. find_special and special_at use these tables to turn
 * away most offsets before any lookup. count and encode walk the text with find_special: gaps go
 * to PieceScanner, and each special adds one token or its id.
 */
#include "tokens/encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "tokens/pretokenize.h"

namespace quobrel::tokens {

namespace {

// Linear search by name over the embedded specs; a missing name means the embedded data does not
// match the enum, so it throws.
const EncodingSpec& spec_named(std::string_view name) {
  for (const EncodingSpec& spec : published_encodings())
    if (spec.name == name) return spec;
  throw std::runtime_error("embedded byte-pair data lacks the encoding " + std::string(name));
}

// Rank tables are shared by the encodings that use the same vocabulary (o200k_base and
// o200k_harmony, p50k_base and p50k_edit).
const BpeRanks& ranks_for(const EncodingSpec& spec) {
  static constexpr std::array<std::string_view, 4> kTables = {"o200k_base", "cl100k_base",
                                                              "p50k_base", "r50k_base"};
  static std::array<std::once_flag, kTables.size()> once;
  static std::array<std::optional<BpeRanks>, kTables.size()> tables;
  // The table name picks a slot, and call_once builds that slot's BpeRanks from the spec's data
  // range the first time any encoding asks for it. Later callers, on any thread, get the same
  // object.
  const auto it = std::find(kTables.begin(), kTables.end(), spec.table);
  if (it == kTables.end())
    throw std::runtime_error("unknown byte-pair rank table " + std::string(spec.table));
  const std::size_t i = static_cast<std::size_t>(it - kTables.begin());
  std::call_once(once[i], [&] { tables[i].emplace(spec.begin, spec.end); });
  return *tables[i];
}

// Copies each special's text into an owned string, keeping its rank.
std::vector<std::pair<std::string, std::uint32_t>> specials_of(const EncodingSpec& spec) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const SpecialToken& t : spec.specials)
    out.emplace_back(std::string(t.text), t.rank);
  return out;
}

// o200k_harmony: o200k_base's special tokens, the named chat tokens, and a reserved token for
// every other id up to 201087.
std::vector<std::pair<std::string, std::uint32_t>> harmony_specials(const EncodingSpec& base) {
  std::vector<std::pair<std::string, std::uint32_t>> out = specials_of(base);
  static constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
      {"<|startoftext|>", 199998}, {"<|endoftext|>", 199999}, {"<|return|>", 200002},
      {"<|constrain|>", 200003},   {"<|channel|>", 200005},   {"<|start|>", 200006},
      {"<|end|>", 200007},         {"<|message|>", 200008},   {"<|call|>", 200012},
  };
  for (const auto& [text, id] : kNamed)
    out.emplace_back(std::string(text), id);
  // Ids 200000 to 201087 inclusive are 1088 ids. The seven named ones in that range are skipped,
  // so 1081 reserved tokens are added, such as "<|reserved_200001|>".
  for (std::uint32_t id = 200000; id <= 201087; ++id) {
    const bool named = std::any_of(std::begin(kNamed), std::end(kNamed),
                                   [&](const auto& n) { return n.second == id; });
    if (!named) out.emplace_back("<|reserved_" + std::to_string(id) + "|>", id);
  }
  return out;
}

}  // namespace

std::string_view encoding_name(EncodingId id) {
  switch (id) {
    case EncodingId::O200kHarmony:
      return "o200k_harmony";
    case EncodingId::O200kBase:
      return "o200k_base";
    case EncodingId::Cl100kBase:
      return "cl100k_base";
    case EncodingId::P50kBase:
      return "p50k_base";
    case EncodingId::P50kEdit:
      return "p50k_edit";
    case EncodingId::R50kBase:
      return "r50k_base";
  }
  // Reached only for a value outside the enum's cases.
  return "o200k_base";
}

Encoding::Encoding(std::string_view name, const BpeRanks& ranks, PatternFamily family,
                   std::vector<std::pair<std::string, std::uint32_t>> specials)
    : name_(name), ranks_(ranks), family_(family), specials_(std::move(specials)) {
  // Sorting the pairs orders by text, then rank. unique by text then keeps the lowest rank of a
  // duplicate text. The lower_bound lookups below need this text order.
  std::sort(specials_.begin(), specials_.end());
  specials_.erase(std::unique(specials_.begin(), specials_.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  specials_.end());
  // Empty texts are left out of the lengths and byte tables, so they can never be matched.
  for (const auto& s : specials_)
    if (!s.first.empty()) special_lengths_.push_back(s.first.size());
  std::sort(special_lengths_.begin(), special_lengths_.end());
  for (const auto& s : specials_)
    if (!s.first.empty()) {
      first_bytes_[static_cast<unsigned char>(s.first[0])] = true;
      // 256 marks a one-byte special, which has no second byte. Setting any_second_byte_ for it
      // turns off the second-byte rejection in find_special.
      const unsigned second = s.first.size() > 1 ? static_cast<unsigned char>(s.first[1]) : 256;
      if (second == 256) {
        any_second_byte_ = true;
      } else {
        second_bytes_[second] = true;
      }
    }
  // With a single first byte, find_special can scan with memchr instead of a table loop.
  if (std::count(first_bytes_.begin(), first_bytes_.end(), true) == 1) {
    single_first_byte_ = true;
    first_byte_ = static_cast<unsigned char>(specials_.front().first[0]);
  }
  // Leaves each length once, ascending: lengths 5, 5, 13 become 5, 13.
  special_lengths_.erase(std::unique(special_lengths_.begin(), special_lengths_.end()),
                         special_lengths_.end());
  // A special holding a line feed could span a line start, so line starts stop being cuts.
  for (const auto& s : specials_)
    if (s.first.find('\n') != std::string::npos) line_cuts_ = false;
}

bool Encoding::special_at(std::string_view text, std::size_t p) const {
  // The lengths are tried shortest first. Once one runs past the end, every longer one would too,
  // hence the break.
  if (p >= text.size() || !first_bytes_[static_cast<unsigned char>(text[p])]) return false;
  for (const std::size_t l : special_lengths_) {
    if (p + l > text.size()) break;
    const std::string_view cand = text.substr(p, l);
    const auto it = std::lower_bound(
        specials_.begin(), specials_.end(), cand,
        [](const auto& e, std::string_view c) { return std::string_view(e.first) < c; });
    if (it != specials_.end() && it->first == cand) return true;
  }
  return false;
}

std::size_t Encoding::find_special(std::string_view text, std::size_t from,
                                   std::size_t& len) const {
  const std::size_t n = text.size();
  len = 0;
  // With no specials the whole text is one gap: text.size() with len 0.
  if (special_lengths_.empty()) return n;
  while (from < n) {
    // Every published special token starts with '<'; other first bytes take the slow loop.
    std::size_t at = n;
    if (single_first_byte_) {
      const void* hit = std::memchr(text.data() + from, first_byte_, n - from);
      if (hit) at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    } else {
      for (std::size_t i = from; i < n; ++i)
        if (first_bytes_[static_cast<unsigned char>(text[i])]) {
          at = i;
          break;
        }
    }
    // No byte from here on can start a special.
    if (at >= n) return n;
    // Cheap rejection before the table lookups: the byte after must start some special's rest.
    if (!any_second_byte_ &&
        (at + 1 >= n || !second_bytes_[static_cast<unsigned char>(text[at + 1])])) {
      from = at + 1;
      continue;
    }
    // Special tokens are matched at the earliest position; among several starting there, the
    // longest (none of the published ones is a prefix of another).
    for (auto l = special_lengths_.rbegin(); l != special_lengths_.rend(); ++l) {
      if (at + *l > n) continue;
      const std::string_view cand = text.substr(at, *l);
      const auto it = std::lower_bound(
          specials_.begin(), specials_.end(), cand,
          [](const auto& e, std::string_view c) { return std::string_view(e.first) < c; });
      if (it != specials_.end() && it->first == cand) {
        len = *l;
        return at;
      }
    }
    // Nothing matched at `at`; the search resumes one byte on.
    from = at + 1;
  }
  return n;
}

std::uint64_t Encoding::count_ordinary(std::string_view text, PieceCounts& pieces,
                                       const char* readable_end) const {
  std::uint64_t total = 0;
  PieceScanner scanner(family_, text);
  std::string_view piece;
  // Each piece's count comes from the shared PieceCounts, which may be given bytes past the gap up
  // to readable_end.
  while (scanner.next(piece))
    total += pieces.count(piece, readable_end);
  return total;
}

std::uint64_t Encoding::count(std::string_view text) const {
  // One PieceCounts serves every gap of this call, sized by the whole text.
  PieceCounts pieces(ranks_, text.size());
  std::uint64_t total = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t len;
    const std::size_t at = find_special(text, pos, len);
    // readable_end is the end of the whole text, not of the gap. For a trailing gap `at` is
    // text.size(), so the gap runs to the end.
    total += count_ordinary(text.substr(pos, at - pos), pieces, text.data() + text.size());
    if (at >= text.size()) break;
    // A special's text counts as one token: "a<|endoftext|>b" counts as count("a") + 1 +
    // count("b").
    total += 1;
    pos = at + len;
  }
  return total;
}

std::vector<std::uint32_t> Encoding::encode(std::string_view text) const {
  std::vector<std::uint32_t> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t len;
    const std::size_t at = find_special(text, pos, len);
    PieceScanner scanner(family_, text.substr(pos, at - pos));
    std::string_view piece;
    while (scanner.next(piece)) {
      // A piece that is itself in the rank table is one token; otherwise the byte-pair merge
      // splits it.
      const std::uint32_t whole = ranks_.rank(piece);
      if (whole != BpeRanks::kNone) {
        out.push_back(whole);
      } else {
        for (std::uint32_t r : ranks_.encode_piece(piece))
          out.push_back(r);
      }
    }
    if (at >= text.size()) break;
    // find_special matched this exact text, so lower_bound lands on it, and it->second is the rank
    // kept after deduplication.
    const auto it = std::lower_bound(
        specials_.begin(), specials_.end(), text.substr(at, len),
        [](const auto& e, std::string_view c) { return std::string_view(e.first) < c; });
    out.push_back(it->second);
    pos = at + len;
  }
  return out;
}

const Encoding& get_encoding(EncodingId id) {
  static std::array<std::once_flag, ENCODING_COUNT> once;
  static std::array<std::optional<Encoding>, ENCODING_COUNT> encodings;
  const std::size_t i = static_cast<std::size_t>(id);
  // Each id is built once, on first use, even when threads race. Later calls return the same
  // object.
  std::call_once(once[i], [&] {
    if (id == EncodingId::O200kHarmony) {
      const EncodingSpec& base = spec_named("o200k_base");
      // o200k_harmony reuses o200k_base's spec, so both share one rank table and one pattern
      // family and differ only in their specials.
      encodings[i].emplace("o200k_harmony", ranks_for(base), base.family, harmony_specials(base));
    } else {
      const EncodingSpec& spec = spec_named(encoding_name(id));
      encodings[i].emplace(spec.name, ranks_for(spec), spec.family, specials_of(spec));
    }
  });
  return *encodings[i];
}

}  // namespace quobrel::tokens
