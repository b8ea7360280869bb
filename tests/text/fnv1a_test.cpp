/*
 * Checks fnv1a64 against fixed input and hash pairs, shows that passing an earlier hash as the
 * second argument continues it over the appended bytes, and that bytes are read as unsigned.
 */
#include "text/fnv1a.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quobrel {
namespace {

TEST(Fnv1a64, PublishedVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(Fnv1a64, ContinuingAHashHashesTheConcatenation) {
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
  EXPECT_EQ(fnv1a64("", fnv1a64("foobar")), fnv1a64("foobar"));
  // Also proves that the function can run at compile time.
  static_assert(fnv1a64("a") == 0xaf63dc4c8601ec8cULL);
}

TEST(Fnv1a64, HighBytesAreUnsigned) {
  // 0xFF must be taken as 255, not as a negative char.
  EXPECT_EQ(fnv1a64(std::string_view("\xff", 1)), (kFnv1a64OffsetBasis ^ 0xffULL) * kFnv1a64Prime);
}

}  // namespace
}  // namespace quobrel
