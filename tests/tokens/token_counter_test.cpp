/*
 * Checks how a provider and model name become a token counter, and how each counter counts.
 * select_tokenizer must give Anthropic and Google a labelled estimate and OpenAI a BPE counter.
 * encoding_for_model must resolve names through an exact table, an "ft:" wrapper and ordered
 * prefixes. The estimate is tested against worked numbers and against a one-code-point-at-a-time
 * reading of its rule, across both compiled copies. Further tests cover special-token text, broken
 * input, one shared Encoding instance across threads, and the pre-tokeniser's pieces for three
 * pattern families.
 */
#include "tokens/token_counter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "text/bit_count.h"
#include "text/unicode.h"
#include "tokens/char_class.h"
#include "tokens/encoding.h"
#include "tokens/pretokenize.h"
#include "tokens/select_tokenizer.h"

namespace quobrel {
namespace {

using tokens::EncodingId;

// One row of kSelectCases: the expected label, exactness and encoding for a provider and optional
// model name.
struct SelectCase {
  Provider provider;
  std::optional<std::string_view> model;
  std::string_view label;
  bool exact;
  // When set, the counter must be a BpeTokenCounter on exactly this encoding; when absent, it must
  // be an ApproxTokenCounter.
  std::optional<EncodingId> encoding;  // absent for the estimate
};

// Anthropic and Google rows expect the estimate whatever model is given. OpenAI rows expect exact
// "tiktoken" only for names that resolve exactly; an absent, empty, upper-cased, space-padded or
// foreign name falls back to O200kBase labelled "o200k-approx". "ft:" resolves only when followed
// by a known, lower-case base name.
const SelectCase kSelectCases[] = {
    {Provider::Anthropic, "gpt-4o", "approx(anthropic)", false, std::nullopt},
    {Provider::Anthropic, std::nullopt, "approx(anthropic)", false, std::nullopt},
    {Provider::Google, std::nullopt, "approx(google)", false, std::nullopt},
    {Provider::Google, "gpt-4o", "approx(google)", false, std::nullopt},
    {Provider::OpenAi, std::nullopt, "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "GPT-4O", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "gpt-4o ", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, " gpt-4o", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "claude-3-opus", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "gpt-4o", "tiktoken", true, EncodingId::O200kBase},
    {Provider::OpenAi, "gpt-4o-mini", "tiktoken", true, EncodingId::O200kBase},
    {Provider::OpenAi, "gpt-4-turbo", "tiktoken", true, EncodingId::Cl100kBase},
    {Provider::OpenAi, "gpt-5.1", "tiktoken", true, EncodingId::O200kBase},
    {Provider::OpenAi, "codex-mini-latest", "tiktoken", true, EncodingId::O200kBase},
    {Provider::OpenAi, "gpt-oss-120b", "tiktoken", true, EncodingId::O200kHarmony},
    {Provider::OpenAi, "gpt2", "tiktoken", true, EncodingId::R50kBase},
    {Provider::OpenAi, "ft:gpt-3.5-turbo-0613:my-org::abc", "tiktoken", true,
     EncodingId::Cl100kBase},
    {Provider::OpenAi, "ft:davinci-002:my-org::x", "tiktoken", true, EncodingId::Cl100kBase},
    {Provider::OpenAi, "ft:gpt-4o-mini-2024-07-18:my-org::abc123", "tiktoken", true,
     EncodingId::O200kBase},
    {Provider::OpenAi, "ft:gpt-4o", "tiktoken", true, EncodingId::O200kBase},
    {Provider::OpenAi, "ft:", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "ft:ft:gpt-4", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "FT:gpt-4", "o200k-approx", false, EncodingId::O200kBase},
    {Provider::OpenAi, "ft", "o200k-approx", false, EncodingId::O200kBase},
};

TEST(SelectTokenizer, ChoosesCounterLabelAndEncoding) {
  for (const SelectCase& c : kSelectCases) {
    // Puts the model name, or "<absent>", on every failure inside the loop, so the failing row can
    // be found.
    SCOPED_TRACE(std::string(c.model.value_or("<absent>")));
    const auto counter = select_tokenizer(c.provider, c.model);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->label(), c.label);
    EXPECT_EQ(counter->is_exact(), c.exact);
    const auto* bpe = dynamic_cast<const BpeTokenCounter*>(counter.get());
    if (c.encoding) {
      ASSERT_NE(bpe, nullptr);
      // Compares addresses, so the counter must refer to the shared instance returned by
      // get_encoding, not to its own copy.
      EXPECT_EQ(&bpe->encoding(), &tokens::get_encoding(*c.encoding));
    } else {
      EXPECT_NE(dynamic_cast<const ApproxTokenCounter*>(counter.get()), nullptr);
    }
  }
}

TEST(SelectTokenizer, EveryExactNameResolvesCaseSensitively) {
  // Each name is checked in five forms below: bare, inside "ft:<name>:org::id", upper-cased, with
  // a trailing space and with a leading space. Only the first two may resolve.
  const std::pair<EncodingId, std::vector<std::string_view>> groups[] = {
      {EncodingId::O200kBase, {"o1", "o3", "o4-mini", "gpt-5", "gpt-4.1", "gpt-4o"}},
      {EncodingId::Cl100kBase,
       {"gpt-4", "gpt-3.5-turbo", "gpt-3.5", "gpt-35-turbo", "davinci-002", "babbage-002",
        "text-embedding-ada-002", "text-embedding-3-small", "text-embedding-3-large"}},
      {EncodingId::P50kBase,
       {"text-davinci-003", "text-davinci-002", "code-davinci-002", "code-davinci-001",
        "code-cushman-002", "code-cushman-001", "davinci-codex", "cushman-codex"}},
      {EncodingId::P50kEdit, {"text-davinci-edit-001", "code-davinci-edit-001"}},
      {EncodingId::R50kBase,
       {"text-davinci-001",
        "text-curie-001",
        "text-babbage-001",
        "text-ada-001",
        "davinci",
        "curie",
        "babbage",
        "ada",
        "text-similarity-davinci-001",
        "text-similarity-curie-001",
        "text-similarity-babbage-001",
        "text-similarity-ada-001",
        "text-search-davinci-doc-001",
        "text-search-curie-doc-001",
        "text-search-babbage-doc-001",
        "text-search-ada-doc-001",
        "code-search-babbage-code-001",
        "code-search-ada-code-001",
        "gpt2",
        "gpt-2"}},
  };
  std::size_t total = 0;
  for (const auto& [id, names] : groups) {
    for (std::string_view name : names) {
      ++total;
      EXPECT_EQ(encoding_for_model(name), id) << name;
      EXPECT_EQ(encoding_for_model("ft:" + std::string(name) + ":org::id"), id) << name;
      std::string upper(name);
      for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(encoding_for_model(upper), std::nullopt) << upper;
      EXPECT_EQ(encoding_for_model(std::string(name) + " "), std::nullopt) << name;
      EXPECT_EQ(encoding_for_model(" " + std::string(name)), std::nullopt) << name;
    }
  }
  // The groups hold 6 + 9 + 8 + 2 + 20 = 45 names; this catches a name dropped from the list by
  // mistake.
  EXPECT_EQ(total, 45u);
}

TEST(SelectTokenizer, PrefixesAreTriedInOrder) {
  // The rows pin the lookup order. "gpt-4-0613" resolves to Cl100kBase while "gpt-4o-2024-08-06"
  // resolves to O200kBase. "gpt-4.1-mini" resolves but "gpt-4." does not. "o1-preview" resolves
  // but "o1x" does not. Upper-case spellings never match.
  const std::pair<std::string_view, std::optional<EncodingId>> cases[] = {
      {"o1-preview", EncodingId::O200kBase},
      {"o3-mini", EncodingId::O200kBase},
      {"o4-mini-2025-04-16", EncodingId::O200kBase},
      {"gpt-5-nano", EncodingId::O200kBase},
      {"gpt-4.5-preview", EncodingId::O200kBase},
      {"gpt-4.1-mini", EncodingId::O200kBase},
      {"chatgpt-4o-latest", EncodingId::O200kBase},
      {"gpt-4o-2024-08-06", EncodingId::O200kBase},
      {"gpt-4-0613", EncodingId::Cl100kBase},
      {"gpt-3.5-turbo-16k", EncodingId::Cl100kBase},
      {"gpt-35-turbo-16k", EncodingId::Cl100kBase},
      {"gpt-oss-20b", EncodingId::O200kHarmony},
      {"gpt-5.2-pro", EncodingId::O200kBase},
      {"codex-mini", EncodingId::O200kBase},
      {"codex-mini-latest", EncodingId::O200kBase},
      // The exact table comes before the prefixes; bare stems are not prefixes.
      {"gpt-4-", EncodingId::Cl100kBase},
      {"o1", EncodingId::O200kBase},
      {"o1x", std::nullopt},
      {"gpt-4.", std::nullopt},
      {"gpt-45-turbo", std::nullopt},
      {"gpt-oss", std::nullopt},
      {"codex-min", std::nullopt},
      {"GPT-4O-MINI", std::nullopt},
      {"gpt-3.5-turbo-instruct", EncodingId::Cl100kBase},
  };
  for (const auto& [name, id] : cases)
    EXPECT_EQ(encoding_for_model(name), id) << name;
}

TEST(ApproxTokenCounter, EstimateExamples) {
  // The rows are consistent with this rule: runs of letters or digits cost ceil(len/4), whitespace
  // runs cost (len+2)/4, and every other code point costs 1. The raw sum is then scaled by 0.72
  // and rounded to the nearest integer. "hello world" gives 2 + 0 + 2 = 4, which becomes 2.88 and
  // then 3. "x = 1;" gives 1+0+1+0+1+1 = 4, also 3. Eight CJK ideographs count as one alphanumeric
  // run: 2, then 1.44, then 1.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"", 0},
      {"a", 1},
      {" ", 0},
      {"  ", 1},
      {"hello", 1},
      {"hello world", 3},
      {"!!!", 2},
      {"x = 1;", 3},
      {"\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05\u4e06\u4e07", 1},
      {"\U0001F600\U0001F44D", 1},
      // Whitespace runs: 6 to 9 code points cost 2 (raw 2 -> 1.44 -> 1), 10 cost 3 (-> 2).
      {"      ", 1},
      {"          ", 2},
      // U+00A0 and U+3000 are whitespace; digits of other scripts are alphanumeric.
      {"a\u00a0\u3000b", 2},
      {"\u0663\u0664\u0665\u0666\u0667", 1},
      // Invalid UTF-8 bytes count as "other" characters.
      {"\xff\xfe", 1},
      // Raw 5 -> 3.6 -> 4; raw 25 -> 18.
      {"a.b.c", 4},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm"
       "nopqrstu",
       18},
  };
  const ApproxTokenCounter anthropic("approx(anthropic)");
  const ApproxTokenCounter google("approx(google)");
  // Both labels must give the same estimate, so the label changes only how the counter names
  // itself.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(anthropic.count(text), want) << text;
    EXPECT_EQ(google.count(text), want) << text;
  }
  EXPECT_FALSE(anthropic.is_exact());
  EXPECT_EQ(anthropic.label(), "approx(anthropic)");
  EXPECT_EQ(google.label(), "approx(google)");
}

