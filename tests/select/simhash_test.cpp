#include "select/simhash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "request/request_text.h"
#include "text/seeded_hash.h"

namespace quobrel {
namespace {

// The feature key is a free constant, so these tests check relations between signatures rather
// than fixed values.
SimHashSignature sig(std::vector<std::string> features) {
  return simhash64(features);
}

TEST(SimHash, EmptyListIsZero) {
  EXPECT_EQ(sig({}), 0u);
  EXPECT_EQ(simhash64(std::span<const std::string_view>()), 0u);
}

// The feature key is a constant, not the process's random key, so a signature is the same in
// every process. Pinned values, from an independent SipHash-2-4 (checked against the published
// vectors) over each feature's bytes and 0xFF under the key in simhash.cpp: one feature gives the
// complement of its hash, three the per-bit majority of clear bits.
TEST(SimHash, SameSignatureInEveryProcess) {
  EXPECT_EQ(sig({"alpha"}), 0x9c9428ab83278aa8ULL);
  EXPECT_EQ(sig({""}), 0xd61e6b4b388bb3c9ULL);
  EXPECT_EQ(sig({"the", "build", "failed"}), 0x4dd689db0d533094ULL);
}

TEST(SimHash, StringsAndViewsAgree) {
  const std::vector<std::string> owned{"disk", "full", "", "again"};
  const std::vector<std::string_view> views(owned.begin(), owned.end());
  EXPECT_EQ(simhash64(owned), simhash64(views));
}

// With one feature every counter is +1 or -1, so bit i is set exactly when bit i of the hash is
// clear; with two features a counter is positive only when both hashes have the bit clear. So the
// signature of two features is the AND of their single signatures, and of three the majority.
TEST(SimHash, SignConventionAndTiesGiveAndAndMajority) {
  const std::vector<std::string> words{"alpha", "beta", "gamma", "", "\xff", "delta"};
  for (const std::string& a : words) {
    for (const std::string& b : words) {
      const SimHashSignature sa = sig({a});
      const SimHashSignature sb = sig({b});
      EXPECT_EQ(sig({a, b}), sa & sb) << a << "," << b;
      for (const std::string& c : words) {
        const SimHashSignature sc = sig({c});
        EXPECT_EQ(sig({a, b, c}), (sa & sb) | (sa & sc) | (sb & sc)) << a << "," << b << "," << c;
      }
    }
  }
}

TEST(SimHash, EmptyFeatureIsTheMessageOfOneByte) {
  // "" hashes the message FF and "\xff" the message FF FF: different signatures, and neither
  // is the empty list's 0 (a hash of all ones has odds 2^-64).
  EXPECT_NE(sig({""}), 0u);
  EXPECT_NE(sig({""}), sig({"\xff"}));
  EXPECT_EQ(sig({"", ""}), sig({""}));
}

TEST(SimHash, OrderAndUniformRepetitionDoNotMatter) {
  const std::vector<std::string> base{"the", "build", "failed", "on", "linux"};
  std::vector<std::string> shuffled = base;
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    EXPECT_EQ(simhash64(shuffled), simhash64(base));
  }
  std::vector<std::string> tripled;
  for (int k = 0; k < 3; ++k)
    tripled.insert(tripled.end(), base.begin(), base.end());
  EXPECT_EQ(simhash64(tripled), simhash64(base));
}

TEST(SimHash, RepeatingOneFeatureWeightsIt) {
  std::vector<std::string> features{"alpha", "beta", "gamma"};
  for (int k = 0; k < 5; ++k)
    features.push_back("alpha");
  // "alpha" now outweighs the other two in every counter.
  EXPECT_EQ(simhash64(features), sig({"alpha"}));
}

// Long lists (past any internal batching of the counts) weigh every copy.
TEST(SimHash, LongListsCountEveryCopy) {
  const std::vector<int> copies{400, 300, 300};
  const std::vector<std::string> words{"alpha", "beta", "gamma"};
  std::vector<std::string> features;
  for (std::size_t w = 0; w < words.size(); ++w)
    for (int k = 0; k < copies[w]; ++k)
      features.push_back(words[w]);
  SimHashSignature expected = 0;
  for (int i = 0; i < 64; ++i) {
    long counter = 0;
    for (std::size_t w = 0; w < words.size(); ++w)
      counter += ((sig({words[w]}) >> i) & 1) ? copies[w] : -copies[w];
    if (counter > 0) expected |= std::uint64_t{1} << i;
  }
  EXPECT_EQ(simhash64(features), expected);
  std::vector<std::string> pairs;
  for (int k = 0; k < 700; ++k) {
    pairs.push_back("alpha");
    pairs.push_back("beta");
  }
  EXPECT_EQ(simhash64(pairs), sig({"alpha", "beta"}));
}

TEST(SimHash, SimilarListsAreCloserThanUnrelatedOnes) {
  std::vector<std::string> a;
  std::vector<std::string> b;
  std::vector<std::string> c;
  for (int i = 0; i < 40; ++i) {
    a.push_back("word" + std::to_string(i));
    b.push_back("word" + std::to_string(i));
    c.push_back("other" + std::to_string(i));
  }
  b.back() = "changed";
  EXPECT_LT(simhash_distance(simhash64(a), simhash64(b)), 16u);
  EXPECT_GT(simhash_distance(simhash64(a), simhash64(c)), 16u);
}

TEST(SimHash, OfWordsIsTheSignatureOfLowerWords) {
  const std::vector<std::string> texts = {
      "The Build FAILED on linux-x64 (exit 2)", "ΟΔΥΣΣΕΥΣ and Σίσυφος",
      "İstanbul STRASSE straße ǅemal",          "can't e.g. 3.14 foo_bar",
      std::string(100, 'A') + " tail",          "mixé " + std::string(70, 'b'),
  };
  for (const std::string& text : texts) {
    const auto words = lower_words(text);
    ASSERT_FALSE(words.empty()) << text;
    EXPECT_EQ(simhash_of_words(text), simhash64(words)) << text;
  }
  for (const char* wordless : {"", "   ", "--- !!", "\t"})
    EXPECT_EQ(simhash_of_words(wordless), std::nullopt) << wordless;
}

// The signature by the plain definition: each lower-cased word's SipHash-2-4 over its bytes and
// 0xFF through the one-piece entry point, then 64 signed counters.
std::optional<SimHashSignature> reference_signature(const std::vector<std::string>& features) {
  if (features.empty()) return std::nullopt;
  std::array<std::int64_t, 64> counters{};
  for (const std::string& feature : features) {
    const std::uint64_t h = siphash(feature + "\xff", kSimHashFeatureKey, 2, 4);
    for (std::size_t i = 0; i < 64; ++i)
      counters[i] += ((h >> i) & 1) ? -1 : 1;
  }
  SimHashSignature signature = 0;
  for (std::size_t i = 0; i < 64; ++i)
    if (counters[i] > 0) signature |= std::uint64_t{1} << i;
  return signature;
}

// simhash_of_words, simhash64 over lower_words and the plain definition must agree.
void expect_all_agree(const std::string& text) {
  const std::vector<std::string> words = lower_words(text);
  const std::optional<SimHashSignature> expected = reference_signature(words);
  ASSERT_EQ(simhash_of_words(text), expected) << '"' << text << '"';
  ASSERT_EQ(simhash64(words), expected.value_or(0)) << '"' << text << '"';
}

std::string repeated_words(std::size_t count, std::size_t stride) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += "Word" + std::to_string(i % stride) + (i % 7 == 6 ? ".\n" : " ");
  return text;
}

