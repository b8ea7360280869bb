/*
 * Tests keyed SipHash helpers: a one-piece and a two-piece siphash with chosen compression and
 * finalization rounds, checked against 64-entry tables, and a SipHashState that callers feed whole
 * little-endian blocks and then a final block carrying the length. On top of these, seeded_hash
 * and the SeededHash and SeededU64Hash functors compute SipHash-1-3 under a process-wide key.
 * Tests can swap that key with replace_process_hash_key_for_testing, and KeyGuard puts the old one
 * back. The last test shows that keys piling into one std::hash bucket spread out under the keyed
 * hash.
 */
#include "text/seeded_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quobrel {
namespace {

// SipHash under the key 00 01 .. 0f of messages 00, 00 01, .., 00 .. 3e (the i-th message is the
// first i bytes 00 01 02 ..). The SipHash-2-4 column is the published reference table; both
// columns agree with OpenSSL's SIPHASH MAC (c-rounds / d-rounds).
constexpr std::uint64_t kSip24[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};
constexpr std::uint64_t kSip13[64] = {
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
    0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
    0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
    0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL, 0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL,
    0xc0dc2f46a6cce040ULL, 0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL, 0xa91dc74e4ade3b35ULL,
    0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL, 0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL,
    0x81157b6c16a7b60dULL, 0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL, 0x626b57547b108392ULL,
    0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL, 0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL,
    0xc2ca1cedfaf8876bULL, 0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL, 0x1cf313559d292f9aULL,
    0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL, 0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL,
    0xb4bcc0db243c6d75ULL, 0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL, 0x9d199062b7bbb3a8ULL,
};

// Each word loads eight key bytes little-endian, so k0 holds bytes 00 to 07 with 00 in its lowest
// byte.
constexpr SipKey kVectorKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

// message(n) is the n-th table input, the bytes 0, 1, .., n-1; message(0) is empty.
std::string message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i)
    m.push_back(static_cast<char>(i));
  return m;
}

// Restores the process key when a test has replaced it.
class KeyGuard {
 public:
  // Saves the key on construction and restores it in the destructor, so a test that returns early
  // on a failed ASSERT still leaves the original key for later tests.
  KeyGuard() : saved_(process_hash_key()) {}
  ~KeyGuard() { replace_process_hash_key_for_testing(saved_); }

 private:
  SipKey saved_;
};

TEST(SipHash, ReferenceVectors) {
  // Each length 0 to 63 is checked for both round counts, covering every final-block fill from
  // zero to seven bytes.
  for (std::size_t n = 0; n < 64; ++n) {
    const std::string m = message(n);
    EXPECT_EQ(siphash(m, kVectorKey, 2, 4), kSip24[n]) << "length " << n;
    EXPECT_EQ(siphash(m, kVectorKey, 1, 3), kSip13[n]) << "length " << n;
  }
}

// The two-piece form hashes the concatenation: every split of every reference message agrees.
TEST(SipHash, TwoPiecesHashTheirConcatenation) {
  for (std::size_t n = 0; n < 64; ++n) {
    const std::string m = message(n);
    // cut runs from 0 to n inclusive, so an empty first or second piece and splits inside an
    // 8-byte block are all covered.
    for (std::size_t cut = 0; cut <= n; ++cut) {
      const std::string_view whole(m);
      EXPECT_EQ(siphash(whole.substr(0, cut), whole.substr(cut), kVectorKey, 2, 4), kSip24[n])
          << "length " << n << " cut " << cut;
      EXPECT_EQ(siphash(whole.substr(0, cut), whole.substr(cut), kVectorKey, 1, 3), kSip13[n])
          << "length " << n << " cut " << cut;
    }
  }
}

