#include "stages/serialize_toon/tables.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/equal.h"
#include "json/parse.h"
#include "json/write.h"

namespace quobrel::toon {
namespace {

json::Value parse_ok(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

TEST(SortedKeys, ByteOrderWithPrefixesFirst) {
  const json::Value v = parse_ok(R"({"b":1,"ab":2,"a":3,"B":4,"_":5,"\u00e9":6})");
  const std::vector<std::string_view> want = {"B", "_", "a", "ab", "b", "\xc3\xa9"};
  EXPECT_EQ(sorted_keys(v.as_object()), want);
}

TEST(UniformTable, Cases) {
  struct Case {
    const char* json;
    std::uint64_t min_rows;
    bool uniform;
  };
  const Case cases[] = {
      {R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])", 2, true},
      {R"([{"a":1,"b":"x"},{"b":"y","a":2}])", 2, true},  // key sets compare sorted
      {R"([{"a":1}])", 2, false},
      {R"([{"a":1}])", 1, true},
      {R"([{"a":1}])", 0, true},  // 0 counts as 1
      {"[]", 0, false},
      {R"([{"a":1},{"a":2},{"a":3}])", 4, false},
      {R"([{"a":1},{"b":2}])", 2, false},
      {R"([{"a":1},{"a":2,"b":3}])", 2, false},
      {R"([{"a":1,"b":2},{"a":2,"c":3}])", 2, false},
      {R"([{"a":[1]},{"a":[2]}])", 2, false},  // not flat
      {R"([{"a":{}},{"a":{}}])", 2, false},
      {R"([{"a":1},2])", 2, false},
      {"[{},{}]", 2, true},  // an array of empty objects passes
      {R"({"a":1})", 0, false},
      {"3", 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_uniform_table(parse_ok(c.json), c.min_rows), c.uniform)
        << c.json << " min_rows " << c.min_rows;
}

std::optional<std::string> flatten_text(std::string_view object_json) {
  const json::Value v = parse_ok(object_json);
  FlatRow out;
  if (!flatten_object(v.as_object(), "", out)) return std::nullopt;
  return json::to_compact(json::Value(std::move(out).take()));
}

TEST(FlattenObject, DottedNamesInMemberOrder) {
  EXPECT_EQ(flatten_text(R"({"a":1,"b":{"c":2,"d":{"e":null}},"f":"x"})"),
            R"({"a":1,"b.c":2,"b.d.e":null,"f":"x"})");
  FlatRow out;
  const json::Value v = parse_ok(R"({"c":{"d":true}})");
  ASSERT_TRUE(flatten_object(v.as_object(), "p", out));
  EXPECT_EQ(json::to_compact(json::Value(out.object())), R"({"p.c.d":true})");
}

TEST(FlattenObject, Refusals) {
  EXPECT_EQ(flatten_text(R"({"a":1,"b":[1,2]})"), std::nullopt);      // an array
  EXPECT_EQ(flatten_text(R"({"a":{"b":[]}})"), std::nullopt);         // a nested array
  EXPECT_EQ(flatten_text(R"({"a.b":1,"a":{"b":2}})"), std::nullopt);  // a collision
  EXPECT_EQ(flatten_text(R"({"a":{"b":2},"a.b":1})"), std::nullopt);  // collision, other order
  // An empty nested object has no dotted name to carry it; flattening would drop the member.
  EXPECT_EQ(flatten_text(R"({"id":1,"tags":{}})"), std::nullopt);
  EXPECT_EQ(flatten_text(R"({"id":1,"m":{"x":{}}})"), std::nullopt);
}

TEST(FlattenRows, Cases) {
  struct Case {
    const char* json;
    std::uint64_t min_rows;
    const char* want;  // nullptr: not flattened
  };
  const Case cases[] = {
      {R"([{"id":1,"u":{"n":"a"}},{"id":2,"u":{"n":"b"}}])", 2,
       R"([{"id":1,"u.n":"a"},{"id":2,"u.n":"b"}])"},
      {R"([{"id":1,"u":{"n":"a"}},{"id":2,"u":{"n":"b","m":1}}])", 2, nullptr},  // not uniform
      {R"([{"id":1,"u":{"n":"a"}},{"id":2,"u":[1]}])", 2, nullptr},              // an array
      {R"([{"id":1,"u":{"n":"a"}},3])", 2, nullptr},                             // not an object
      {R"([{"id":1},{"id":2}])", 2, nullptr},       // nothing nested to flatten
      {R"([{"id":1,"u":{"n":"a"}}])", 2, nullptr},  // too few rows
      {R"([{"id":1,"u":{"n":"a"}}])", 0, R"([{"id":1,"u.n":"a"}])"},
      {"[]", 0, nullptr},
      {R"([{"id":1,"tags":{}},{"id":2,"tags":{}}])", 2, nullptr},  // empty objects stay
  };
  for (const Case& c : cases) {
    const std::optional<json::Value> got = flatten_rows(parse_ok(c.json), c.min_rows);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.json;
    } else {
      ASSERT_TRUE(got.has_value()) << c.json;
      EXPECT_EQ(json::to_compact(*got), c.want);
    }
  }
}

// The dotted names of all rows together must fit the budget: here 5 bytes a row ("id", "u.n").
TEST(FlattenRows, NameBudget) {
  const json::Value rows = parse_ok(R"([{"id":1,"u":{"n":"a"}},{"id":2,"u":{"n":"b"}}])");
  EXPECT_TRUE(flatten_rows(rows, 2, 10).has_value());
  EXPECT_FALSE(flatten_rows(rows, 2, 9).has_value());
  EXPECT_FALSE(flatten_rows(rows, 2, 0).has_value());
  FlatRow row(4);
  EXPECT_TRUE(row.insert("abc", json::Value::number(1)));
  EXPECT_EQ(row.name_budget(), 1u);
  EXPECT_FALSE(row.insert("de", json::Value::number(2)));
  EXPECT_TRUE(row.insert("f", json::Value::number(3)));
  EXPECT_EQ(json::to_compact(json::Value(row.object())), R"({"abc":1,"f":3})");

  EXPECT_EQ(flatten_name_budget(0), FLATTEN_NAME_SLACK);
  EXPECT_EQ(flatten_name_budget(1000), 1000 * FLATTEN_NAME_FACTOR + FLATTEN_NAME_SLACK);
  EXPECT_EQ(flatten_name_budget(std::numeric_limits<std::size_t>::max() / 2),
            std::numeric_limits<std::size_t>::max());
}

TEST(MostlySharedFields, EightyPercentRuleAtFiveRows) {
  // Keys a, b in all five rows; c in four of them (frequent); d in three (not frequent).
  // With c and d: n = 4, F = 3.
  EXPECT_TRUE(mostly_shared_fields(
      parse_ok(
          R"([{"a":1,"b":1,"c":1,"d":1},{"a":1,"b":1,"c":1,"d":1},{"a":1,"b":1,"c":1,"d":1},{"a":1,"b":1,"c":1},{"a":1,"b":1}])")
          .as_array()));
  // a in all five, c in four, d and e in three: n = 4, F = 2, 2F >= n holds.
  EXPECT_TRUE(mostly_shared_fields(
      parse_ok(
          R"([{"a":1,"c":1,"d":1,"e":1},{"a":1,"c":1,"d":1,"e":1},{"a":1,"c":1,"d":1,"e":1},{"a":1,"c":1},{"a":1}])")
          .as_array()));
  // a in all five, d, e and f in three: n = 4, F = 1.
  EXPECT_FALSE(mostly_shared_fields(
      parse_ok(
          R"([{"a":1,"d":1,"e":1,"f":1},{"a":1,"d":1,"e":1,"f":1},{"a":1,"d":1,"e":1,"f":1},{"a":1},{"a":1}])")
          .as_array()));
  // Same, but c in four rows instead of three: F = 2.
  EXPECT_TRUE(mostly_shared_fields(
      parse_ok(
          R"([{"a":1,"c":1,"e":1,"f":1},{"a":1,"c":1,"e":1,"f":1},{"a":1,"c":1,"e":1,"f":1},{"a":1,"c":1},{"a":1}])")
          .as_array()));
  EXPECT_FALSE(mostly_shared_fields(parse_ok("[{},{}]").as_array()));  // no keys at all
}

TEST(RowsToCsv, UniformTableHeaderInByteOrder) {
  EXPECT_EQ(rows_to_csv(parse_ok(R"([{"name":"a","Zed":1,"id":2},{"id":3,"name":"b","Zed":4}])")),
            "Zed,id,name\n1,2,a\n4,3,b");
}

TEST(RowsToCsv, MostFrequentKeysFirstThenByteOrder) {
  EXPECT_EQ(rows_to_csv(parse_ok(R"([{"x":1,"b":2},{"b":3,"a":4,"x":5},{"c":6,"b":7}])")),
            "b,x,a,c\n2,1,,\n3,5,4,\n7,,,6");
}

TEST(RowsToCsv, Fields) {
  // Null and missing give empty fields; numbers keep their text; strings are unquoted text, CSV
  // quoting applied; booleans and nested values are compact JSON.
  EXPECT_EQ(
      rows_to_csv(parse_ok(
          R"([{"a":null,"b":1.50,"c":"x, \"y\"","d":true,"e":[1,{"f":"g"}]},{"b":-0,"c":"two\nlines"},7])")),
      "b,c,a,d,e\n1.50,\"x, "
      "\"\"y\"\"\",,true,\"[1,{\"\"f\"\":\"\"g\"\"}]\"\n-0,\"two\nlines\",,,\n,,,,");
}

TEST(RowsToCsv, TrailingLineFeedsRemoved) {
  // A last field ending in a line feed is quoted, so only the record ends go.
  EXPECT_EQ(rows_to_csv(parse_ok(R"([{"a":"x\n"}])")), "a\n\"x\n\"");
  // A single empty field is written as "" and survives the trim.
  EXPECT_EQ(rows_to_csv(parse_ok(R"([{"a":null}])")), "a\n\"\"");
}

// A table is written as CSV only when the CSV reads back to it: null and a missing member are
// both an empty field, and a bare number, true, false or null reads as that JSON type.
TEST(RowsToCsv, OnlyTablesThatReadBack) {
  struct Case {
    const char* what;
    const char* json;
    std::optional<std::string> want;  // nothing: refused
  };
  const Case cases[] = {
      {"true and \"true\"", R"([{"a":true},{"a":"true"}])", std::nullopt},
      {"a boolean and \"false\"", R"([{"a":true},{"a":"false"}])", std::nullopt},
      {"\"\" and null", R"([{"a":""},{"a":null}])", std::nullopt},
      {"\"\" and a missing member", R"([{"a":"","b":1},{"b":2}])", std::nullopt},
      {"\"\" and a row that is no object", R"([{"a":""},7])", std::nullopt},
      {"\"12\" and 12", R"([{"a":12},{"a":"12"}])", std::nullopt},
      {"a number string and another number", R"([{"a":"-1.5e3"},{"a":7}])", std::nullopt},
      {"\"null\" and null", R"([{"a":null},{"a":"null"}])", std::nullopt},
      {"one ambiguous column of several", R"([{"a":1,"b":"x"},{"a":2,"b":""},{"a":3}])",
       std::nullopt},
      {"null and a missing member", R"([{"a":null,"b":1},{"b":2}])", "b,a\n1,\n2,"},
      {"padded strings are quoted", R"([{"a":" padded "},{"a":"x"}])", "a\n\" padded \"\nx"},
      {"number strings without numbers", R"([{"a":"12"},{"a":"007"},{"a":"x"}])", "a\n12\n007\nx"},
      {"\"true\" among numbers", R"([{"a":"true"},{"a":1}])", "a\ntrue\n1"},
      {"numbers that only look like strings of numbers", R"([{"a":"1.5"},{"a":"+7"},{"a":7}])",
       std::nullopt},
      {"strings that are not JSON numbers beside numbers", R"([{"a":"+7"},{"a":"1."},{"a":7}])",
       "a\n+7\n1.\n7"},
      {"\"\" among strings, null in another column", R"([{"a":"","b":null},{"a":"x","b":1}])",
       "a,b\n,\nx,1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rows_to_csv(parse_ok(c.json)), c.want) << c.what;
}

TEST(RowsToCsv, Nothing) {
  for (const char* text : {"{}", "[]", "[1,2]", "[{},{}]", "[{},3]", "\"x\""})
    EXPECT_EQ(rows_to_csv(parse_ok(text)), std::nullopt) << text;
}

TEST(KeySetRuns, ContiguousRunsOnly) {
  struct Case {
    const char* json;
    std::uint64_t min_rows;
    std::vector<RowRun> want;  // empty: refused
  };
  const Case cases[] = {
      {R"([{"a":1,"b":2},{"b":3,"a":4},{"c":1,"d":2},{"c":3,"d":4}])", 2, {{0, 2}, {2, 4}}},
      {R"([{"a":1},{"a":2},{"c":1},{"c":2},{"e":1},{"e":2}])", 2, {{0, 2}, {2, 4}, {4, 6}}},
      {R"([{"a":1},{"c":1},{"a":2},{"c":2}])", 1, {}},                  // alternating: order lost
      {R"([{"a":1},{"a":2},{"c":1},{"c":2},{"a":3},{"a":4}])", 2, {}},  // a set comes back
      {R"([{"a":1},{"a":2},{"a":3},{"c":1}])", 2, {}},                  // a run below min_rows
      {R"([{"a":1},{"a":2},{"a":3},{"c":1}])", 1, {{0, 3}, {3, 4}}},
      {R"([{"a":1},{"a":2}])", 1, {}},                    // one run only
      {R"([{"a":1},{"a":2},{"c":[1]},{"c":2}])", 2, {}},  // not flat
      {R"([{"a":1},{"a":2},{},{}])", 2, {{0, 2}, {2, 4}}},
  };
  for (const Case& c : cases) {
    const auto runs = key_set_runs(parse_ok(c.json).as_array(), c.min_rows);
    if (c.want.empty()) {
      EXPECT_FALSE(runs.has_value()) << c.json;
    } else {
      ASSERT_TRUE(runs.has_value()) << c.json;
      EXPECT_EQ(*runs, c.want) << c.json;
    }
  }
}

TEST(ToonifyNested, ReplacesOutermostTables) {
  json::Value v = parse_ok(
      R"({"n":5,"rows":[{"a":1},{"a":2}],"deep":{"list":[{"t":[{"x":1},{"x":2}]}]},"one":[{"a":1}]})");
  EXPECT_TRUE(toonify_nested(v, 2));
  EXPECT_EQ(
      json::to_compact(v),
      R"({"n":5,"rows":"[2]{a}:\n  1\n  2","deep":{"list":[{"t":"[2]{x}:\n  1\n  2"}]},"one":[{"a":1}]})");
}

TEST(ToonifyNested, WholeValueAndNothing) {
  json::Value table = parse_ok(R"([{"a":1},{"a":2}])");
  EXPECT_TRUE(toonify_nested(table, 2));
  EXPECT_TRUE(table.is_string());
  for (const char* text : {R"({"a":1,"b":[1,2]})", "[]", "null", R"([{"a":1},{"b":2}])"}) {
    json::Value v = parse_ok(text);
    EXPECT_FALSE(toonify_nested(v, 2)) << text;
    EXPECT_TRUE(json::deep_equal(v, parse_ok(text))) << text;
  }
}

}  // namespace
}  // namespace quobrel::toon