TEST(SimHash, OfWordsMatchesThePlainDefinitionOnEdgeCases) {
  std::vector<std::string> texts = {
      "",
      " ",
      "\n\n",
      "--- !!",
      "___ __",
      // Words of 1 to 17 bytes and more: around the 8-byte blocks and the one-block messages.
      "a",
      "abcdef",
      "abcdefg",
      "abcdefgh",
      "abcdefghi",
      "abcdefghijklmno",
      "abcdefghijklmnop",
      "abcdefghijklmnopq",
      std::string(64, 'x'),
      std::string(65, 'y'),
      std::string(300, 'Q'),
      "a bc def ghij klmno pqrstu vwxyzab cdefghij klmnopqrs",
      // Upper case at every position of a block, and the letters around it.
      "ABCDEFG HIJKLMNOP QRSTUVWXYZ @[`{ AZaz",
      "MiXeD CaSe WoRdS",
      "Z",
      "A@Z[a`z{",
      // Joiners: digits with '.' ',' ';', letters with ':' '.' '\'', and where they break.
      "3.14 1,000,000 2;3 v1.2.3 e.g. can't it's a:b 12.a a.12 a..b 1,,2 x' 'y",
      "_ __init__ foo_bar _x 1_2 a_.b",
      "tab\tsep\rcr\r\nline\nfeed",
      // Non-ASCII words and mixed lines.
      "ΟΔΥΣΣΕΥΣ Σίσυφος",
      "İstanbul STRASSE straße ǅemal",
      "naïve café Ünïcödé",
      "mixé ASCII words ÀÉÎ and 日本語 text",
      "emoji 👍 here",
      "ASCII line\nΜΙΚΤΗ γραμμή\nback TO ascii",
      std::string("nul\0byte", 9),
      "\xff\xfe bad",
  };
  // Long lists: below, at and past the counts' batching and overflow points.
  for (std::size_t count : {31u, 32u, 33u, 254u, 255u, 256u, 510u, 600u, 2000u})
    texts.push_back(repeated_words(count, 37));
  texts.push_back(repeated_words(1000, 1));
  for (const std::string& text : texts)
    expect_all_agree(text);
}

