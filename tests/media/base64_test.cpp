#include "media/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quobrel::base64 {
namespace {

// RFC 4648 section 10 test vectors.
TEST(Base64, EncodesTheRfcVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode(plain), encoded) << plain;
    const auto decoded = decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<char>(i));
  for (std::size_t len = 0; len <= bytes.size(); ++len) {
    const std::string piece = bytes.substr(bytes.size() - len);
    const std::string text = encode(piece);
    EXPECT_EQ(text.size(), encoded_size(len));
    const auto back = decode(text);
    ASSERT_TRUE(back.has_value()) << len;
    EXPECT_EQ(*back, piece);
  }
  EXPECT_EQ(encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, RefusesEverythingNonCanonical) {
  const char* refused[] = {
      "Zm9v\nYmFy",    // line break inside
      "Zm9vYmFy\n",    // trailing line break (callers trim first)
      " Zm9v",         // leading space
      "Zm9 v",         // space inside
      "Zg",            // padding missing
      "Zg=",           // padding short
      "Zm8",           // padding missing
      "Zg===",         // padding too long
      "Zm9vYg==Zm8=",  // padding in the middle
      "Zh==",          // unused bits set (h = 33: low 4 bits not zero)
      "Zm9=",          // unused bits set (9 = 61: low 2 bits not zero)
      "Zm-_",          // URL-safe alphabet
      "Zm9v====",      // a whole quantum of padding
      "=Zm9",          // padding first
      "Z===",          // one character cannot carry a byte
      "Zm\x80v",       // non-ASCII
  };
  for (const char* text : refused) {
    EXPECT_FALSE(decode(text).has_value()) << "accepted: " << text;
  }
  EXPECT_FALSE(decode(std::string("Zm\0v", 4)).has_value());  // NUL inside
}

TEST(Base64, AlphabetTest) {
  EXPECT_TRUE(is_alphabet('A'));
  EXPECT_TRUE(is_alphabet('z'));
  EXPECT_TRUE(is_alphabet('0'));
  EXPECT_TRUE(is_alphabet('+'));
  EXPECT_TRUE(is_alphabet('/'));
  EXPECT_FALSE(is_alphabet('='));
  EXPECT_FALSE(is_alphabet('-'));
  EXPECT_FALSE(is_alphabet('\n'));
}

}  // namespace
}  // namespace quobrel::base64
