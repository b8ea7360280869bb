#include "stages/shared/line_patterns.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "text/byte_lanes.h"
#include "text/bytes.h"
#include "text/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel {
namespace {

// "\d+:" at the very start of the subject; anchored, so linear.
const text::Regex& line_number_colon_re() {
  static const text::Regex re = text::Regex::must(R"(^\d+:)");
  return re;
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The unanchored part of a grep hit, from `from`: the text up to the first ':' must hold one of
// A-Z a-z . / \ and the ':' must be followed by digits and a ':'. Returns the end of the path
// (the offset of that first ':').
Result<std::optional<std::size_t>> path_then_line_number(std::string_view line, std::size_t from) {
  const std::size_t colon = line.find(':', from);
  if (colon == std::string_view::npos) return std::optional<std::size_t>();
  bool has_path_char = false;
  for (std::size_t i = from; i < colon && !has_path_char; ++i) {
    const char c = line[i];
    has_path_char = is_ascii_letter(c) || c == '.' || c == '/' || c == '\\';
  }
  if (!has_path_char) return std::optional<std::size_t>();
  // ASCII digits and the colon are read here; \d also takes digits beyond ASCII, so a byte beyond
  // ASCII where a digit or the colon may stand is left to the pattern.
  std::size_t at = colon + 1;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9')
    ++at;
  if (at < line.size() && static_cast<unsigned char>(line[at]) >= 0x80) {
    auto number = line_number_colon_re().is_match(line.substr(colon + 1));
    if (!number) return std::move(number).error().context("grep line test");
    if (!*number) return std::optional<std::size_t>();
    return std::optional<std::size_t>(colon);
  }
  if (at == colon + 1 || at == line.size() || line[at] != ':') return std::optional<std::size_t>();
  return std::optional<std::size_t>(colon);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `lower` (lower-case ASCII) stands at `at`, in any ASCII case.
bool starts_with_lower(std::string_view text, std::size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) return false;
  for (std::size_t k = 0; k < lower.size(); ++k)
    if (ascii_lower(text[at + k]) != lower[k]) return false;
  return true;
}

bool equals_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_lower(text, 0, lower);
}

// Whether the text holds U+212A KELVIN SIGN or U+017F LATIN SMALL LETTER LONG S, the characters
// beyond ASCII that case-insensitive matching folds to ASCII letters ("k", "s").
bool holds_ascii_folding(std::string_view text) {
  if (text::is_ascii(text)) return false;
  return text.find("\xE2\x84\xAA") != std::string_view::npos ||
         text.find("\xC5\xBF") != std::string_view::npos;
}

// The lower-case words (two letters or longer) one of which a case-insensitive pattern must hold
// to match. Candidates at a position are the words whose first two letters are
// the two there, so a run of one letter costs a table look-up per byte.
class WordFilter {
 public:
  WordFilter(std::initializer_list<std::string_view> words) : words_(words) {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      const std::uint32_t bit = std::uint32_t{1} << w;
      for (const char c : {words_[w][0], static_cast<char>(words_[w][0] - 'a' + 'A')})
        if (c >= 'A' && c <= 'z') first_[static_cast<unsigned char>(c)] |= bit;
      const char second = words_[w][1];
      second_[static_cast<unsigned char>(second)] |= bit;
      if (second >= 'a' && second <= 'z')
        second_[static_cast<unsigned char>(second - 'a' + 'A')] |= bit;
    }
  }

