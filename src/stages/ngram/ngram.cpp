#include "stages/ngram/ngram.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/pointer.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "stages/shared/text_kind.h"
#include "text/unicode.h"
#include "tokens/select_tokenizer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quobrel::ngram {
namespace {

// Whether the character that ends at byte `at` is a letter or digit.
bool alphanumeric_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  // A character spans at most four bytes; the bound keeps malformed text linear.
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return text::is_alphanumeric(text::decode_utf8(text, start));
}

// Whether the character that starts at byte `at` is a letter or digit.
bool alphanumeric_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  return text::is_alphanumeric(text::decode_utf8(text, at));
}

std::size_t next_char(std::string_view text, std::size_t at) {
  std::size_t next = at;
  text::decode_utf8(text, next);
  return next;
}

// An editable text, read in place in the body until a phrase is first replaced in it.
struct ProseSlot {
  std::string pointer;
  std::string_view given;
  std::optional<std::string> rewritten;

  std::string_view text() const { return rewritten ? std::string_view(*rewritten) : given; }
};

void run_with(StageContext& context, const ProviderAdapter& adapter,
              const std::function<const TokenCounter&()>& counter, std::uint64_t max_entries) {
  // Views into the body, which is not written until the end: no text is copied to be read.
  const json::Value& body = context.body;
  std::vector<ProseSlot> slots;
  for (std::string& pointer : editable_slots(context, adapter)) {
    const json::Value* value = json::pointer_get(body, pointer);
    if (const std::string* text = value ? value->if_string() : nullptr)
      slots.push_back(ProseSlot{std::move(pointer), *text, std::nullopt});
  }
  if (slots.empty()) return;

  // The glossary goes into the system text, so a sigil already used anywhere in the request,
  // system and frozen texts included, would make an alias ambiguous there.
  std::optional<std::string_view> sigil;
  {
    std::vector<std::string_view> all_texts;
    for_each_request_text(context, adapter, [&](const std::string&, const std::string& text) {
      all_texts.push_back(text);
    });
    for (const ProseSlot& slot : slots)
      all_texts.push_back(slot.given);
    sigil = choose_sigil(all_texts);
  }
  if (!sigil) return;

  std::vector<ProseSlot*> prose;
  for (ProseSlot& slot : slots)
    if (!TextKindQuery(slot.given).looks_structured()) prose.push_back(&slot);
  if (prose.empty()) return;

  const TokenCounter& tokens = counter();
  if (max_entries == 0) return;

  std::vector<std::string_view> prose_texts;
  prose_texts.reserve(prose.size());
  for (const ProseSlot* slot : prose)
    prose_texts.push_back(slot->given);
  const std::vector<std::string> chosen = choose_phrases(prose_texts, tokens, *sigil, max_entries);
  if (chosen.empty()) return;

  // Two buffers take turns, so the rewrite allocates once instead of once per phrase and text.
  std::string buffer;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    std::string alias(*sigil);
    alias += std::to_string(k + 1);
    for (ProseSlot* slot : prose) {
      if (!replace_whole_word_into(slot->text(), chosen[k], alias, buffer)) continue;
      if (!slot->rewritten) slot->rewritten.emplace();
      slot->rewritten->swap(buffer);
    }
  }
  // The body changes only here, after the last read of its texts.
  for (ProseSlot* slot : prose)
    if (slot->rewritten)
      json::pointer_replace(context.body, slot->pointer, json::Value(std::move(*slot->rewritten)));
  adapter.append_system(context, glossary_note(*sigil, chosen));
}

}  // namespace

namespace detail {

namespace {

// The search that takes over from the filtered one: a two-way search (vectorised) where the C
// library has one, else find_linear. Both are linear in the bytes passed over plus the needle: a
// plain search (and the standard Boyer-Moore searcher's set-up) can take the product of the two
// on texts full of near matches of a long phrase.
std::size_t find_fallback(std::string_view haystack, std::string_view needle, std::size_t from) {
#if defined(__GLIBC__)
  const void* hit =
      memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data())
             : std::string_view::npos;
#else
  return find_linear(haystack, needle, from);
#endif
}

}  // namespace