// SipHash-c-d through the state, the blocks built byte by byte here: the caller-built form must
// give the one-piece hash, on the reference vectors and on random keys and messages of every
// length 0 to 40.
std::uint64_t hash_by_state(std::string_view m, const SipKey& key, int c, int d) {
  SipHashState state(key);
  std::uint64_t block = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    // Byte i lands at bit 8 * (i % 8): byte 9 of a message goes into bits 8 to 15 of the second
    // block.
    block |= static_cast<std::uint64_t>(static_cast<unsigned char>(m[i])) << (8 * (i % 8));
    // Only a full block is absorbed, with c compression rounds.
    if (i % 8 == 7) {
      state.absorb(block, c);
      block = 0;
    }
  }
  // The final block holds the 0 to 7 leftover bytes in its low end and the length in the top byte,
  // whose shift keeps only the length's low 8 bits; a 10-byte message ends with bytes 8 and 9 plus
  // 10 << 56.
  return state.finish(block | (static_cast<std::uint64_t>(m.size()) << 56), c, d);
}

TEST(SipHashState, MatchesTheOnePieceHash) {
  for (std::size_t n = 0; n < 64; ++n) {
    EXPECT_EQ(hash_by_state(message(n), kVectorKey, 2, 4), kSip24[n]) << "length " << n;
    EXPECT_EQ(hash_by_state(message(n), kVectorKey, 1, 3), kSip13[n]) << "length " << n;
  }
  // Fixed seed; random keys and bytes cover inputs that the single table key cannot.
  std::mt19937_64 rng(24);
  for (int round = 0; round < 50; ++round) {
    const SipKey key{rng(), rng()};
    for (std::size_t n = 0; n <= 40; ++n) {
      std::string m;
      for (std::size_t i = 0; i < n; ++i)
        m.push_back(static_cast<char>(rng()));
      EXPECT_EQ(hash_by_state(m, key, 2, 4), siphash(m, key, 2, 4)) << "length " << n;
      EXPECT_EQ(hash_by_state(m, key, 1, 3), siphash(m, key, 1, 3)) << "length " << n;
    }
  }
  // A keyed state is a constant that can be copied per message.
  constexpr SipHashState keyed(kVectorKey);
  SipHashState copy = keyed;
  EXPECT_EQ(copy.finish(0, 2, 4), kSip24[0]);
}

TEST(SipHash, LittleEndianLoadsReadExactlyTheirBytes) {
  const std::string bytes = "\x01\x82\x03\xf4\x05\x96\x07\xa8\x09";
  // Offset 1 makes the reads unaligned, and bytes 0x82, 0xf4, 0x96 and 0xa8 have the top bit set,
  // so any sign extension would show.
  for (std::size_t offset = 0; offset < 2; ++offset) {
    for (std::size_t n = 0; n <= 8; ++n) {
      std::uint64_t expected = 0;
      for (std::size_t i = 0; i < n; ++i)
        expected |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i]))
                    << (8 * i);
      // load_le_bytes reads exactly n bytes, 0 to 8, with the missing high bytes zero; load_le64
      // is the full 8-byte case.
      EXPECT_EQ(load_le_bytes(bytes.data() + offset, n), expected) << offset << " " << n;
      if (n == 8) EXPECT_EQ(load_le64(bytes.data() + offset), expected);
    }
  }
}

// SeededU64Hash hashes the eight little-endian bytes of its argument, so with the table key
// installed it gives the table entry for eight bytes.
TEST(SeededU64Hash, IsSipHash13OfTheLittleEndianBytes) {
  KeyGuard guard;
  replace_process_hash_key_for_testing(kVectorKey);
  // The first eight bytes of the reference messages are 00 01 .. 07.
  EXPECT_EQ(SeededU64Hash{}(0x0706050403020100ULL), static_cast<std::size_t>(kSip13[8]));
  EXPECT_NE(SeededU64Hash{}(1), SeededU64Hash{}(2));
}

TEST(SeededHash, IsSipHash13UnderTheProcessKey) {
  KeyGuard guard;
  replace_process_hash_key_for_testing(kVectorKey);
  // With the table key installed, seeded_hash and the SeededHash functor both reproduce every
  // SipHash-1-3 table entry.
  for (std::size_t n = 0; n < 64; ++n) {
    const std::string m = message(n);
    EXPECT_EQ(seeded_hash(m), kSip13[n]) << "length " << n;
    EXPECT_EQ(SeededHash{}(m), static_cast<std::size_t>(kSip13[n])) << "length " << n;
  }
}