TEST(SimHash, OfWordsMatchesThePlainDefinitionOnRandomLines) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "q",
                                           "M",
                                           "7",
                                           "0",
                                           "_",
                                           ".",
                                           ",",
                                           ";",
                                           ":",
                                           "'",
                                           " ",
                                           " ",
                                           " ",
                                           "\n",
                                           "\t",
                                           "-",
                                           "xyzzy",
                                           "HELLO",
                                           "\xC3\xA9",
                                           "\xC3\x89",
                                           "\xCE\xA3",
                                           "\xE6\x97\xA5",
                                           "\xF0\x9F\x91\x8D"};
  std::mt19937_64 rng(4202);
  for (int round = 0; round < 4000; ++round) {
    const bool ascii_only = round % 2 == 0;
    const std::size_t limit = ascii_only ? 19 : pieces.size();
    std::string text;
    const std::size_t count = rng() % 60;
    for (std::size_t i = 0; i < count; ++i)
      text += pieces[rng() % limit];
    expect_all_agree(text);
  }
}

// Short words' hashes are remembered per thread in a table of fixed size; far more distinct
// words than it holds force slots to be shared and refilled. Every answer must stay exact, in
// any order, and on several threads at once.
TEST(SimHash, OfWordsStaysExactWhenRememberedHashesAreReplaced) {
  std::vector<std::string> words;
  for (int i = 0; i < 30000; ++i) {
    std::string w = std::to_string(i * 7919 % 1000003);
    w.insert(w.begin(), static_cast<char>('A' + i % 26));
    words.push_back(w.substr(0, 1 + i % 7));
    // Words that share their first bytes and differ only at the end.
    words.push_back("Pref" + std::to_string(i % 3000));
  }
  std::vector<SimHashSignature> expected;
  for (const std::string& w : words)
    expected.push_back(~siphash(lower_words(w).at(0) + "\xff", kSimHashFeatureKey, 2, 4));
  const auto check = [&](std::uint64_t seed, int& failures) {
    std::mt19937_64 rng(seed);
    for (int k = 0; k < 60000; ++k) {
      const std::size_t i = rng() % words.size();
      if (simhash_of_words(words[i]) != expected[i]) ++failures;
    }
  };
  int failures = 0;
  check(1, failures);
  EXPECT_EQ(failures, 0);
  std::array<int, 4> thread_failures{};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < thread_failures.size(); ++t)
    threads.emplace_back([&, t] { check(100 + t, thread_failures[t]); });
  for (std::thread& thread : threads)
    thread.join();
  for (int f : thread_failures)
    EXPECT_EQ(f, 0);
}

TEST(SimHash, Distance) {
  EXPECT_EQ(simhash_distance(0, 0), 0u);
  EXPECT_EQ(simhash_distance(0, ~0ULL), 64u);
  EXPECT_EQ(simhash_distance(0b1011, 0b0001), 2u);
}

std::optional<std::size_t> first_within_by_scan(const std::vector<SimHashSignature>& list,
                                                SimHashSignature s, std::uint32_t d) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (simhash_distance(list[i], s) <= d) return i;
  }
  return std::nullopt;
}

SimHashSignature flip_bits(SimHashSignature s, int count, std::mt19937_64& rng) {
  for (int k = 0; k < count; ++k)
    s ^= std::uint64_t{1} << (rng() % 64);
  return s;
}