  // False only when the text holds none of the words; true otherwise. Beyond ASCII only U+212A
  // KELVIN SIGN and U+017F LATIN SMALL LETTER LONG S fold to ASCII letters: a text with either is
  // left to the engine, and other characters beyond ASCII are no part of any word.
  bool may_match(std::string_view text) const {
    if (holds_ascii_folding(text)) return true;
    std::uint32_t previous = 0;  // words whose first letter is the previous byte
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      if (byte >= 0x80) {
        previous = 0;
        continue;
      }
      std::uint32_t candidates = previous & second_[byte];
      previous = first_[byte];
      while (candidates != 0) {
        const int w = std::countr_zero(candidates);
        candidates &= candidates - 1;
        if (starts_with_lower(text, i - 1, words_[static_cast<std::size_t>(w)])) return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::string_view> words_;
  std::array<std::uint32_t, 128> first_{};
  std::array<std::uint32_t, 128> second_{};
};

// The pattern comes by its getter, so that it is compiled only when a text needs the engine.
using PatternGetter = const text::Regex& (*)();

Result<bool> filtered_match(const WordFilter& filter, PatternGetter re, std::string_view text) {
  if (!filter.may_match(text)) return false;
  return re().is_match(text);
}

bool is_ascii_word_byte(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

// The byte classes the engine-free failure and level tests read: for ASCII bytes, the engine's
// \w and \s (with Unicode properties) are exactly these.
constexpr std::uint8_t kWordByte = 1;
constexpr std::uint8_t kSpaceByte = 2;
constexpr std::uint8_t kBeyondAscii = 4;
constexpr std::uint8_t kKeyStart = 8;  // the first letter of a level or failure word, or of "not"

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      table[i] |= kWordByte;
    if (c == ' ' || (c >= '\t' && c <= '\r')) table[i] |= kSpaceByte;
    if (c >= 0x80) table[i] |= kBeyondAscii;
  }
  for (const char c : std::string_view("ewidtfpsan")) {
    table[static_cast<unsigned char>(c)] |= kKeyStart;
    table[static_cast<unsigned char>(c - 'a' + 'A')] |= kKeyStart;
  }
  return table;
}();

// A word of up to eight ASCII letters as one number, for comparing words at once.
consteval std::uint64_t word_key(std::string_view word) {
  std::uint64_t key = 0;
  for (std::size_t k = 0; k < word.size() && k < 8; ++k)
    key |= std::uint64_t{static_cast<unsigned char>(word[k])} << (8 * k);
  return key;
}

// The word's first eight bytes, lower-cased, as word_key gives them. Word bytes are letters,
// digits and '_': setting bit 5 lowers the letters and keeps digits; it makes '_' DEL, which no
// word of the lists holds.
std::uint64_t lower_word_key(std::string_view word) {
  if (word.size() >= 8) return load_le64(word.data()) | 0x2020202020202020ULL;
  const std::uint64_t bytes = (std::uint64_t{1} << (8 * word.size())) - 1;
  return load_le_bytes(word.data(), word.size()) | (0x2020202020202020ULL & bytes);
}

// The whole-word alternatives of log_level_re() and failure_re(), told apart by length and then
// by key (nine-letter words by their first eight letters and the ninth).
void take_whole_word(std::string_view word, LogSignals& found) {
  if (word.size() < 4 || word.size() > 9) return;
  const std::uint64_t k = lower_word_key(word);
  switch (word.size()) {
    case 4:
      found.level =
          found.level || k == word_key("warn") || k == word_key("info") || k == word_key("fail");
      found.failure = found.failure || k == word_key("fail");
      break;
    case 5: {
      const bool both = k == word_key("error") || k == word_key("fatal") || k == word_key("panic");
      found.level = found.level || both || k == word_key("debug") || k == word_key("trace");
      found.failure = found.failure || both;
      break;
    }
    case 6:
      found.failure = found.failure || k == word_key("errors") || k == word_key("failed") ||
                      k == word_key("assert");
      break;
    case 8:
      found.failure = found.failure || k == word_key("failures") || k == word_key("panicked") ||
                      k == word_key("segfault");
      break;
    case 9: {
      const char last = ascii_lower(word[8]);
      const bool exception = k == word_key("exceptio") && last == 'n';
      found.level = found.level || exception;
      found.failure = found.failure || exception || (k == word_key("tracebac") && last == 'k') ||
                      (k == word_key("assertio") && last == 'n');
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Every alternative of either pattern is made of ASCII bytes. The whole-word alternatives begin
// at a word start with one of the kKeyStart letters ("not ok" and "Caused by:" are read on from
// their first word); "failure" may stand anywhere; "Error" and "Exception" follow a word byte. So
// only those positions are looked at, found sixteen bytes at a time where the processor allows.
// Characters beyond ASCII only decide boundaries (and the blanks before "Caused by:"), so they
// matter only next to a word that is one of the alternatives; U+212A and U+017F fold to ASCII
// letters and are always left to the engine.
namespace {

// quick_log_signals, or with `alarms` quick_line_alarms: the words of warning_re() also begin at
// a word start ("warn" and "deprecat" are among the first letters looked at), and the reading
// ends at the first failure instead of at the first failure and level word.
std::optional<LogSignals> quick_signals(std::string_view text, bool alarms) {
  LogSignals found;
  // Whether reading further can change no answer asked for.
  const auto done = [&] { return alarms ? found.failure : found.level && found.failure; };
  const std::size_t n = text.size();
  const auto word_at = [&](std::size_t at) {
    return at < n && (kByteClass[static_cast<unsigned char>(text[at])] & kWordByte);
  };
  const auto beyond = [&](std::size_t at) {
    return at < n && (kByteClass[static_cast<unsigned char>(text[at])] & kBeyondAscii);
  };
  // Each returns false when the answer is the engine's to give.
  const auto at_beyond = [&](std::size_t at) {
    return !text.substr(at).starts_with("\xE2\x84\xAA") && !text.substr(at).starts_with("\xC5\xBF");
  };
  const auto at_f = [&](std::size_t at) {
    if (starts_with_lower(text, at, "failure")) found.failure = true;
  };
  const auto at_e_after_word = [&](std::size_t at) {
    for (const std::string_view ending :
         {std::string_view("Error"), std::string_view("Exception")}) {
      if (!text.substr(at).starts_with(ending)) continue;
      const std::size_t end = at + ending.size();
      if (beyond(end)) return false;
      if (!word_at(end)) found.failure = true;
    }
    return true;
  };
  // The word from `at` ends at `end`, or is read to its end when `end` is 0.
  const auto at_word_start = [&](std::size_t at, std::size_t end) {
    if (end == 0) {
      end = at + 1;
      while (word_at(end))
        ++end;
    }
    const std::string_view word = text.substr(at, end - at);
    if (alarms && !found.warning &&
        (starts_with_lower(word, 0, "warn") || starts_with_lower(word, 0, "deprecat"))) {
      // No boundary is needed after these; the one before is the engine's beyond ASCII.
      if (at > 0 && beyond(at - 1)) return false;
      found.warning = true;
    }
    // Every alternative that begins a word is three to nine letters long.
    if (word.size() < 3 || word.size() > 9) return true;
    LogSignals here;
    take_whole_word(word, here);
    if (word.size() == 3 && equals_lower(word, "not") && end + 3 <= n &&
        equals_lower(text.substr(end, 3), " ok")) {
      if (beyond(end + 3)) return false;
      here.failure = here.failure || !word_at(end + 3);
    }
    if ((here.level || here.failure) && ((at > 0 && beyond(at - 1)) || beyond(end))) return false;
    if (text[at] == 'C' && word == "Caused" && text.substr(end).starts_with(" by:")) {
      // "^\s*" before it: only blanks back to the text's start or a line feed.
      bool unsure = false;
      bool blank = true;
      for (std::size_t j = at; j > 0 && text[j - 1] != '\n'; --j) {
        const std::uint8_t bits = kByteClass[static_cast<unsigned char>(text[j - 1])];
        if (bits & kBeyondAscii) {
          unsure = true;
        } else if (!(bits & kSpaceByte)) {
          blank = false;
          break;
        }
      }
      if (blank && unsure) return false;
      here.failure = here.failure || blank;
    }
    found.level = found.level || here.level;
    found.failure = found.failure || here.failure;
    return true;
  };

  std::size_t p = 0;
#if defined(__SSE2__)
  enum class Block : std::uint8_t { Read, Found, Unsure };
  // The sixteen bytes v from `at`, v2 the sixteen from at + 1; `carry`: whether the byte before
  // is a word byte; lanes outside `lanes` were read before.
  const auto block = [&](std::size_t at, __m128i v, __m128i v2, std::uint32_t carry,
                         std::uint32_t lanes) {
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i lower = _mm_or_si128(v, case_bit);
    const __m128i lower2 = _mm_or_si128(v2, case_bit);
    const auto in = [](__m128i x, char low, char high) {
      return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                           _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    const auto is = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    const auto both = [](__m128i x, __m128i y) { return _mm_and_si128(x, y); };
    const auto either = [](__m128i x, __m128i y) { return _mm_or_si128(x, y); };
    const __m128i word_bytes = either(either(in(v, '0', '9'), in(lower, 'a', 'z')), is(v, '_'));
    // er ex wa in de tr fa pa se as no, and "Ca": the first two letters of every word that
    // at_word_start can take.
    const __m128i second_a = is(lower2, 'a');
    const __m128i fa = both(is(lower, 'f'), second_a);
    __m128i keys = both(is(lower, 'e'), either(is(lower2, 'r'), is(lower2, 'x')));
    keys = either(keys, both(either(is(lower, 'w'), is(lower, 'p')), second_a));
    keys = either(keys, both(is(lower, 'i'), is(lower2, 'n')));
    keys = either(keys, both(either(is(lower, 'd'), is(lower, 's')), is(lower2, 'e')));
    keys = either(keys, both(is(lower, 't'), is(lower2, 'r')));
    keys = either(keys, both(is(lower, 'a'), is(lower2, 's')));
    keys = either(keys, both(is(lower, 'n'), is(lower2, 'o')));
    keys = either(either(keys, fa), both(is(v, 'C'), is(v2, 'a')));
    const auto w = static_cast<std::uint32_t>(_mm_movemask_epi8(word_bytes));
    const auto k = static_cast<std::uint32_t>(_mm_movemask_epi8(keys));
    const auto f = static_cast<std::uint32_t>(_mm_movemask_epi8(fa));
    const auto e = static_cast<std::uint32_t>(
        _mm_movemask_epi8(both(is(v, 'E'), either(is(v2, 'r'), is(v2, 'x')))));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
    const std::uint32_t after_word = ((w << 1) | carry) & 0xFFFFu;
    const std::uint32_t starts = w & ~after_word & k;
    std::uint32_t candidates = (starts | f | (e & after_word) | high) & lanes;
    while (candidates != 0) {
      const auto j = static_cast<unsigned>(std::countr_zero(candidates));
      candidates &= candidates - 1;
      const std::uint32_t bit = std::uint32_t{1} << j;
      const std::size_t i = at + j;
      if (high & bit) {
        if (!at_beyond(i)) return Block::Unsure;
        continue;
      }
      if (f & bit) at_f(i);
      if ((e & after_word & bit) && !at_e_after_word(i)) return Block::Unsure;
      if (starts & bit) {
        // A word that ends inside the block is measured by the mask.
        const auto length = static_cast<std::size_t>(std::countr_zero(~(w >> j)));
        if (!at_word_start(i, j + length < 16 ? i + length : 0)) return Block::Unsure;
      }
      if (done()) return Block::Found;
    }
    return Block::Read;
  };
  const auto load = [&](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
  };
  std::uint32_t carry = 0;
  for (; p + 17 <= n; p += 16) {
    const __m128i v = load(p);
    const Block read = block(p, v, load(p + 1), carry, 0xFFFFu);
    if (read == Block::Found) return found;
    if (read == Block::Unsure) return std::nullopt;
    carry = word_at(p + 15) ? 1u : 0u;
  }
  if (n >= 17 && p < n) {
    // The last sixteen bytes, of which the first were read; the byte after them is none, and
    // nothing of interest can begin at the very last byte.
    const std::size_t at = n - 16;
    const __m128i v = load(at);
    const Block read = block(at, v, _mm_srli_si128(v, 1), word_at(at - 1) ? 1u : 0u,
                             (0xFFFFu << (p - at)) & 0xFFFFu);
    if (read == Block::Unsure) return std::nullopt;
    return found;
  }
#endif
  for (; p < n; ++p) {
    const auto byte = static_cast<unsigned char>(text[p]);
    const std::uint8_t bits = kByteClass[byte];
    if (bits & kBeyondAscii) {
      if (!at_beyond(p)) return std::nullopt;
      continue;
    }
    const bool after_word = p > 0 && word_at(p - 1);
    if ((byte | 0x20) == 'f') at_f(p);
    if (byte == 'E' && after_word && !at_e_after_word(p)) return std::nullopt;
    if ((bits & kWordByte) && !after_word && ((bits & kKeyStart) || byte == 'C') &&
        !at_word_start(p, 0))
      return std::nullopt;
    if (done()) return found;
  }
  return found;
}

}  // namespace

std::optional<LogSignals> quick_log_signals(std::string_view text) {
  return quick_signals(text, false);
}

std::optional<LogSignals> quick_line_alarms(std::string_view text) {
  return quick_signals(text, true);
}

namespace {

// A case-insensitive pattern of alternative words, each after a word boundary and (`closed`)
// before one, optionally with one more word it finds anywhere. Answered without the engine where
// ASCII decides: the words are ASCII, and of the characters beyond ASCII only U+212A KELVIN SIGN
// and U+017F LATIN SMALL LETTER LONG S fold to ASCII letters; a boundary between two ASCII bytes
// is one between [A-Za-z0-9_] and any other byte. A text with either sign, or a word whose
// boundary touches a byte beyond ASCII, is left to the engine.
class AsciiWords {
 public:
  AsciiWords(std::initializer_list<std::string_view> words, bool closed,
             std::string_view anywhere = {})
      : words_(words), closed_(closed), anywhere_(anywhere) {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      first_[static_cast<unsigned char>(words_[w][0])] |= std::uint32_t{1} << w;
      second_[static_cast<unsigned char>(words_[w][1])] |= std::uint32_t{1} << w;
    }
    for (unsigned c = 0; c < first_.size(); ++c)
      if (first_[c] != 0) firsts_.push_back(static_cast<char>(c));
  }

  Result<bool> found_in(std::string_view text, PatternGetter re) const {
    if (holds_ascii_folding(text)) return re().is_match(text);
    // Candidates at i are the words whose first two letters are the two there (every word has
    // two or more), so most bytes cost two table look-ups. A position that settles the answer
    // sets `decided`.
    std::optional<Result<bool>> decided;
    const auto decides = [&](std::size_t i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (byte >= 0x80 || next >= 0x80) return false;
      std::uint32_t candidates = first_[static_cast<unsigned char>(ascii_lower(text[i]))] &
                                 second_[static_cast<unsigned char>(ascii_lower(text[i + 1]))];
      if (candidates == 0) return false;
      if (!anywhere_.empty() && starts_with_lower(text, i, anywhere_)) {
        decided = true;
        return true;
      }
      const bool before_unknown = i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x80;
      if (i > 0 && !before_unknown && is_ascii_word_byte(text[i - 1])) return false;
      while (candidates != 0) {
        const int w = std::countr_zero(candidates);
        candidates &= candidates - 1;
        const std::string_view word = words_[static_cast<std::size_t>(w)];
        if (!starts_with_lower(text, i, word)) continue;
        const std::size_t end = i + word.size();
        const bool after_unknown =
            closed_ && end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80;
        if (before_unknown || after_unknown) {
          decided = re().is_match(text);  // a boundary beyond ASCII
          return true;
        }
        if (!closed_ || end == text.size() || !is_ascii_word_byte(text[end])) {
          decided = true;
          return true;
        }
      }
      return false;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen positions at a time: only those whose byte, lower-cased, is a word's first letter
    // are looked at (a byte beyond ASCII never is).
    if (firsts_.size() <= 8) {
      for (; i + 16 < text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        __m128i hit = _mm_setzero_si128();
        for (const char first : firsts_)
          hit = _mm_or_si128(hit, _mm_cmpeq_epi8(lower, _mm_set1_epi8(first)));
        for (auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(hit)); bits != 0;
             bits &= bits - 1) {
          if (decides(i + static_cast<std::size_t>(std::countr_zero(bits)))) return *decided;
        }
      }
    }
#endif
    for (; i + 1 < text.size(); ++i)
      if (decides(i)) return *decided;
    return false;
  }

 private:
  std::vector<std::string_view> words_;
  bool closed_;
  std::string_view anywhere_;  // its first letter starts one of words_
  std::array<std::uint32_t, 128> first_{};
  std::array<std::uint32_t, 128> second_{};
  std::vector<char> firsts_;  // the letters that begin a word, each once
};

}  // namespace

struct WholeWordTest::Impl {
  AsciiWords words;
  PatternGetter pattern;
};

WholeWordTest::WholeWordTest(std::initializer_list<std::string_view> words,
                             const text::Regex& (*pattern)())
    : impl_(std::make_unique<const Impl>(Impl{AsciiWords(words, true), pattern})) {}

WholeWordTest::~WholeWordTest() = default;

Result<bool> WholeWordTest::found_in(std::string_view text) const {
  return impl_->words.found_in(text, impl_->pattern);
}

namespace {

// Whether VARIABLE_TOKEN_RE can match an ASCII line: each alternative needs a quote, a digit or a
// run of at least eight hexadecimal digits.
bool may_hold_variable_token(std::string_view line) {
  std::size_t hex_run = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time; a hex run is looked for over this block's letters and the last
  // block's, so that one across their edge is found.
  std::uint32_t last_hex = 0;
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const __m128i is_digit = text::bytes_in_range(v, '0', 9);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    // A byte beyond ASCII has its top bit set, which the mask takes too.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(is_digit, quote), v)) != 0) return true;
    const auto hex = static_cast<std::uint32_t>(
        _mm_movemask_epi8(text::bytes_in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 5)));
    std::uint32_t run = (hex << 16) | last_hex;
    run &= run >> 1;
    run &= run >> 2;
    run &= run >> 4;
    if (run != 0) return true;
    last_hex = hex;
  }
  hex_run = static_cast<std::size_t>(std::countl_one(static_cast<std::uint16_t>(last_hex)));
#endif
  for (const char c : line.substr(i)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == '"' || (c >= '0' && c <= '9')) return true;
    const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    hex_run = hex ? hex_run + 1 : 0;
    if (hex_run >= 8) return true;
  }
  return false;
}

// Appends a piece of the line with every White_Space run reduced to one space; no space follows a
// space the template (out from `base` on) already ends with.
void append_reduced(std::string_view piece, std::string& out, std::size_t base) {
  std::size_t pos = 0;
  while (pos < piece.size()) {
    const unsigned char byte = static_cast<unsigned char>(piece[pos]);
    const std::size_t start = pos;
    const char32_t cp = byte < 0x80 ? (++pos, char32_t{byte}) : text::decode_utf8(piece, pos);
    if (text::is_white_space(cp)) {
      if (out.size() == base || out.back() != ' ') out.push_back(' ');
    } else {
      out.append(piece.substr(start, pos - start));
    }
  }
}

// The VARIABLE_TOKEN_RE match at `pos` of a line whose digits are all ASCII, tried alternative by
// alternative as the pattern engine does (leftmost-first): its end, or 0 for none. Every match
// starts at an ASCII byte and, but for a quoted string, is made of ASCII bytes; \d is then [0-9],
// and a word boundary is read off the code points on either side (\w beyond ASCII is
// text::is_word_character). Each alternative is deterministic once its greedy runs are taken
// whole, because what follows a run can never be a character the run would take.
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ascii_hex(char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool ascii_word(char c) {
  return ascii_digit(c) || is_ascii_letter(c) || c == '_';
}

class AsciiTokenScanner {
 public:
  explicit AsciiTokenScanner(std::string_view line) : s_(line) {}

  // Whether match_at(pos) can find a match, cheaply: a match begins with a quote or a hex digit,
  // and one that begins with a hex letter needs a word boundary before it.
  bool may_start(std::size_t pos) const {
    const char c = s_[pos];
    if (c == '"' || ascii_digit(c)) return true;
    return ascii_hex(c) && !word_before(pos);
  }

  std::size_t match_at(std::size_t pos) const {
    const char c = s_[pos];
    if (c == '"') {
      const std::size_t close = s_.find('"', pos + 1);
      return close == std::string_view::npos ? 0 : close + 1;
    }
    if (!ascii_hex(c)) return 0;
    if (ascii_digit(c)) {
      if (std::size_t end = timestamp(pos)) return end;
    }
    const bool boundary_before = !word_before(pos);
    if (boundary_before) {
      if (std::size_t end = uuid(pos)) return end;
      if (c == '0' && at(pos + 1) == 'x') {
        const std::size_t end = hex_run_end(pos + 2);
        if (end > pos + 2 && boundary_after(end)) return end;
      }
      const std::size_t hex_end = hex_run_end(pos);
      if (hex_end - pos >= 12 && boundary_after(hex_end)) return hex_end;
      if (std::size_t end = dotted_quad(pos)) return end;
    }
    if (!ascii_digit(c)) return 0;
    std::size_t end = digit_run_end(pos);
    if (at(end) == '.' && ascii_digit(at(end + 1))) end = digit_run_end(end + 1);
    return end;
  }

 private:
  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool boundary_after(std::size_t end) const { return !word_at(end); }
  // Whether the character ending at `i` (starting at `i`) is a word character.
  bool word_before(std::size_t i) const {
    if (i == 0) return false;
    if (static_cast<unsigned char>(s_[i - 1]) < 0x80) return ascii_word(s_[i - 1]);
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(s_[start]) & 0xC0) == 0x80)
      --start;
    return text::is_word_character(text::decode_utf8(s_, start));
  }
  bool word_at(std::size_t i) const {
    if (i >= s_.size()) return false;
    if (static_cast<unsigned char>(s_[i]) < 0x80) return ascii_word(s_[i]);
    return text::is_word_character(text::decode_utf8(s_, i));
  }
  std::size_t digit_run_end(std::size_t i) const {
    while (i < s_.size() && ascii_digit(s_[i]))
      ++i;
    return i;
  }
  std::size_t hex_run_end(std::size_t i) const {
    while (i < s_.size() && ascii_hex(s_[i]))
      ++i;
    return i;
  }
  bool digits(std::size_t i, std::size_t n) const {
    if (i + n > s_.size()) return false;
    for (std::size_t k = 0; k < n; ++k)
      if (!ascii_digit(s_[i + k])) return false;
    return true;
  }
  bool hexes(std::size_t i, std::size_t n) const {
    if (i + n > s_.size()) return false;
    for (std::size_t k = 0; k < n; ++k)
      if (!ascii_hex(s_[i + k])) return false;
    return true;
  }

  // \d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?
  std::size_t timestamp(std::size_t i) const {
    if (!(digits(i, 4) && at(i + 4) == '-' && digits(i + 5, 2) && at(i + 7) == '-' &&
          digits(i + 8, 2) && (at(i + 10) == 'T' || at(i + 10) == ' ') && digits(i + 11, 2) &&
          at(i + 13) == ':' && digits(i + 14, 2) && at(i + 16) == ':' && digits(i + 17, 2)))
      return 0;
    std::size_t end = i + 19;
    if (at(end) == '.' && ascii_digit(at(end + 1))) end = digit_run_end(end + 1);
    const char zone = at(end);
    if (zone == 'Z') return end + 1;
    if ((zone == '+' || zone == '-') && digits(end + 1, 2)) {
      if (at(end + 3) == ':' && digits(end + 4, 2)) return end + 6;
      if (digits(end + 3, 2)) return end + 5;
    }
    return end;
  }

  // \b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b
  std::size_t uuid(std::size_t i) const {
    if (!(hexes(i, 8) && at(i + 8) == '-' && hexes(i + 9, 4) && at(i + 13) == '-' &&
          hexes(i + 14, 4) && at(i + 18) == '-' && hexes(i + 19, 4) && at(i + 23) == '-' &&
          hexes(i + 24, 12)))
      return 0;
    return boundary_after(i + 36) ? i + 36 : 0;
  }

  // \b\d{1,3}(?:\.\d{1,3}){3}\b: each run whole (a shorter take leaves a digit next).
  std::size_t dotted_quad(std::size_t i) const {
    for (int group = 0; group < 4; ++group) {
      if (group > 0) {
        if (at(i) != '.') return 0;
        ++i;
      }
      const std::size_t end = digit_run_end(i);
      if (end == i || end - i > 3) return 0;
      i = end;
    }
    return boundary_after(i) ? i : 0;
  }

  std::string_view s_;
};

// Where the stretch of an ASCII piece from `pos` that append_reduced_ascii keeps as it stands
// ends: at the first White_Space byte that is no lone space (another White_Space byte, a space
// after a space, or a space at `pos` when the template already ends with one), or the end.
std::size_t kept_stretch_end(std::string_view piece, std::size_t pos, bool after_space) {
  const std::size_t n = piece.size();
  const auto other_space = [](char c) { return c >= '\t' && c <= '\r'; };
  if (pos == n) return n;
  if (other_space(piece[pos]) || (piece[pos] == ' ' && after_space)) return pos;
  std::size_t i = pos + 1;
#if defined(__SSE2__)
  // Sixteen bytes and the sixteen before them by one, for the space after a space.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece.data() + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece.data() + i - 1));
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i control = text::bytes_in_range(v, '\t', '\r' - '\t');
    const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(before, space));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, pair)));
    if (bits != 0) return i + static_cast<std::size_t>(std::countr_zero(bits));
  }