// The raw sum against a plain reading of its rule, one code point at a time, on texts that mix
// runs of ASCII letters, digits and blanks with characters beyond ASCII and invalid bytes.
TEST(ApproxTokenCounter, RawCostFollowsItsRuleOnMixedTexts) {
  // A straightforward model of the raw cost. Whitespace is tested before alphanumeric, a change of
  // class closes the current run and adds its cost, and an "other" code point closes any run and
  // adds 1. For example, "ab  ." is an alnum run of 2 (1), a space run of 2 (1) and "." (1),
  // giving raw 3.
  const auto reference = [](std::string_view text) {
    enum class K { None, Alnum, Space, Other };
    std::uint64_t raw = 0, len = 0;
    K run = K::None;
    const auto cost = [&] {
      if (run == K::Alnum) return (len + 3) / 4;
      if (run == K::Space) return (len + 2) / 4;
      return std::uint64_t{0};
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
      std::uint32_t n;
      // n is the number of bytes the decoded code point took, so p moves past a whole multi-byte
      // sequence in one step.
      const std::uint32_t cp = tokens::detail::decode(p, end, n);
      p += n;
      const K k = text::is_white_space(cp)    ? K::Space
                  : text::is_alphanumeric(cp) ? K::Alnum
                                              : K::Other;
      if (k == K::Other) {
        raw += cost() + 1;
        run = K::None;
        len = 0;
        continue;
      }
      if (k != run) {
        raw += cost();
        run = k;
        len = 0;
      }
      ++len;
    }
    return raw + cost();
  };
  // Pieces chosen to hit each class and each decode path: ASCII letters, digits, blanks and
  // punctuation, control bytes, multi-byte sequences, a lone invalid lead byte, and a letter
  // followed by a two-byte sequence.
  const std::string_view atoms[] = {"a",
                                    "Zq",
                                    "1234",
                                    " ",
                                    "   ",
                                    "\t",
                                    "\n\n",
                                    ".",
                                    "-_",
                                    "\x01",
                                    "\x7f",
                                    "\xc3\xa9",
                                    "\xd9\xa3",
                                    "\xc2\xa0",
                                    "\xe3\x80\x80",
                                    "\xe4\xb8\xad",
                                    "\xf0\x9f\x98\x80",
                                    "\xff",
                                    "x\xcc\x81"};
  // Both copies of the count, the one for processors with the popcnt instruction only where it
  // can run, and the dispatched entry, give one answer.
  const auto both_copies = [](std::string_view text) {
    // The portable copy serves as the baseline; the popcnt copy is compared only when the
    // processor reports that instruction, and the dispatched entry must always agree.
    const std::uint64_t portable = detail::approx_raw_cost_portable(text);
    if (text::has_popcnt_instruction()) EXPECT_EQ(detail::approx_raw_cost_popcnt(text), portable);
    EXPECT_EQ(approx_raw_cost(text), portable);
    return portable;
  };
  // A fixed seed makes each generated text, and so any failure, the same on every run.
  std::mt19937 rng(72);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int parts = static_cast<int>(rng() % 60);
    for (int k = 0; k < parts; ++k)
      text += atoms[rng() % std::size(atoms)];
    EXPECT_EQ(both_copies(text), reference(text)) << text;
  }
  // Long texts, mostly ASCII, with runs of every length that cross the 64-byte blocks the ASCII
  // stretches are read in (a run filling whole blocks too), and a byte beyond ASCII now and then.
  const std::string_view ascii_atoms[] = {"a", "Zq", "1234", " ", "\t", "\n", ".", "-_", "\x7f"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int parts = static_cast<int>(rng() % 400);
    for (int k = 0; k < parts; ++k) {
      // About 3% of parts are arbitrary atoms (possibly beyond ASCII), about 5% are a run of 1 to
      // 200 copies of one of 'a', '9', space or tab, and the rest are short ASCII atoms. This
      // makes long single-class runs that span several 64-byte blocks.
      const unsigned pick = rng() % 100;
      if (pick < 3) {
        text += atoms[rng() % std::size(atoms)];
      } else if (pick < 8) {
        text += std::string(1 + rng() % 200, "a9 \t"[rng() % 4]);
      } else {
        text += ascii_atoms[rng() % std::size(ascii_atoms)];
      }
    }
    // Only the size is printed, because these texts can run to tens of kilobytes.
    EXPECT_EQ(both_copies(text), reference(text)) << text.size();
  }
}