std::size_t find_filtered(std::string_view haystack, std::string_view needle, std::size_t from) {
  const std::size_t n = haystack.size(), m = needle.size();
  if (from > n) return std::string_view::npos;
  if (m < 2) return find_fallback(haystack, needle, from);
  std::size_t i = from;
#if defined(__SSE2__)
  // Places where the needle's first and last bytes both are, sixteen at a time; each is then
  // compared in full. Prose rarely has both at the right distance, but a text made to (long near
  // matches of a long phrase) would cost a comparison of the needle per byte: once the
  // comparisons have read several times the bytes passed over, the rest goes to the linear search.
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[m - 1]);
  const char* h = haystack.data();
  std::size_t compared = 0;
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (hits != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits));
      compared += m;
      if (compared > 4 * (at - from) + 1024) return find_fallback(haystack, needle, at);
      if (std::memcmp(h + at + 1, needle.data() + 1, m - 2) == 0) return at;
      hits &= hits - 1;
    }
  }
#endif
  return find_fallback(haystack, needle, i);
}

std::size_t find_linear(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  // Knuth-Morris-Pratt: border[i] is the length of the longest proper border of needle[0..i].
  std::vector<std::size_t> border(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k])
      k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  std::size_t matched = 0;
  for (std::size_t i = from; i < haystack.size(); ++i) {
    while (matched > 0 && haystack[i] != needle[matched])
      matched = border[matched - 1];
    if (haystack[i] == needle[matched]) ++matched;
    if (matched == needle.size()) return i + 1 - needle.size();
  }
  return std::string_view::npos;
}

}  // namespace detail

std::optional<std::string_view> choose_sigil(std::span<const std::string_view> texts) {
  for (const std::string_view sigil : kSigils) {
    const bool used = std::any_of(texts.begin(), texts.end(), [&](std::string_view text) {
      return text.find(sigil) != std::string_view::npos;
    });
    if (!used) return sigil;
  }
  return std::nullopt;
}

bool replace_whole_word_into(std::string_view text, std::string_view phrase, std::string_view alias,
                             std::string& out) {
  out.clear();
  if (phrase.empty()) return false;
  std::size_t pos = 0;
  std::size_t from = 0;
  bool replaced = false;
  while (from < text.size()) {
    const std::size_t s = detail::find_filtered(text, phrase, from);
    if (s == std::string_view::npos) break;
    const std::size_t e = s + phrase.size();
    if (!alphanumeric_before(text, s) && !alphanumeric_at(text, e)) {
      if (!replaced) out.reserve(text.size());
      replaced = true;
      out.append(text.substr(pos, s - pos));
      out.append(alias);
      pos = e;
      from = e;
    } else {
      // Not a whole word: search again one character further on.
      from = next_char(text, s);
    }
  }
  if (replaced) out.append(text.substr(pos));
  return replaced;
}

std::string replace_whole_word(std::string_view text, std::string_view phrase,
                               std::string_view alias) {
  std::string out;
  if (!replace_whole_word_into(text, phrase, alias, out)) return std::string(text);
  return out;
}

std::string glossary_note(std::string_view sigil, std::span<const std::string> phrases) {
  std::string note = "Glossary (expand when reading): ";
  for (std::size_t k = 0; k < phrases.size(); ++k) {
    if (k > 0) note.append("; ");
    note.append(sigil);
    note.append(std::to_string(k + 1));
    note.push_back('=');
    note.append(phrases[k]);
  }
  return note;
}

void run_glossary(StageContext& context, const ProviderAdapter& adapter,
                  const TokenCounter& counter, std::uint64_t max_entries) {
  run_with(
      context, adapter, [&]() -> const TokenCounter& { return counter; }, max_entries);
}

}  // namespace quobrel::ngram

namespace quobrel {

std::unique_ptr<Stage> NgramStage::build(const DenseConfig& config) {
  if (!config.ngram) return nullptr;
  return std::make_unique<NgramStage>(config.ngram_max_entries);
}

Status NgramStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  std::unique_ptr<TokenCounter> counter;
  auto make_counter = [&]() -> const TokenCounter& {
    const std::optional<std::string> model = request_model(context);
    counter = select_tokenizer(context.provider,
                               model ? std::optional<std::string_view>(*model) : std::nullopt);
    return *counter;
  };
  ngram::run_with(context, adapter, make_counter, max_entries);
  return ok_status();
}

}  // namespace quobrel
