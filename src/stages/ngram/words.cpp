#include "stages/ngram/words.h"

#include <bit>
#include <cstdint>

#include "stages/shared/release_storage.h"
#include "text/byte_lanes.h"
#include "text/bytes.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel::ngram::detail {

namespace {

// Slots are found with a keyed hash: with a fixed one, crafted words could all land in one run of
// slots and make interning quadratic. The multiply-mix one, since every word of the prose is
// hashed; slots are verified by the word. Ids depend only on first appearance, never on the key.
std::uint64_t word_hash(std::string_view word) {
  static const std::uint64_t key = seeded_hash("glossary words") | 1;
  // The product's high bits are its best mixed: folded down, since slots come from low bits.
  const std::uint64_t h = keyed_word_hash(word, key);
  return h ^ (h >> 32);
}

}  // namespace

WordSequence::WordSequence(std::span<const std::string_view> texts) {
  std::size_t bytes = 0;
  for (const std::string_view text : texts)
    bytes += text.size();
  // Room for a distinct word per 64 bytes: texts repeat their words, and a table sized for every
  // word would mostly stay empty (it grows when a text has more).
  reserve_table(bytes / 64 + 16);
  symbols_.reserve(bytes / 5 + texts.size());
  std::vector<std::size_t> sentinel_at;
  sentinel_at.reserve(texts.size());
  for (const std::string_view text : texts) {
    split(text);
    sentinel_at.push_back(symbols_.size());
    symbols_.push_back(0);
  }
  distinct_ = static_cast<std::uint32_t>(words_.size());
  for (std::size_t i = 0; i < sentinel_at.size(); ++i)
    symbols_[sentinel_at[i]] = distinct_ + static_cast<std::uint32_t>(i);
  alphabet_ = distinct_ + static_cast<std::uint32_t>(texts.size());
  // The table only serves interning, and the reserve was a guess: the sequence lives on through
  // the whole selection beside the suffix array, so it keeps no spare room.
  release_storage(slots_);
  symbols_.shrink_to_fit();
  words_.shrink_to_fit();
}

std::string WordSequence::phrase(std::size_t s, std::size_t m) const {
  std::string out;
  for (std::size_t i = 0; i < m; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words_[symbols_[s + i]]);
  }
  return out;
}

void WordSequence::split(std::string_view text) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  // Character by character up to `end` (or the character that crosses it), as the whole text
  // would be read.
  const auto read_until = [&](std::size_t end) {
    while (pos < end) {
      const auto c = static_cast<unsigned char>(text[pos]);
      std::size_t next = pos + 1;
      bool space;
      if (c < 0x80) {
        space = text::is_ascii_white_space(c);
      } else {
        next = pos;
        space = text::is_white_space(text::decode_utf8(text, next));
      }
      if (space) {
        if (start != std::string_view::npos) add(text.substr(start, pos - start));
        start = std::string_view::npos;
      } else if (start == std::string_view::npos) {
        start = pos;
      }
      pos = next;
    }
  };
#if defined(__SSE2__)
  // Prose is mostly ASCII: 64 bytes at a time, the words' edges taken from a bit per blank byte.
  // A block with a byte beyond ASCII is read character by character.
  while (pos + 64 <= text.size()) {
    std::uint64_t blank = 0;
    std::uint64_t high = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos + 16 * part));
      const __m128i is_blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                            text::bytes_in_range(v, '\t', '\r' - '\t'));
      blank |= text::block_bits(is_blank, part);
      high |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v)))
              << (16 * part);
    }
    if (high != 0) {
      read_until(pos + 64);
      continue;
    }
    // The block's bits still to be read.
    std::uint64_t ahead = ~std::uint64_t{0};
    while (true) {
      if (start == std::string_view::npos) {
        const std::uint64_t word = ~blank & ahead;
        if (word == 0) break;
        const int at = std::countr_zero(word);
        start = pos + static_cast<std::size_t>(at);
        ahead = at == 63 ? 0 : ~std::uint64_t{0} << (at + 1);
      }
      const std::uint64_t gap = blank & ahead;
      if (gap == 0) break;
      const int at = std::countr_zero(gap);
      add(text.substr(start, pos + static_cast<std::size_t>(at) - start));
      start = std::string_view::npos;
      ahead = at == 63 ? 0 : ~std::uint64_t{0} << (at + 1);
    }
    pos += 64;
  }
#endif
  read_until(text.size());
  if (start != std::string_view::npos) add(text.substr(start));
}

void WordSequence::reserve_table(std::size_t expected) {
  std::size_t capacity = 64;
  while (capacity < expected * 2)
    capacity *= 2;
  slots_.assign(capacity, kEmpty);
}

void WordSequence::add(std::string_view word) {
  if ((words_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = word_hash(word) & mask;
  while (slots_[i] != kEmpty) {
    if (equal_bytes(words_[slots_[i]], word)) {
      symbols_.push_back(slots_[i]);
      return;
    }
    i = (i + 1) & mask;
  }
  const auto id = static_cast<std::uint32_t>(words_.size());
  slots_[i] = id;
  words_.push_back(word);
  symbols_.push_back(id);
}

void WordSequence::grow() {
  std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint32_t id : old) {
    if (id == kEmpty) continue;
    std::size_t i = word_hash(words_[id]) & mask;
    while (slots_[i] != kEmpty)
      i = (i + 1) & mask;
    slots_[i] = id;
  }
}

}  // namespace quobrel::ngram::detail
