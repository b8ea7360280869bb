// Token counts and token sequences of every encoding against the npm tiktoken package, on a
// generated set of texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tokens/encoding.h"

namespace quobrel::tokens {
namespace {

// Index k of this array is slot k of Case::tokens, and both tests compare tokens[k] with the
// encoding kOrder[k], so this order has to match the order in which the reference file lists the
// six token sequences for each text.
constexpr std::array<EncodingId, 6> kOrder = {EncodingId::O200kHarmony, EncodingId::O200kBase,
                                              EncodingId::Cl100kBase,   EncodingId::P50kBase,
                                              EncodingId::P50kEdit,     EncodingId::R50kBase};

// One reference text with the ids the npm package gave it under each encoding, one vector per
// entry of kOrder in the same order.
struct Case {
  std::string text;
  std::array<std::vector<std::uint32_t>, 6> tokens;
};

// Reads four bytes at pos, low byte first, and advances pos by four; bytes 01 02 00 00 give 0x0201
// = 513. Throws when fewer than four bytes remain, so a short file fails loudly and is never read
// past its end.
std::uint32_t read_u32(const std::string& b, std::size_t& pos) {
  if (pos + 4 > b.size()) throw std::runtime_error("truncated reference file");
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + i])) << (8 * i);
  pos += 4;
  return v;
}

// Runs the Node script, then parses what it wrote: a u32 case count, then per case a u32 byte
// length, the text bytes, and six (u32 count, count u32 ids) lists. If the file is missing, b is
// empty and the first read_u32 throws.
std::vector<Case> reference_cases() {
  // One file per process: ctest may run this suite's tests side by side.
  const std::string out = std::string(QUOBREL_BINARY_DIR) + "/tiktoken_reference." +
                          std::to_string(::getpid()) + ".bin";
  // Each argument is wrapped in double quotes so paths with spaces reach the script as one
  // argument each.
  const std::string cmd = std::string("\"") + QUOBREL_NODE + "\" \"" + QUOBREL_SOURCE_DIR +
                          "/tests/tokens/tiktoken_reference.js\" \"" + QUOBREL_NODE_MODULES +
                          "\" \"" + out + "\" 2400";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("reference script failed: " + cmd);
  std::ifstream in(out, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  const std::uint32_t n = read_u32(b, pos);
  std::vector<Case> cases;
  for (std::uint32_t i = 0; i < n; ++i) {
    Case c;
    const std::uint32_t len = read_u32(b, pos);
    if (pos + len > b.size()) throw std::runtime_error("truncated reference file");
    c.text = b.substr(pos, len);
    pos += len;
    for (auto& ids : c.tokens) {
      const std::uint32_t count = read_u32(b, pos);
      // A count larger than the whole file cannot be real, so it is rejected before the loop
      // starts pushing ids. Each id read below still checks bounds on its own.
      if (count > b.size()) throw std::runtime_error("bad reference file");
      for (std::uint32_t t = 0; t < count; ++t)
        ids.push_back(read_u32(b, pos));
    }
    cases.push_back(std::move(c));
  }
  // The file is removed only after a full parse, so a throw above leaves it on disk.
  std::remove(out.c_str());
  return cases;
}

// Keeps failure messages readable: at most the first 300 bytes, with printable ASCII as is and
// every other byte, backslash included, written as \xNN. For example, "a\nb" prints as a\x0ab, and
// "..." marks a cut.
std::string escaped(const std::string& s) {
  std::ostringstream o;
  for (unsigned char c : s.substr(0, 300)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      o << c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      o << buf;
    }
  }
  if (s.size() > 300) o << "...";
  return o.str();
}

class TiktokenDifferential : public ::testing::Test {
 protected:
  // The script runs once for the whole suite, and the heap vector carries its cases across both
  // tests until TearDownTestSuite.
  static void SetUpTestSuite() { cases_ = new std::vector<Case>(reference_cases()); }
  static void TearDownTestSuite() {
    delete cases_;
    cases_ = nullptr;
  }
  static std::vector<Case>* cases_;
};

std::vector<Case>* TiktokenDifferential::cases_ = nullptr;

TEST_F(TiktokenDifferential, CountsEqualTheNpmPackageForEveryEncoding) {
  // Stops early if the reference file parsed but held far fewer texts than a full run would
  // produce.
  ASSERT_GE(cases_->size(), 2000u);
  for (std::size_t k = 0; k < kOrder.size(); ++k) {
    const Encoding& enc = get_encoding(kOrder[k]);
    int failures = 0;
    for (const Case& c : *cases_) {
      const std::uint64_t got = enc.count(c.text);
      // Every mismatch is counted, but only the first five per encoding are printed; the EXPECT_EQ
      // after the loop still fails on the full total.
      if (got != c.tokens[k].size() && ++failures <= 5) {
        ADD_FAILURE() << enc.name() << ": got " << got << ", tiktoken " << c.tokens[k].size()
                      << " for \"" << escaped(c.text) << "\"";
      }
    }
    EXPECT_EQ(failures, 0) << enc.name();
  }
}

// The token sequences agree too, which checks the pre-tokeniser's pieces where a different split
// would happen to give the same count.
TEST_F(TiktokenDifferential, TokenSequencesEqualTheNpmPackageForEveryEncoding) {
  ASSERT_GE(cases_->size(), 2000u);
  for (std::size_t k = 0; k < kOrder.size(); ++k) {
    const Encoding& enc = get_encoding(kOrder[k]);
    int failures = 0;
    for (const Case& c : *cases_) {
      // The whole id vector must match, so the order of ids counts as well as their number.
      if (enc.encode(c.text) != c.tokens[k] && ++failures <= 5)
        ADD_FAILURE() << enc.name() << ": token sequence differs for \"" << escaped(c.text) << "\"";
    }
    EXPECT_EQ(failures, 0) << enc.name();
  }
}

}  // namespace
}  // namespace quobrel::tokens