#endif
  for (; i < n; ++i)
    if (other_space(piece[i]) || (piece[i] == ' ' && piece[i - 1] == ' ')) return i;
  return n;
}

// append_reduced for an ASCII piece: the stretches that stay as they are are copied whole, and
// each White_Space run between them becomes one space.
void append_reduced_ascii(std::string_view piece, std::string& out, std::size_t base) {
  // Whether the template (out from `base` on) ends with a space.
  const auto ends_with_space = [&] { return out.size() > base && out.back() == ' '; };
  std::size_t pos = 0;
  while (pos < piece.size()) {
    const std::size_t end = kept_stretch_end(piece, pos, ends_with_space());
    out.append(piece.data() + pos, end - pos);
    if (end == piece.size()) return;
    pos = end;
    while (pos < piece.size() && text::is_ascii_white_space(static_cast<unsigned char>(piece[pos])))
      ++pos;
    if (!ends_with_space()) out.push_back(' ');
  }
}

// The positions of an ASCII line where AsciiTokenScanner::may_start holds, sixty-four bytes at a
// time, asked for in increasing order: most bytes of a line can start no token, and are passed
// over by the bits of their block.
class TokenStarts {
 public:
  explicit TokenStarts(std::string_view line) : s_(line) {}

  // The first position at or after `from` where a token may start, or the line's size.
  std::size_t next(std::size_t from) {
    while (from < s_.size()) {
      const std::size_t block = from / 64;
      if (block != block_) load(block);
      const std::uint64_t rest = mask_ & (~std::uint64_t{0} << (from % 64));
      if (rest != 0) return 64 * block + static_cast<std::size_t>(std::countr_zero(rest));
      from = 64 * (block + 1);
    }
    return s_.size();
  }

