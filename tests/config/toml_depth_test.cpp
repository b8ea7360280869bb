/*
 * Checks toml_depth_within, which judges nesting from the raw TOML text, against the depth toml++
 * builds when it parses the same text. tree_depth walks the parsed table, and each sample must be
 * accepted with a limit one above that depth and refused with one below it. The second test uses
 * the one-argument form with dotted keys, table and array-of-tables headers, nested arrays and
 * inline tables. It also shows that dots inside strings, quoted keys and comments add no depth.
 */
#include "config/toml_depth.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "config/support.h"

namespace quobrel {
namespace {

// The deepest level of any value below the root table (a top-level value is at level 1).
std::size_t tree_depth(const toml::node& node, std::size_t level) {
  // The root is passed level 0, so its direct entries are level 1 and each table or array adds
  // one; for "a.b = 1" the root gives 0, table a gives 1 and value b gives 2.
  std::size_t deepest = level;
  if (const toml::table* t = node.as_table()) {
    for (const auto& entry : *t)
      deepest = std::max(deepest, tree_depth(entry.second, level + 1));
  } else if (const toml::array* a = node.as_array()) {
    for (const toml::node& item : *a)
      deepest = std::max(deepest, tree_depth(item, level + 1));
  }
  return deepest;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(TomlDepth, AgreesWithTheParsedTree) {
  const std::string docs[] = {
      "",
      "a = 1.5\nb = 1979-05-27T07:32:00.25Z\nc = 'x.y.z'\n",
      "# a.b.c.d.e\n\"a.b.c\" = \"[{.}]\"\n'x.y' = '''\n.[.{.\n'''\n",
      "s = \"\"\"q.\"r\".\"\"\"\"\nt = 1\n",
      "[a.b.c]\nd.e = 1\n[x]\ny = 2\n",
      "[[a.b]]\nc = [1, [2, [3.5, {d.e = 'f'}]]]\n[[a.b]]\nc = 0\n",
      "k = { a = { b.c = 1 }, d = [ { e = 2 } ] }\n",
      "arr = [\n  1.0, # x.y.z\n  [2.0,\n   3.0],\n]\n",
      "a.\"b.c\".d = \"e.\\\"f.g\"\n",
      repeat("a.", 40) + "b = 1\n",
      "[" + repeat("t.", 30) + "u]\n" + repeat("k.", 30) + "v = [[{x.y = 1}]]\n",
  };
  for (const std::string& doc : docs) {
    const toml::table table = testing_support::parse_toml(doc);
    const std::size_t depth = tree_depth(table, 0);
    EXPECT_TRUE(toml_depth_within(doc, depth + 1)) << doc;
    // Skipped for depths 0 and 1, where depth - 1 would be zero or wrap around as an unsigned
    // value.
    if (depth > 1) EXPECT_FALSE(toml_depth_within(doc, depth - 1)) << depth << "\n" << doc;
  }
}

TEST(TomlDepth, RefusesDeepKeysHeadersAndValues) {
  // TOML_MAX_DEPTH - 1 repeats plus b give a key of exactly TOML_MAX_DEPTH parts, the deepest
  // accepted; one more repeat is refused.
  EXPECT_TRUE(toml_depth_within(repeat("a.", TOML_MAX_DEPTH - 1) + "b = 1\n"));
  EXPECT_FALSE(toml_depth_within(repeat("a.", TOML_MAX_DEPTH) + "b = 1\n"));
  EXPECT_FALSE(toml_depth_within(repeat("a.", 500000) + "b = 1\n"));
  EXPECT_FALSE(toml_depth_within("[" + repeat("a.", 500000) + "b]\n"));
  EXPECT_FALSE(toml_depth_within("[[" + repeat("a.", 300) + "b]]\n"));
  EXPECT_FALSE(toml_depth_within("[" + repeat("a.", 200) + "b]\n" + repeat("c.", 100) + "d = 1"));
  EXPECT_FALSE(toml_depth_within("v = " + repeat("[", 300) + repeat("]", 300)));
  EXPECT_FALSE(toml_depth_within("v = " + repeat("{a.b.c = ", 100) + "1" + repeat("}", 100)));
  // Dots in strings, quoted keys and comments do not count.
  EXPECT_TRUE(toml_depth_within("\"" + repeat("a.", 500000) + "\" = '" + repeat(".", 1000) +
                                "' # " + repeat("x.", 1000) + "\n"));
}

}  // namespace
}  // namespace quobrel