TEST(SeededHash, ProcessKeyIsDrawnOnceAndKeysTheHash) {
  const SipKey& key = process_hash_key();
  // process_hash_key returns the same object on each call, so the key is drawn once per process.
  EXPECT_EQ(&key, &process_hash_key());
  EXPECT_TRUE(key.k0 != 0 || key.k1 != 0);
  EXPECT_EQ(seeded_hash("quobrel"), siphash("quobrel", key, 1, 3));

  // The guard comes after the first reads, so it saves the key in use and restores it when the
  // test ends.
  KeyGuard guard;
  const std::uint64_t before = seeded_hash("quobrel");
  // Flipping one bit of k0 must change the hash, which shows the key feeds it.
  replace_process_hash_key_for_testing(SipKey{key.k0 ^ 1, key.k1});
  EXPECT_NE(seeded_hash("quobrel"), before);
}

TEST(SeededHash, StringAndViewHashAlikeAndLookUpWithoutCopy) {
  const std::string word = "anchor";
  EXPECT_EQ(SeededHash{}(word), SeededHash{}(std::string_view(word)));

  // Looking up a std::string set with std::string_view goes through heterogeneous lookup, enabled
  // by std::equal_to<> together with the hash; the empty string checks an empty view.
  std::unordered_set<std::string, SeededHash, std::equal_to<>> set{"alpha", "beta", ""};
  EXPECT_TRUE(set.contains(std::string_view("beta")));
  EXPECT_TRUE(set.contains(std::string_view()));
  EXPECT_FALSE(set.contains(std::string_view("gamma")));

  // The map's string_view keys point at string literals, which live for the whole program.
  std::unordered_map<std::string_view, int, SeededHash> counts;
  for (std::string_view w : {"a", "b", "a", "c", "a"})
    ++counts[w];
  EXPECT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts["a"], 3);
}

TEST(SeededHash, EmbeddedZerosAndLengthMatter) {
  using namespace std::string_literals;
  // "" and "\0" differ only in length, and so do "\0" and "\0\0"; length enters the final block,
  // so each pair hashes differently.
  EXPECT_NE(seeded_hash(""s), seeded_hash("\0"s));
  EXPECT_NE(seeded_hash("\0"s), seeded_hash("\0\0"s));
  EXPECT_NE(seeded_hash("ab"), seeded_hash("ba"));
}

// Keys chosen offline so that the fixed hash puts them all in one bucket spread out under the
// keyed hash: a chain of 16 among 1000 keys in as many buckets has odds far below 1e-9.
TEST(SeededHash, KeysCraftedAgainstTheFixedHashSpreadOut) {
  constexpr std::size_t kKeys = 1000;
  std::unordered_set<std::string_view> fixed;
  // reserve(1000) fixes the bucket count before any insert, so the keys are chosen for that count.
  fixed.reserve(kKeys);
  const std::size_t buckets = fixed.bucket_count();
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; keys.size() < kKeys; ++i) {
    std::string k = "k" + std::to_string(i);
    // Keeps only keys that std::hash sends to bucket 0, trying k0, k1, ... until 1000 are found.
    if (std::hash<std::string_view>{}(k) % buckets == 0) keys.push_back(std::move(k));
  }
  std::unordered_set<std::string_view, SeededHash> keyed;
  keyed.reserve(kKeys);
  for (const std::string& k : keys) {
    fixed.insert(k);
    keyed.insert(k);
  }
  // No rehash may happen, or the keys chosen for the old count would stop colliding.
  ASSERT_EQ(fixed.bucket_count(), buckets);
  EXPECT_EQ(fixed.bucket_size(0), kKeys);
  std::size_t longest = 0;
  for (std::size_t b = 0; b < keyed.bucket_count(); ++b)
    longest = std::max(longest, keyed.bucket_size(b));
  // Under SeededHash, with the same reserve, no bucket may hold 16 keys.
  EXPECT_LT(longest, 16u);
}

}  // namespace
}  // namespace quobrel