 private:
  void load(std::size_t block) {
    block_ = block;
    const std::size_t at = 64 * block;
    const std::size_t left = std::min<std::size_t>(64, s_.size() - at);
    // A whole block is read in place; the last, shorter one from a copy padded with zeros.
    char tail[64];
    const char* bytes = s_.data() + at;
    if (left < 64) {
      std::fill_n(tail, 64, '\0');
      std::copy_n(bytes, left, tail);
      bytes = tail;
    }
    std::uint64_t starts = 0;  // a quote or a digit
    std::uint64_t digits = 0;  // a digit
    std::uint64_t hex = 0;     // a hex letter
    std::uint64_t word = 0;    // a word byte
#if defined(__SSE2__)
    for (int part = 0; part < 4; ++part) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
      const auto in_range = text::bytes_in_range;
      const auto bits = [part](__m128i hit) { return text::block_bits(hit, part); };
      const __m128i digit = in_range(v, '0', 9);
      const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
      starts |= bits(_mm_or_si128(digit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
      digits |= bits(digit);
      hex |= bits(in_range(lower, 'a', 5));
      word |= bits(_mm_or_si128(_mm_or_si128(digit, in_range(lower, 'a', 25)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
    }
#else
    for (std::size_t i = 0; i < 64; ++i) {
      const char c = bytes[i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (c == '"' || ascii_digit(c)) starts |= bit;
      if (ascii_digit(c)) digits |= bit;
      if (ascii_hex(c) && !ascii_digit(c)) hex |= bit;
      if (ascii_word(c)) word |= bit;
    }
#endif
    // A hex letter starts a token only where no word byte stands before it, and only with eight
    // hex digits from it on (a UUID's first group, or part of a run of twelve); where those eight
    // run into the next block, the start is kept to be tried.
    const std::uint64_t word_before = at > 0 && ascii_word(s_[at - 1]) ? 1 : 0;
    std::uint64_t eight = hex | digits;
    eight &= eight >> 1;
    eight &= eight >> 2;
    eight &= eight >> 4;
    if (left == 64) eight |= ~std::uint64_t{0} << 57;
    mask_ = starts | (hex & eight & ~((word << 1) | word_before));
    if (left < 64) mask_ &= (std::uint64_t{1} << left) - 1;
  }

  std::string_view s_;
  std::size_t block_ = static_cast<std::size_t>(-1);
  std::uint64_t mask_ = 0;
};

// Whether append_reduced_ascii leaves every piece of an ASCII line as it stands: the line's only
// White_Space is lone spaces (no tab, feed or return, no two spaces in a row).
bool lone_spaces_only(std::string_view line) {
  return kept_stretch_end(line, 0, false) == line.size();
}

// Whether the pattern engine reads a line as AsciiTokenScanner does: every character of it beyond
// ASCII is one the engine knows as ICU does (so text::is_word_character is its \w there), and
// none is a decimal digit, which \d would take.
bool scannable_as_ascii(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    if (static_cast<unsigned char>(line[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const char32_t cp = text::decode_utf8(line, pos);
    if (!text::regex_engine_knows(cp) ||
        text::general_category(cp) == text::GeneralCategory::DecimalNumber)
      return false;
  }
  return true;
}

// Walks the variable tokens of a line, building its template and calling value(view) for each
// masked text. Lines the ASCII scan reads as the pattern does are scanned without the pattern
// engine unless `by_pattern`.
template <class Value>
Status build_template(std::string_view line, std::string& out, Value&& value,
                      bool by_pattern = false, std::optional<bool> known_ascii = std::nullopt,
                      const AsciiLineShape* known_shape = nullptr) {
  const std::size_t base = out.size();
  const bool ascii = !by_pattern && (known_ascii ? *known_ascii : text::is_ascii(line));
  if (!(known_shape != nullptr ? known_shape->may_hold_token : may_hold_variable_token(line))) {
    if (ascii) {
      append_reduced_ascii(line, out, base);
    } else {
      append_reduced(line, out, base);
    }
    return ok_status();
  }
  std::size_t last = 0;
  if (ascii) {
    // A piece that follows a slot, or begins the template, has no space before it in the
    // template, so a line of lone spaces gives its pieces as they stand.
    const bool as_they_stand =
        known_shape != nullptr ? known_shape->lone_spaces : lone_spaces_only(line);
    const auto append_piece = [&](std::string_view piece) {
      if (as_they_stand) {
        out.append(piece);
      } else {
        append_reduced_ascii(piece, out, base);
      }
    };
    const AsciiTokenScanner scanner(line);
    TokenStarts starts(line);
    for (std::size_t pos = starts.next(0); pos < line.size();) {
      const std::size_t end = scanner.match_at(pos);
      if (end == 0) {
        pos = starts.next(pos + 1);
        continue;
      }
      append_piece(line.substr(last, pos - last));
      out += "{}";
      value(line.substr(pos, end - pos));
      last = end;
      pos = starts.next(end);
    }
    append_piece(line.substr(last));
    return ok_status();
  }
  if (!by_pattern && scannable_as_ascii(line)) {
    const AsciiTokenScanner scanner(line);
    for (std::size_t pos = 0; pos < line.size();) {
      const std::size_t end = scanner.may_start(pos) ? scanner.match_at(pos) : 0;
      if (end == 0) {
        ++pos;
        continue;
      }
      append_reduced(line.substr(last, pos - last), out, base);
      out += "{}";
      value(line.substr(pos, end - pos));
      last = pos = end;
    }
    append_reduced(line.substr(last), out, base);
    return ok_status();
  }
  Status walked = variable_token_re().for_each_match(line, [&](const text::Match& m) {
    append_reduced(line.substr(last, m.begin() - last), out, base);
    out += "{}";
    value(line.substr(m.begin(), m.end() - m.begin()));
    last = m.end();
  });
  if (!walked) return std::move(walked).error().context("line template");
  append_reduced(line.substr(last), out, base);
  return ok_status();
}

}  // namespace

const text::Regex& failure_re() {
  static const text::Regex re = text::Regex::must(FAILURE_RE);
  return re;
}

const text::Regex& warning_re() {
  static const text::Regex re = text::Regex::must(WARNING_RE);
  return re;
}

Result<bool> has_variable_token(std::string_view text) {
  if (!may_hold_variable_token(text)) return false;
  if (scannable_as_ascii(text)) {
    const AsciiTokenScanner scanner(text);
    for (std::size_t pos = 0; pos < text.size(); ++pos)
      if (scanner.may_start(pos) && scanner.match_at(pos) != 0) return true;
    return false;
  }
  return variable_token_re().is_match(text);
}

const text::Regex& variable_token_re() {
  static const text::Regex re = text::Regex::must(VARIABLE_TOKEN_RE);
  return re;
}

const text::Regex& log_level_re() {
  static const text::Regex re = text::Regex::must(LOG_LEVEL_RE);
  return re;
}

const text::Regex& ansi_re() {
  static const text::Regex re = text::Regex::must(ANSI_RE);
  return re;
}

Result<bool> has_failure(std::string_view text) {
  // "fail" also covers "failed", "failure" and the unbounded "failure" alternative; "error" and
  // "exception", compared without regard to case, cover "errors" and the case-sensitive endings.
  static const WordFilter filter{"error",     "fatal",    "fail",   "panic",  "exception",
                                 "traceback", "segfault", "assert", "not ok", "caused by:"};
  if (const std::optional<LogSignals> ascii = quick_log_signals(text)) return ascii->failure;
  return filtered_match(filter, &failure_re, text);
}

Result<bool> has_warning(std::string_view text) {
  static const AsciiWords words({"warn", "deprecat"}, false);
  return words.found_in(text, &warning_re);
}

Result<bool> has_log_level(std::string_view text) {
  static const AsciiWords words(
      {"error", "warn", "info", "debug", "trace", "fatal", "fail", "panic", "exception"}, true);
  if (const std::optional<LogSignals> ascii = quick_log_signals(text)) return ascii->level;
  return words.found_in(text, &log_level_re);
}

Result<std::optional<std::string_view>> grep_line_path(std::string_view line) {
  // The optional drive letter is tried first, as the pattern's greedy "?" does.
  if (line.size() >= 2 && is_ascii_letter(line[0]) && line[1] == ':') {
    auto end = path_then_line_number(line, 2);
    if (!end) return std::move(end).error();
    if (*end) return std::optional<std::string_view>(line.substr(0, **end));
  }
  auto end = path_then_line_number(line, 0);
  if (!end) return std::move(end).error();
  if (*end) return std::optional<std::string_view>(line.substr(0, **end));
  return std::optional<std::string_view>();
}

Result<bool> matches_grep_line(std::string_view line) {
  auto path = grep_line_path(line);
  if (!path) return std::move(path).error();
  return path->has_value();
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(line_count(text));  // a counting pass is cheaper than regrowing a long list
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

bool is_blank_line(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    // Beyond ASCII, other White_Space characters may follow.
    if (static_cast<unsigned char>(c) >= 0x80) return text::trim(line.substr(i)).empty();
    return false;
  }
  return true;
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t feeds = count_line_feeds(text.data(), text.size());
  return text.back() == '\n' ? feeds : feeds + 1;
}

bool has_at_least_lines(std::string_view text, std::size_t n) {
  if (n == 0) return true;
  std::size_t feeds = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos;
       at = text.find('\n', at + 1)) {
    // Every feed ends a line.
    if (++feeds >= n) return true;
  }
  const bool open_last_line = !text.empty() && text.back() != '\n';
  return feeds + (open_last_line ? 1 : 0) >= n;
}

Result<LineTemplate> line_template(std::string_view line) {
  LineTemplate result;
  Status built = build_template(line, result.template_,
                                [&](std::string_view v) { result.values.emplace_back(v); });
  if (!built) return std::move(built).error();
  return result;
}

Result<LineTemplate> line_template_by_pattern(std::string_view line) {
  LineTemplate result;
  Status built = build_template(
      line, result.template_, [&](std::string_view v) { result.values.emplace_back(v); }, true);
  if (!built) return std::move(built).error();
  return result;
}

Status line_template_views(std::string_view line, std::string& out,
                           std::vector<std::string_view>& values) {
  out.clear();
  values.clear();
  return build_template(line, out, [&](std::string_view v) { values.push_back(v); });
}

Status line_template_views(std::string_view line, bool ascii, std::string& out,
                           std::vector<std::string_view>& values) {
  out.clear();
  values.clear();
  return build_template(
      line, out, [&](std::string_view v) { values.push_back(v); }, false, ascii);
}

Status line_template_views(std::string_view line, AsciiLineShape shape, std::string& out,
                           std::vector<std::string_view>& values) {
  out.clear();
  values.clear();
  return build_template(
      line, out, [&](std::string_view v) { values.push_back(v); }, false, true, &shape);
}

Status append_line_template(std::string_view line, std::string& out) {
  return build_template(line, out, [](std::string_view) {});
}

Status append_line_template(std::string_view line, AsciiLineShape shape, std::string& out) {
  return build_template(
      line, out, [](std::string_view) {}, false, true, &shape);
}

bool is_marker_line(std::string_view line) {
  return line.starts_with("[\u2026 ") && line.ends_with(" omitted \u2026]");
}

}  // namespace quobrel

namespace quobrel {

std::vector<std::string_view> non_blank_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_non_blank_line(text, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

}  // namespace quobrel