// Under gpt-4o the exact text of a special token counts as one token, while a truncated form is
// split into several. The harmony markers count as single tokens only under gpt-oss: five tokens
// for three markers plus "user" and "Hi". The same text is more than one token under plain o200k.
TEST(BpeTokenCounter, SpecialTokenTextCountsAsOneToken) {
  const auto counter = select_tokenizer(Provider::OpenAi, "gpt-4o");
  EXPECT_EQ(counter->count(""), 0u);
  EXPECT_EQ(counter->count("<|endoftext|>"), 1u);
  EXPECT_EQ(counter->count("a<|endoftext|>"), 2u);
  EXPECT_GT(counter->count("<|endoftext"), 1u);
  const auto harmony = select_tokenizer(Provider::OpenAi, "gpt-oss-120b");
  EXPECT_EQ(harmony->count("<|start|>user<|message|>Hi<|end|>"), 5u);
  EXPECT_EQ(harmony->count("<|reserved_201087|>"), 1u);
  EXPECT_GT(counter->count("<|start|>"), 1u);
  const auto gpt2 = select_tokenizer(Provider::OpenAi, "gpt2");
  EXPECT_EQ(gpt2->count("hello<|endoftext|>"), 2u);
  // Same encoding, same count, whatever the label.
  const auto fallback = select_tokenizer(Provider::OpenAi, std::nullopt);
  // With no model the fallback is O200kBase labelled "o200k-approx", so its count must equal the
  // exact gpt-4o count.
  EXPECT_EQ(fallback->count("The quick brown fox."), counter->count("The quick brown fox."));
}

