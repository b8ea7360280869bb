#include "config/toml_text.h"

#include <string>

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/support.h"

namespace quobrel {
namespace {

using testing_support::TempDir;

// On failure the error is recorded and an empty string returned, so the remaining cases still run.
std::string rewritten(std::string_view doc) {
  Result<std::string> r = toml_text_for_parser(doc);
  EXPECT_TRUE(r.ok()) << doc << ": " << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : std::string();
}

TEST(TomlText, EscapesNonAsciiInBasicStringsOnly) {
  struct Case {
    std::string_view doc;
    std::string_view text;
  };
  const Case cases[] = {
      {"a = 1 # caf\xC3\xA9\n", "a = 1 # caf\xC3\xA9\n"},
      {"a = \"caf\xC3\xA9\"\n", "a = \"caf\\u00E9\"\n"},
      {"a = 'caf\xC3\xA9'\n", "a = 'caf\xC3\xA9'\n"},
      {"a = '''\n\xC3\xA9'''\n", "a = '''\n\xC3\xA9'''\n"},
      {"\"\xE2\x82\xAC\" = \"\xF0\x9F\x98\x80\"\n", "\"\\u20AC\" = \"\\U0001F600\"\n"},
      {"a = \"\"\"x \\\n   \xC3\xA9\"\"\"\n", "a = \"\"\"x \\\n   \\u00E9\"\"\"\n"},
      // Escapes stay escapes; quotes inside strings do not end them.
      {"a = \"\\\"\xC3\xA9\\\\\" # \"\n", "a = \"\\\"\\u00E9\\\\\" # \"\n"},
      {"a = \"\"\"\"\"\xC3\xA9\"\"\"\"\"\n", "a = \"\"\"\"\"\\u00E9\"\"\"\"\"\n"},
      {"a = '''x''''\nb = \"\xC3\xA9\"\n", "a = '''x''''\nb = \"\\u00E9\"\n"},
      {"a = '\\'\nb = \"\xC3\xA9\"\n", "a = '\\'\nb = \"\\u00E9\"\n"},
      {"\xEF\xBB\xBF"
       "a = 1\n",
       "\xEF\xBB\xBF"
       "a = 1\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rewritten(c.doc), c.text) << c.doc;
}

// toml++ itself is the oracle: the rewritten text parses to the same table.
TEST(TomlText, ParsesToTheSameValues) {
  const std::string_view docs[] = {
      "a = \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85\"\n",
      "\"k\xC3\xA9y\" = 1\n[\"t\xC3\xA9\".'l\xC3\xA9']\nx = \"\xE3\x80\x81\"\n",
      "a = { \"\xC3\xA9\" = [\"\xC3\xA9\", '\xC3\xA9'] } # \xC3\xA9\n",
      "a = \"\"\"\n\xC3\xA9\n  \xC3\xA9\"\"\"\n",
  };
  for (std::string_view doc : docs) {
    const toml::table original = toml::parse(doc);
    const toml::table prepared = toml::parse(rewritten(doc));
    EXPECT_EQ(original, prepared) << doc;
  }
}

TEST(TomlText, TextNoDocumentHoldsFails) {
  struct Case {
    std::string_view doc;
    std::string_view message;
  };
  const Case cases[] = {
      {"\xC3\xA9 = 1\n",
       "TOML parse error at line 1, column 1: non-ASCII character outside a string or comment"},
      {"a = 1\nb = 1\xEF\xBB\xAD\n",
       "TOML parse error at line 2, column 6: non-ASCII character outside a string or comment"},
      {"a = \"\"\"x\n\\\xC3\xA9\"\"\"\n",
       "TOML parse error at line 2, column 2: backslash before a non-ASCII character"},
      {"a = 1\n\xEF\xBB\xBF",
       "TOML parse error at line 2, column 1: non-ASCII character outside "
       "a string or comment"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = toml_text_for_parser(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// A valid document whose line-ending backslash is followed by a non-ASCII character made the
// parser's white-space test run into undefined behaviour; an invalid one with a non-ASCII
// character where white space may stand did so too.
TEST(TomlText, ConfigurationFilesWithNonAsciiTextLoad) {
  TempDir dir;
  // The line-ending backslash drops the newline and the leading spaces, so the value reads as "dr
  // " followed by the non-ASCII text.
  const std::string good = dir.write(
      "good.toml", "output_level = \"\"\"dr \\\n    \xC3\xA9\"\"\"\ntheme = 'caf\xC3\xA9'\n");
  Result<std::optional<toml::table>> loaded = load_config_file(good);
  ASSERT_TRUE(loaded.ok()) << loaded.error().detail();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((**loaded)["output_level"].value<std::string>(), "dr \xC3\xA9");
  EXPECT_EQ((**loaded)["theme"].value<std::string>(), "caf\xC3\xA9");

  for (std::string_view text :
       {std::string_view("\xEF\xBB\xAD[[a]]\n"), std::string_view("a = 1\xC3\xA9\n"),
        std::string_view("a = \"\"\"\\\xC3\xA9\"\"\"\n")}) {
    const std::string bad = dir.write("bad.toml", text);
    Result<std::optional<toml::table>> r = load_config_file(bad);
    ASSERT_FALSE(r.ok()) << text;
    // message() holds only the text and the file path; the line and column stay out of it.
    EXPECT_EQ(r.error().message(), "failed to parse " + bad);
  }
}

}  // namespace
}  // namespace quobrel