// The block index must give what a scan of every signature gives: the earliest within the
// distance. Queries are near copies of earlier signatures at every distance around the limit.
TEST(SimHashIndex, AgreesWithAScanOfEverySignature) {
  for (std::uint32_t d : {0u, 1u, 2u, 3u, 4u, 6u, 64u}) {
    std::mt19937_64 rng(1000 + d);
    SimHashIndex index(d);
    std::vector<SimHashSignature> list;
    for (int step = 0; step < 3000; ++step) {
      SimHashSignature query = rng();
      if (!list.empty() && rng() % 3 != 0)
        query = flip_bits(list[rng() % list.size()], static_cast<int>(rng() % 7), rng);
      const auto expected = first_within_by_scan(list, query, d);
      ASSERT_EQ(index.find_first_within(query), expected) << "distance " << d << " step " << step;
      if (!expected || rng() % 2 == 0) {
        index.add(query);
        list.push_back(query);
      }
      ASSERT_EQ(index.size(), list.size());
    }
  }
}

// Signatures of one template: a fixed base with only some bits free, so block lists grow long
// and get split. Lookups must still match a scan.
TEST(SimHashIndex, ClusteredSignaturesAgreeWithAScan) {
  for (const std::uint64_t free_bits :
       {0x00000000FFFFF000ULL, 0x0F0F0F0F0F0F0F0FULL, 0xF00000000000000FULL | (0xFFULL << 30)}) {
    std::mt19937_64 rng(free_bits);
    const SimHashSignature base = rng();
    for (std::uint32_t d : {0u, 1u, 3u}) {
      SimHashIndex index(d);
      std::vector<SimHashSignature> list;
      for (int step = 0; step < 6000; ++step) {
        SimHashSignature query = base ^ (rng() & free_bits);
        if (!list.empty() && rng() % 4 == 0)
          query = flip_bits(list[rng() % list.size()], static_cast<int>(rng() % 5), rng);
        const auto expected = first_within_by_scan(list, query, d);
        ASSERT_EQ(index.find_first_within(query), expected)
            << "free " << free_bits << " distance " << d << " step " << step;
        if (!expected || rng() % 8 == 0) {
          index.add(query);
          list.push_back(query);
        }
      }
    }
  }
}

// Bits of one template's signatures are fixed, evenly split or mostly one way, and which bits are
// which shifts as the list grows, so the index is rebuilt on a changing bit permutation several
// times (past 16,896 signatures). Lookups must still match a scan.
TEST(SimHashIndex, SkewedBitsAgreeWithAScan) {
  std::mt19937_64 rng(64);
  std::array<std::uint32_t, 64> odds{};  // chance in 100 that the bit is set
  for (std::uint32_t& o : odds)
    o = std::array<std::uint32_t, 5>{0, 12, 50, 88, 100}[rng() % 5];
  SimHashIndex index(3);
  std::vector<SimHashSignature> list;
  for (int step = 0; step < 23000; ++step) {
    if (step == 5000) {
      for (std::size_t i = 0; i < 16; ++i)
        odds[rng() % 64] = 50;  // fixed bits start to vary
    }
    SimHashSignature query = 0;
    for (std::size_t i = 0; i < 64; ++i)
      query |= static_cast<std::uint64_t>(rng() % 100 < odds[i]) << i;
    if (!list.empty() && rng() % 4 == 0)
      query = flip_bits(list[rng() % list.size()], static_cast<int>(rng() % 6), rng);
    const auto expected = first_within_by_scan(list, query, 3);
    ASSERT_EQ(index.find_first_within(query), expected) << "step " << step;
    if (!expected || rng() % 8 == 0) {
      index.add(query);
      list.push_back(query);
    }
  }
  EXPECT_GT(list.size(), 16896u);
}

TEST(SimHashIndex, PicksTheEarliestNotTheClosest) {
  SimHashIndex index(3);
  // Fill past the scan limit with signatures at least 50 bits from every query below.
  for (std::uint64_t i = 0; i < 100; ++i)
    index.add(~0ULL ^ (i << 8));
  index.add(0b111);                                  // position 100
  index.add(0b1);                                    // position 101
  EXPECT_EQ(index.find_first_within(0), 100u);       // 3 bits from 100, 1 bit from 101
  EXPECT_EQ(index.find_first_within(0b1), 100u);     // 2 bits from 100, exact copy of 101
  EXPECT_EQ(index.find_first_within(0b1000), 101u);  // 4 bits from 100, 2 bits from 101
  EXPECT_EQ(index.find_first_within(0xF0F0), std::nullopt);
  EXPECT_EQ(index.find_first_within(~0ULL), 0u);
}

}  // namespace
}  // namespace quobrel