TEST(BpeTokenCounter, KnownCounts) {
  const auto o200k = select_tokenizer(Provider::OpenAi, "gpt-4o");
  const auto cl100k = select_tokenizer(Provider::OpenAi, "gpt-4");
  EXPECT_EQ(o200k->count("hello world"), 2u);
  EXPECT_EQ(cl100k->count("hello world"), 2u);
  // Pins actual ids, not just counts, so a wrong rank table that still yields two tokens is
  // caught.
  EXPECT_EQ(tokens::get_encoding(EncodingId::Cl100kBase).encode("hello world"),
            (std::vector<std::uint32_t>{15339, 1917}));
  EXPECT_EQ(tokens::get_encoding(EncodingId::O200kBase).encode("hello world"),
            (std::vector<std::uint32_t>{24912, 2375}));
}

// Inputs that could trip a decoder or a quadratic merge must still give a count rather than fail:
// broken UTF-8 sequences, a lone NUL byte (exactly one token) and 200000 copies of one letter.
TEST(BpeTokenCounter, HostileInputNeverFails) {
  const auto counter = select_tokenizer(Provider::OpenAi, "gpt-4o");
  // Invalid UTF-8 is counted byte-wise where it cannot be decoded.
  const std::string bad = "abc\xff\xfe\xc3(\xe2\x82\xed\xa0\x80\xf4\x90\x80\x80 z";
  EXPECT_GT(counter->count(bad), 0u);
  EXPECT_EQ(counter->count(std::string(1, '\0')), 1u);
  // A long run of one character is one piece merged in linear space.
  EXPECT_GT(counter->count(std::string(200000, 'a')), 0u);
}

