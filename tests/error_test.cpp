/*
 * Checks Error's context chain and Result's holding of a value or an error.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace quobrel {
namespace {

TEST(Error, ChainJoinsOutermostFirst) {
  // Each context() wraps the error so far: message() is the outermost text and detail() joins the
  // chain with ": " from outside in.
  Error e = Error("unexpected end").context("invalid JSON").context("stage failed");
  EXPECT_EQ(e.message(), "stage failed");
  EXPECT_EQ(e.detail(), "stage failed: invalid JSON: unexpected end");
  EXPECT_EQ(e.chain().size(), 3u);
}

TEST(Error, SingleMessageHasNoSeparator) {
  EXPECT_EQ(Error("boom").detail(), "boom");
  EXPECT_EQ(Error("").detail(), "");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error("no");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "no");
  Status s = ok_status();
  EXPECT_TRUE(s.ok());
}

}  // namespace
}  // namespace quobrel