// Eight threads race on the first get_encoding call. All must see one address, which shows the
// encoding is built once and then shared.
TEST(Encodings, BuiltOnceAndSharedAcrossThreads) {
  std::vector<const tokens::Encoding*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &tokens::get_encoding(EncodingId::P50kEdit); });
  for (auto& t : threads)
    t.join();
  for (const auto* e : seen)
    EXPECT_EQ(e, seen[0]);
  EXPECT_EQ(seen[0]->name(), "p50k_edit");
  // p50k_edit shares p50k_base's ranks.
  EXPECT_EQ(&seen[0]->ranks(), &tokens::get_encoding(EncodingId::P50kBase).ranks());
  // Harmony and O200kBase must share the same rank object, checked by address, just as p50k_edit
  // shares p50k_base's.
  EXPECT_EQ(&tokens::get_encoding(EncodingId::O200kHarmony).ranks(),
            &tokens::get_encoding(EncodingId::O200kBase).ranks());
}

// Each row pins a point where the families differ. R50k splits "'RE" into "'" and "RE", while
// Cl100k keeps "'RE". Cl100k splits "12345" into "123" and "45" and keeps "\n\n" apart from " x".
// O200k keeps "HTTPServer's" and "/\n/" whole and makes a leading combining mark its own piece.
// Trailing whitespace stays one piece, and empty text gives no pieces.
TEST(PieceScanner, SplitsLikeThePatterns) {
  using tokens::PatternFamily;
  using V = std::vector<std::string_view>;
  EXPECT_EQ(tokens::split_pieces(PatternFamily::R50k, "I'm  fine, THEY'RE 123"),
            (V{"I", "'m", " ", " fine", ",", " THEY", "'", "RE", " 123"}));
  EXPECT_EQ(tokens::split_pieces(PatternFamily::Cl100k, "I'm  fine, THEY'RE 12345\n\n x"),
            (V{"I", "'m", " ", " fine", ",", " THEY", "'RE", " ", "123", "45", "\n\n", " x"}));
  EXPECT_EQ(tokens::split_pieces(PatternFamily::O200k, "HTTPServer's don'T x/\n/y"),
            (V{"HTTPServer's", " don'T", " x", "/\n/", "y"}));
  EXPECT_EQ(tokens::split_pieces(PatternFamily::O200k,
                                 "\xcc\x81"
                                 "ABC def"),
            (V{"\xcc\x81", "ABC", " def"}));
  EXPECT_EQ(tokens::split_pieces(PatternFamily::O200k, "a \t "), (V{"a", " \t "}));
  EXPECT_TRUE(tokens::split_pieces(PatternFamily::O200k, "").empty());
}

}  // namespace
}  // namespace quobrel
