/*
 * Tests the json-crush stage and the helpers it relies on. downsample_array cuts a large array of
 * objects to a head and tail, outlier rows (error words or rare values), numeric extremes and a
 * coverage sample weighted by query words; row_values_text feeds that sample, sampling_note words
 * the note, and the error-row word test must agree with its pattern. Stage tests run
 * JsonCrushStage over requests in each provider's shape and compare compacted bodies: JSON texts
 * in editable messages are swapped for sampled ones, objects get "_sampled_from_<name>" counts,
 * and a note joins the system prompt. A reference_downsample at the end restates the algorithm
 * plainly and is compared on random arrays.
 */
#include "stages/json_crush.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/dense_config.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "provider/adapter_fixtures.h"
#include "request/request_text.h"
#include "select/coverage.h"

namespace quobrel {
namespace {

using testing::compact;
using testing::context_of;
using testing::normalized;
using testing::parse_json;

// An array of `n` objects made by `row(i)` (a JSON object text).
template <typename Row>
std::string array_text(int n, Row row) {
  // With n = 0 this gives "[]"; every row after the first gets a leading comma.
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += row(i);
  }
  return out + "]";
}

// Each name holds a word and a number, so in the coverage sample every row has words to offer.
std::string plain_row(int i) {
  return R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) + R"("})";
}

// The "id" members of a sample, in order.
std::vector<int> ids_of(const json::Array& rows) {
  // Every row must have a numeric "id"; its source text goes through std::stoi.
  std::vector<int> ids;
  for (const json::Value& row : rows)
    ids.push_back(std::stoi(row.get("id")->number_text()));
  return ids;
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i)
    out.push_back(i);
  return out;
}

std::vector<int> concat(std::vector<std::vector<int>> parts) {
  std::vector<int> out;
  for (auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Empty query words, so no row gets any query weight.
const QueryWords kNoQuery;

TEST(RowValuesText, LeavesInDocumentOrder) {
  // Leaf values in document order, each followed by a space: strings unescaped, numbers in their
  // source text (1.50 and -0 kept as written), booleans as words, nulls dropped, member names left
  // out, and nested arrays and objects walked.
  EXPECT_EQ(row_values_text(parse_json(
                R"({"a":"x \"y\"","b":1.50,"c":null,"d":[true,{"e":"z"}],"f":false,"g":-0})")),
            "x \"y\" 1.50 true z false -0 ");
  // Only nulls, even when nested, give an empty string.
  EXPECT_EQ(row_values_text(parse_json(R"({"a":null,"b":{"c":null}})")), "");
}

TEST(DownsampleArray, WhatIsACandidate) {
  // An array is a candidate only with more rows than max_rows, so 50 rows at max 50 give nothing
  // and 51 give a sample.
  const json::Value exactly = parse_json(array_text(50, plain_row));
  EXPECT_FALSE(downsample_array(exactly, 50, kNoQuery));
  const json::Value one_more = parse_json(array_text(51, plain_row));
  EXPECT_TRUE(downsample_array(one_more, 50, kNoQuery));
  // One non-object element (an array, number, string or null) rules out the whole array.
  const json::Value mixed =
      parse_json(array_text(60, [](int i) { return i == 33 ? std::string("[1]") : plain_row(i); }));
  EXPECT_FALSE(downsample_array(mixed, 50, kNoQuery));
  for (const char* element : {"1", "\"s\"", "null"}) {
    const json::Value other = parse_json(
        array_text(60, [&](int i) { return i == 0 ? std::string(element) : plain_row(i); }));
    EXPECT_FALSE(downsample_array(other, 50, kNoQuery)) << element;
  }
  // A non-array and an empty array give nothing, even with max_rows 0.
  EXPECT_FALSE(downsample_array(parse_json(R"({"a":1})"), 0, kNoQuery));
  EXPECT_FALSE(downsample_array(parse_json("[]"), 0, kNoQuery));
}

TEST(DownsampleArray, DefaultShapeOfTwoHundredRows) {
  const json::Value rows = parse_json(array_text(200, plain_row));
  const auto sampled = downsample_array(rows, 50, kNoQuery);
  ASSERT_TRUE(sampled);
  // first is the original row count; second is the kept rows in their original order.
  EXPECT_EQ(sampled->first, 200u);
  const std::vector<int> ids = ids_of(sampled->second);
  ASSERT_LE(ids.size(), 50u);
  // Head round(0.6 * 50) = 30 and tail round(0.2 * 50) = 10 make the floor of 40; the coverage
  // sample may fill fewer than the last ten places.
  ASSERT_GE(ids.size(), 40u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 30), range(0, 30));
  EXPECT_EQ(std::vector<int>(ids.end() - 10, ids.end()), range(190, 200));
  // Rows between head and tail come from the middle, ids 30 to 189.
  for (std::size_t i = 30; i + 10 < ids.size(); ++i) {
    EXPECT_GE(ids[i], 30);
    EXPECT_LT(ids[i], 190);
  }
}

TEST(DownsampleArray, HeadAndTailRounding) {
  // max_rows 1: head round(0.6) = 1, tail round(0.2) = 0 -> 1.
  const auto three = downsample_array(parse_json(array_text(3, plain_row)), 1, kNoQuery);
  ASSERT_TRUE(three);
  EXPECT_EQ(ids_of(three->second), (std::vector<int>{0, 2}));
  // Two rows at max_rows 1: head 1 and tail 1 keep every row, and an array with nothing left out
  // gives no sample.
  EXPECT_FALSE(downsample_array(parse_json(array_text(2, plain_row)), 1, kNoQuery));
  // max_rows 0: head 1 and tail 1.
  EXPECT_FALSE(downsample_array(parse_json(array_text(1, plain_row)), 0, kNoQuery));
  EXPECT_FALSE(downsample_array(parse_json(array_text(2, plain_row)), 0, kNoQuery));
  // Five rows at max_rows 0: the head and tail already reach max_rows and m / 4 = 0 allows no
  // extremes, so only rows 0 and 4 remain.
  const auto five = downsample_array(parse_json(array_text(5, plain_row)), 0, kNoQuery);
  ASSERT_TRUE(five);
  EXPECT_EQ(ids_of(five->second), (std::vector<int>{0, 4}));
}

// Rows whose values hold no words give the coverage sample nothing to gain, so these cases show
// the head, tail and outliers alone. n = 30, max_rows 10: head 6, tail 2, k = 3, rare = 1.
std::vector<int> sample_ids(const std::function<std::string(int)>& row, int n = 30,
                            std::uint64_t max_rows = 10, const QueryWords& query = kNoQuery) {
  // An array that gives no sample becomes an empty list of ids.
  const auto sampled = downsample_array(parse_json(array_text(n, row)), max_rows, query);
  return sampled ? ids_of(sampled->second) : std::vector<int>{};
}

// Row i identified without a word: "id" is i + 1 hash signs.
std::vector<int> hash_ids_of(const json::Array& rows) {
  std::vector<int> ids;
  for (const json::Value& row : rows)
    ids.push_back(static_cast<int>(row.get("id")->as_string().size()) - 1);
  return ids;
}

std::vector<int> wordless_sample_ids_of(const std::string& rows, std::uint64_t max_rows) {
  const auto sampled = downsample_array(parse_json(rows), max_rows, kNoQuery);
  return sampled ? hash_ids_of(sampled->second) : std::vector<int>{};
}

std::vector<int> wordless_sample_ids(const std::function<std::string(int)>& row, int n = 30) {
  return wordless_sample_ids_of(array_text(n, row), 10);
}

// The engine-free error-row test finds what the pattern finds: on rows of its words in any case,
// cut, extended, joined to word and non-word bytes and to characters beyond ASCII (letters,
// symbols, marks, the Kelvin sign and the long s that fold to ASCII letters).
TEST(ErrorRows, WordTestAgreesWithThePattern) {
  // Error words in mixed case and plural, prefixes that are no whole word, word characters that
  // join onto neighbours, separators, non-ASCII characters and a JSON fragment, all glued together
  // at random.
  static const std::vector<std::string> pieces = {
      "error",  "Error",  "ERRORS",    "fail",       "Failed", "failure",  "FAILURES", "fatal",
      "panic",  "PaNiC",  "exception", "Exceptions", "denied", "invalid",  "timeout",  "timeouts",
      "err",    "fai",    "time",      "_",          "x",      "9",        " ",        "\t",
      ":",      "\"",     ",",         "-",          "\u00e9", "\u00d7",   "\u2026",   "e\u0301",
      "\u4e2d", "\u212a", "\u017f",    "\u24b6",     "\u200d", "{\"a\":1}"};
  // A fixed seed, so a failing row comes back on every run.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<std::size_t> count(0, 10);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::size_t found = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string row;
    for (std::size_t n = count(rng); n > 0; --n)
      row += pieces[pick(rng)];
    // Long rows too, past the blocks of sixteen bytes the scan reads at once.
    if (i % 8 == 0) row = std::string(static_cast<std::size_t>(i % 40), 'y') + " " + row;
    auto by_words = error_row_words().found_in(row);
    auto by_pattern = error_row_re().is_match(row);
    // Both tests return results that can fail; both must succeed before their answers are
    // compared.
    ASSERT_TRUE(by_words.ok() && by_pattern.ok()) << row;
    ASSERT_EQ(*by_words, *by_pattern) << row;
    found += *by_pattern ? 1 : 0;
  }
  // Both answers are common.
  EXPECT_GT(found, 4000u);
  EXPECT_LT(found, 36000u);
}

TEST(DownsampleArray, OutliersByPatternAndByRareValue) {
  // Row i: "id" of i + 1 hash signs, "v" set to the given text, then any extra members.
  auto row = [](int i, const std::string& v, const std::string& extra = "") {
    return R"({"id":")" + std::string(static_cast<std::size_t>(i) + 1, '#') + R"(","v":")" + v +
           "\"" + extra + "}";
  };
  // "id" has 30 distinct values (above k), so only "v" can make a rare value.
  const std::vector<int> head_tail = concat({range(0, 6), {28, 29}});
  // By pattern: whole words in any case; "errors" and "error_code" are no match.
  EXPECT_EQ(wordless_sample_ids([&](int i) {
              if (i == 12) return row(i, "-", R"(,"error_code":"--")");
              if (i == 13) return row(i, "errors");
              if (i == 15) return row(i, "TIMEOUT");
              if (i == 20) return row(i, "job failed");
              return row(i, "-");
            }),
            concat({range(0, 6), {15, 20, 28, 29}}));
  // By rare value: "v" takes 3 values (2 <= 3 <= k), two of them once each.
  EXPECT_EQ(wordless_sample_ids([&](int i) {
              // n = 30 gives k = 3 and rare = 1: "v" has three values, "--" and "---" once each,
              // so rows 17 and 19 fill the two free places.
              return row(i, i == 17 ? "--" : i == 19 ? "---" : "-");
            }),
            concat({range(0, 6), {17, 19, 28, 29}}));
  // Four distinct values (above k = 3): no outlier; the wordless rows add no coverage.
  EXPECT_EQ(wordless_sample_ids([&](int i) {
              return row(i, i == 17 ? "--" : i == 19 ? "---" : i == 21 ? "----" : "-");
            }),
            head_tail);
  // One distinct value: no outlier.
  EXPECT_EQ(wordless_sample_ids([&](int i) { return row(i, "-"); }), head_tail);
  // Outliers stop once the sample is full: three candidates, room for two.
  EXPECT_EQ(wordless_sample_ids(
                [&](int i) { return row(i, i == 10 || i == 11 || i == 12 ? "fatal" : "-"); }),
            concat({range(0, 6), {10, 11, 28, 29}}));
  // n = 40: rare = 2, so a value seen twice is rare and one seen three times is not.
  EXPECT_EQ(wordless_sample_ids(
                [&](int i) {
                  if (i == 10 || i == 11) return row(i, "--");
                  if (i == 20 || i == 21 || i == 22) return row(i, "---");
                  return row(i, "-");
                },
                40),
            concat({range(0, 6), {10, 11, 38, 39}}));
}

// Numeric extremes. The error rows fill the sample's room to max_rows, so the coverage sample
// adds nothing and the rows beyond head, tail and error rows are the extremes alone.
struct ExtremeCase {
  const char* what;
  int n;
  std::uint64_t max_rows;
  // Error rows come before extremes, so they decide how much room is left.
  std::vector<int> errors;                // rows whose "v" is "fatal"
  std::function<std::string(int)> extra;  // more members of row i, each with a leading comma
  std::vector<int> extremes;              // the rows the extremes must add
};

// Row i: {"id":"#...#" (i + 1 signs),"v":"-" or "fatal",<extra>}.
std::vector<int> extreme_sample_ids(const ExtremeCase& c) {
  // Builds the rows from the case and returns the kept ids as counts of hash signs.
  return wordless_sample_ids_of(
      array_text(c.n,
                 [&](int i) {
                   const bool error = std::count(c.errors.begin(), c.errors.end(), i) > 0;
                   return R"({"id":")" + std::string(static_cast<std::size_t>(i) + 1, '#') +
                          R"(","v":")" + (error ? "fatal" : "-") + "\"" + c.extra(i) + "}";
                 }),
      c.max_rows);
}

// A member "size" whose value is `normal(i)` except where `special` says otherwise.
std::function<std::string(int)> size_member(std::map<int, std::string> special,
                                            std::function<std::string(int)> normal) {
  // Rows named in special get their own size text; every other row gets normal(i).
  return [special = std::move(special), normal = std::move(normal)](int i) {
    const auto found = special.find(i);
    return R"(,"size":)" + (found != special.end() ? found->second : normal(i));
  };
}

// Values 50 to 56; the first 50 is in row 0 and the first 56 in row 6, both kept already, so
// cycling rows alone add no extreme.
std::string cycling(int i) {
  return std::to_string(50 + i % 7);
}

TEST(DownsampleArray, NumericExtremes) {
  // n = 30, max_rows 10: head 0-5, tail 28-29, error rows 6 and 7 fill the room; extremes may add
  // 10 / 4 = 2 rows.
  const std::vector<int> full = {6, 7};
  // A case's extremes hold only the rows these special values add on top of head, tail and error
  // rows.
  const ExtremeCase cases[] = {
      {"one member", 30, 10, full, size_member({{12, "1"}, {20, "900"}}, cycling), {12, 20}},
      {"ties: the first row holding the value",
       30,
       10,
       full,
       size_member({{9, "-3"}, {16, "-3"}, {14, "100"}, {21, "100"}}, [](int) { return "5"; }),
       {9, 14}},
      {"members in order of first appearance, at most max_rows / 4 rows",
       30,
       10,
       full,
       [](int i) {
         // b comes first in each row, so its extremes (rows 12 and 13) use up the two extreme
         // places and a's rows 20 and 21 are left out.
         const std::string b = i == 12 ? "-1" : i == 13 ? "99" : cycling(i);
         const std::string a = i == 20 ? "-1" : i == 21 ? "99" : cycling(i);
         return R"(,"b":)" + b + R"(,"a":)" + a;
       },
       {12, 13}},
      {"an extreme already kept costs nothing",
       30,
       10,
       full,
       [](int i) {
         // a's maximum sits in head row 3 and b's minimum in row 12, which a has just added;
         // already-kept rows do not count against the limit.
         const std::string a = i == 12 ? "-1" : i == 3 ? "99" : cycling(i);
         const std::string b = i == 12 ? "-1" : i == 22 ? "99" : cycling(i);
         return R"(,"a":)" + a + R"(,"b":)" + b;
       },
       {12, 22}},
      {"numeric in 14 of 30 rows: not a numeric member",
       30,
       10,
       full,
       size_member({{12, "-1"}, {20, "900"}},
                   [](int i) { return i % 2 == 0 && i < 28 ? cycling(i) : "\"n/a\""; }),
       {}},
      {"numeric in 15 of 30 rows",
       30,
       10,
       full,
       size_member({{12, "-1"}, {20, "900"}, {29, "3"}},
                   [](int i) { return i % 2 == 0 && i < 28 ? cycling(i) : "\"n/a\""; }),
       {12, 20}},
      {"strings of digits are not numbers",
       30,
       10,
       full,
       size_member({{12, "\"-1\""}, {20, "\"900\""}, {15, "2"}, {17, "80"}}, cycling),
       {15, 17}},
      {"-0 and 0.0 equal 0",
       30,
       10,
       full,
       size_member({{9, "-0"}, {15, "0.0"}, {16, "0e5"}}, [](int) { return "0"; }),
       {}},
      {"negative numbers, exponents and integers beyond a double",
       30,
       10,
       full,
       size_member({{11, "-1e3"},
                    {13, "-999.999"},
                    {16, "-1E+3"},
                    {18, "9007199254740992"},
                    {20, "9007199254740993"},
                    {22, "9.007199254740993e15"},
                    {24, "900719925474099.3e1"},
                    {25, "0.9e16"}},
                   [](int) { return "1e1"; }),
       {11, 20}},
      {"big integers and tiny fractions",
       30,
       10,
       full,
       size_member({{14, "1e-400"},
                    {15, "0"},
                    {17, "123456789012345678901234567890"},
                    {19, "1.2345678901234567890123456789e29"},
                    {23, "123456789012345678901234567891"},
                    {26, "12345678901234567890123456789.9"}},
                   [](int) { return "1"; }),
       {15, 23}},
      // max_rows 4: head 0-1, tail 29, one row of room; extremes may add 4 / 4 = 1 row.
      {"max_rows 4: the minimum takes the one extreme row",
       30,
       4,
       {},
       size_member({{12, "1"}, {20, "900"}}, cycling),
       {12}},
      {"max_rows 4: extremes come on top of a full sample",
       30,
       4,
       {6},
       size_member({{12, "1"}, {20, "900"}}, cycling),
       {12}},
  };
  for (const ExtremeCase& c : cases) {
    // Head 0-5, error rows 6 and 7, tail 28-29, sorted together with the case's extremes.
    std::vector<int> want = concat({range(0, 6), {6, 7}, c.extremes, {28, 29}});
    // max_rows 4 gives head 0-1 and tail 29, round(2.4) = 2 and round(0.8) = 1.
    if (c.max_rows == 4) want = concat({{0, 1}, c.errors, c.extremes, {29}});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(extreme_sample_ids(c), want) << c.what;
  }

  // max_rows 40, n = 100: head 0-23, tail 92-99, error rows 24-31 fill the room; six numeric
  // members, each with its minimum and maximum in rows of their own: the first five give the
  // 40 / 4 = 10 rows allowed.
  const ExtremeCase forty = {
      "max_rows 40",
      100,
      40,
      range(24, 32),
      [](int i) {
        std::string members;
        for (int j = 0; j < 6; ++j) {
          const std::string value = i == 40 + 2 * j ? "-5" : i == 41 + 2 * j ? "5000" : cycling(i);
          members += ",\"m" + std::to_string(j) + "\":" + value;
        }
        return members;
      },
      range(40, 50)};
  EXPECT_EQ(extreme_sample_ids(forty), concat({range(0, 32), range(40, 50), range(92, 100)}));
}

TEST(DownsampleArray, QueryWordsWeighTheSample) {
  // n = 30, max_rows 10: 8 head and tail rows, room for 2 sampled rows.
  auto row = [](int i) {
    const std::string note =
        (i == 20 || i == 25) ? "database database database words" : "same words here";
    return R"({"id":)" + std::to_string(i) + R"(,"note":")" + note + "\"}";
  };
  EXPECT_EQ(sample_ids(row), concat({range(0, 6), {6, 7, 28, 29}}));
  const QueryWords query{"database"};
  // Only rows 20 and 25 hold the query word, which gives them weight and wins both free places.
  EXPECT_EQ(sample_ids(row, 30, 10, query), concat({range(0, 6), {20, 25, 28, 29}}));
}

TEST(SamplingNote, Wording) {
  const std::string base =
      "Some large JSON arrays below were down-sampled to a representative subset of rows (the "
      "first and last rows, statistical outliers such as errors or rare values, and a sample of "
      "the rest); other rows were omitted. Treat these arrays as samples, not complete listings.";
  // With no counts the note ends with a line feed; 265 characters plus the line feed make 266.
  EXPECT_EQ(sampling_note({}), base + "\n");
  EXPECT_EQ(sampling_note({}).size(), 266u);
  EXPECT_EQ(sampling_note({200}), base + " The sampled array's original row count was: 200.");
  // Several counts are joined by ", " in the order they are given, with the plural wording.
  EXPECT_EQ(sampling_note({200, 120}),
            base + " The sampled arrays' original row counts were: 200, 120.");
}

// Runs with 50 rows by default, expects success and no extras, and returns the body's compact
// text.
std::string run_stage(std::string_view body, Provider provider, std::uint64_t max_rows = 50) {
  StageContext context = context_of(body, provider);
  Extras extras;
  EXPECT_TRUE(JsonCrushStage(max_rows).run(context, *adapter_for(provider), extras).ok());
  EXPECT_TRUE(extras.empty());
  return compact(context);
}

// A JSON string literal of `text`.
std::string json_literal(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// The compact text of the stage's default sample (50 rows, no query words) of an array text.
std::string sampled_text(const std::string& rows) {
  // Dereferences the result, so each given array must yield a sample.
  return json::to_compact(json::Value(downsample_array(parse_json(rows), 50, kNoQuery)->second));
}

TEST(JsonCrushStage, ConstantsAndBuild) {
  DenseConfig config;
  // build returns null unless json_crush is on, and copies json_crush_max_rows into max_rows.
  EXPECT_EQ(JsonCrushStage::build(config), nullptr);  // off by default
  config.json_crush = true;
  config.json_crush_max_rows = 7;
  const std::unique_ptr<Stage> built = JsonCrushStage::build(config);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(dynamic_cast<const JsonCrushStage&>(*built).max_rows, 7u);
  EXPECT_EQ(built->name(), "json-crush");
  // Unlike the image stage, this stage's edit goes through the token gate.
  EXPECT_EQ(built->bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(built->edit_scope(), EditScope::Messages);
  EXPECT_FALSE(built->needs_quality_gate());
}

TEST(JsonCrushStage, TopLevelArraysAndTheNoteOnEveryShape) {
  // Surrounding spaces and a line feed still parse; the text is replaced by the compact sample.
  const std::string two_hundred = "  " + array_text(200, plain_row) + "\n";
  const std::string one_twenty = array_text(120, plain_row);
  const std::string sampled200 = sampled_text(two_hundred);
  const std::string sampled120 = sampled_text(one_twenty);
  const std::string note = sampling_note({200, 120});
  struct ShapeCase {
    Provider provider;
    std::string body;
    std::string after;
  };
  // The note goes in a new leading system message for messages, joins instructions after one line
  // feed, joins a string system prompt after two line feeds, and becomes a systemInstruction
  // appended after contents.
  const std::vector<ShapeCase> cases = {
      {Provider::OpenAi,
       R"({"messages":[{"role":"user","content":)" + json_literal(two_hundred) +
           R"(},{"role":"user","content":)" + json_literal(one_twenty) + "}]}",
       R"({"messages":[{"role":"system","content":)" + json_literal(note) +
           R"(},{"role":"user","content":)" + json_literal(sampled200) +
           R"(},{"role":"user","content":)" + json_literal(sampled120) + "}]}"},
      {Provider::OpenAi,
       R"({"instructions":"Be brief.","input":[{"role":"user","content":)" +
           json_literal(two_hundred) + R"(},{"role":"user","content":)" + json_literal(one_twenty) +
           "}]}",
       R"({"instructions":)" + json_literal("Be brief.\n" + note) +
           R"(,"input":[{"role":"user","content":)" + json_literal(sampled200) +
           R"(},{"role":"user","content":)" + json_literal(sampled120) + "}]}"},
      {Provider::Anthropic,
       R"({"system":"Be brief.","messages":[{"role":"user","content":)" +
           json_literal(two_hundred) + R"(},{"role":"user","content":)" + json_literal(one_twenty) +
           "}]}",
       R"({"system":)" + json_literal("Be brief.\n\n" + note) +
           R"(,"messages":[{"role":"user","content":)" + json_literal(sampled200) +
           R"(},{"role":"user","content":)" + json_literal(sampled120) + "}]}"},
      {Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"text":)" + json_literal(two_hundred) +
           R"(},{"text":)" + json_literal(one_twenty) + "}]}]}",
       R"({"contents":[{"role":"user","parts":[{"text":)" + json_literal(sampled200) +
           R"(},{"text":)" + json_literal(sampled120) +
           R"(}]}],"systemInstruction":{"parts":[{"text":)" + json_literal(note) + "}]}}"},
  };
  for (const ShapeCase& c : cases)
    EXPECT_EQ(run_stage(c.body, c.provider), normalized(c.after)) << c.body;
}

// Only top-level arrays give counts to the note, whatever objects were sampled around them; the
// note joins whatever system prompt the request already has.
TEST(JsonCrushStage, NoteCountsTopLevelArraysOnlyAndJoinsTheSystemPrompt) {
  const std::string rows60 = array_text(60, plain_row);
  const std::string rows200 = array_text(200, plain_row);
  const std::string sampled60 = sampled_text(rows60);
  const std::string sampled200 = sampled_text(rows200);
  const std::string object = R"({"rows":)" + rows60 + "}";
  // The nested array is sampled and its object gains the row count under "_sampled_from_rows", but
  // only the top-level array's 200 reaches the note.
  const std::string object_after = R"({"rows":)" + sampled60 + R"(,"_sampled_from_rows":60})";
  const std::string note = sampling_note({200});
  ASSERT_TRUE(note.ends_with(". The sampled array's original row count was: 200.")) << note;
  struct ShapeCase {
    Provider provider;
    std::string body;
    std::string after;
  };
  const std::vector<ShapeCase> cases = {
      // A system message with string content gets a line feed and the note.
      {Provider::OpenAi,
       R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":)" +
           json_literal(object) + R"(},{"role":"user","content":)" + json_literal(rows200) + "}]}",
       R"({"messages":[{"role":"system","content":)" + json_literal("Be brief.\n" + note) +
           R"(},{"role":"user","content":)" + json_literal(object_after) +
           R"(},{"role":"user","content":)" + json_literal(sampled200) + "}]}"},
      // Without instructions, the note becomes them.
      {Provider::OpenAi,
       R"({"input":[{"role":"user","content":)" + json_literal(object) +
           R"(},{"role":"user","content":)" + json_literal(rows200) + "}]}",
       R"({"input":[{"role":"user","content":)" + json_literal(object_after) +
           R"(},{"role":"user","content":)" + json_literal(sampled200) + R"(}],"instructions":)" +
           json_literal(note) + "}"},
      // An array system prompt gets one more text block.
      {Provider::Anthropic,
       R"({"system":[{"type":"text","text":"Be brief."}],"messages":[{"role":"user","content":)" +
           json_literal(object) + R"(},{"role":"user","content":)" + json_literal(rows200) + "}]}",
       R"({"system":[{"type":"text","text":"Be brief."},{"type":"text","text":)" +
           json_literal(note) + R"(}],"messages":[{"role":"user","content":)" +
           json_literal(object_after) + R"(},{"role":"user","content":)" +
           json_literal(sampled200) + "}]}"},
      // Without a system prompt, the note is it.
      {Provider::Anthropic,
       R"({"messages":[{"role":"user","content":)" + json_literal(object) +
           R"(},{"role":"user","content":)" + json_literal(rows200) + "}]}",
       R"({"messages":[{"role":"user","content":)" + json_literal(object_after) +
           R"(},{"role":"user","content":)" + json_literal(sampled200) + R"(}],"system":)" +
           json_literal(note) + "}"},
      // An existing system instruction gets one more part.
      {Provider::Google,
       R"({"systemInstruction":{"parts":[{"text":"Be brief."}]},"contents":[{"role":"user","parts":[{"text":)" +
           json_literal(object) + R"(},{"text":)" + json_literal(rows200) + "}]}]}",
       R"({"systemInstruction":{"parts":[{"text":"Be brief."},{"text":)" + json_literal(note) +
           R"(}]},"contents":[{"role":"user","parts":[{"text":)" + json_literal(object_after) +
           R"(},{"text":)" + json_literal(sampled200) + "}]}]}"},
  };
  for (const ShapeCase& c : cases)
    EXPECT_EQ(run_stage(c.body, c.provider), normalized(c.after)) << c.body.substr(0, 120);
}

TEST(JsonCrushStage, ObjectMembers) {
  const std::string rows = array_text(60, plain_row);
  const std::string sampled = sampled_text(rows);
  const std::string text = R"({"_sampled_from_b":"old","b":)" + rows +
                           R"(,"short":[{"id":1}],"deep":{"rows":)" + rows + R"(},"a":)" + rows +
                           "}";
  // The existing "_sampled_from_b" keeps its place but now holds 60; "a" gets a new companion at
  // the end; "short" is too small and "deep" holds its array one level down, so neither changes.
  const std::string expected_text = R"({"_sampled_from_b":60,"b":)" + sampled +
                                    R"(,"short":[{"id":1}],"deep":{"rows":)" + rows + R"(},"a":)" +
                                    sampled + R"(,"_sampled_from_a":60})";
  const std::string body = R"({"messages":[{"role":"user","content":)" + json_literal(text) + "}]}";
  // Only members were sampled: the bare note with its final line feed.
  EXPECT_EQ(
      run_stage(body, Provider::OpenAi),
      normalized(R"({"messages":[{"role":"system","content":)" + json_literal(sampling_note({})) +
                 R"(},{"role":"user","content":)" + json_literal(expected_text) + "}]}"));
}

// The companion members are set in member order, whatever members they meet: an existing name
// keeps its place, a new name goes last. Many sampled members in one object (here max_rows 0,
// so every array of three objects is cut to two) all get theirs.
TEST(JsonCrushStage, SampledFromMembersOfManyArrays) {
  const std::string three = R"([{"r":0},{"r":1},{"r":2}])";
  const std::string two = R"([{"r":0},{"r":2}])";
  auto run_text = [](const std::string& text) {
    const std::string body =
        R"({"messages":[{"role":"user","content":)" + json_literal(text) + "}]}";
    StageContext context = context_of(body, Provider::OpenAi);
    Extras extras;
    EXPECT_TRUE(JsonCrushStage(0).run(context, *adapter_for(Provider::OpenAi), extras).ok());
    const json::Array& messages = context.body.get("messages")->as_array();
    return messages.back().get("content")->as_string();
  };
  // The member "_sampled_from_a" is an array that gets sampled, then a's count overwrites it in
  // place; its own companion is then added at the end.
  EXPECT_EQ(run_text(R"({"a":)" + three + R"(,"_sampled_from_b":"x","b":)" + three +
                     R"(,"_sampled_from_a":)" + three + "}"),
            R"({"a":)" + two + R"(,"_sampled_from_b":3,"b":)" + two +
                R"(,"_sampled_from_a":3,"_sampled_from__sampled_from_a":3})");

  // Twenty thousand sampled members in one object, each needing its own companion.
  constexpr int kMembers = 20'000;
  std::string text = "{";
  std::string expected = "{";
  std::string counts;
  for (int i = 0; i < kMembers; ++i) {
    const std::string name = "\"k" + std::to_string(i) + "\":";
    text += (i > 0 ? "," : "") + name + three;
    expected += (i > 0 ? "," : "") + name + two;
    // k7 already has its companion, in front of the object's members.
    if (i != 7) counts += ",\"_sampled_from_k" + std::to_string(i) + "\":3";
  }
  // Only k7's companion appears at the front; every other companion follows the members in order.
  EXPECT_EQ(run_text(R"({"_sampled_from_k7":0,)" + text.substr(1) + "}"),
            R"({"_sampled_from_k7":3,)" + expected.substr(1) + counts + "}");
}

TEST(JsonCrushStage, TextsLeftAlone) {
  std::string deep;
  for (int i = 0; i < 200; ++i)
    deep += "[";
  const std::string long_rows = array_text(60, plain_row);
  // Each text stays unchanged: a JSON string, a number, text that is not JSON, an array with a
  // non-object element, a repeated member name, 200 levels of nesting, and an array two objects
  // deep.
  const std::vector<std::string> texts = {
      "\"just a string\"",
      "42",
      "not json at all",
      array_text(60, [](int i) { return i == 5 ? std::string("7") : plain_row(i); }),
      // A repeated member name: rewriting would lose the earlier value.
      R"({"rows":)" + long_rows + R"(,"rows":)" + long_rows + "}",
      deep + "{}" + std::string(200, ']'),
      R"({"nested":{"deeper":)" + long_rows + "}}",
  };
  for (const std::string& text : texts) {
    const std::string body =
        R"({"messages":[{"role":"user","content":)" + json_literal(text) + "}]}";
    EXPECT_EQ(run_stage(body, Provider::OpenAi), normalized(body)) << text.substr(0, 80);
  }
  // System texts are not editable.
  const std::string system =
      R"({"messages":[{"role":"system","content":)" + json_literal(long_rows) + "}]}";
  EXPECT_EQ(run_stage(system, Provider::OpenAi), normalized(system));
}

TEST(JsonCrushStage, QueryWordsComeFromShortEditableTexts) {
  auto row = [](int i) {
    const std::string note =
        (i == 20 || i == 25) ? "database database database words" : "same words here";
    return R"({"id":)" + std::to_string(i) + R"(,"note":")" + note + "\"}";
  };
  const std::string rows = array_text(30, row);
  auto kept_ids = [&](const std::string& extra_messages) {
    const std::string body = R"({"messages":[)" + extra_messages + R"({"role":"user","content":)" +
                             json_literal(rows) + "}]}";
    StageContext context = context_of(body, Provider::OpenAi);
    Extras extras;
    // max_rows 10 over 30 rows leaves two places for the sample, so the query words decide which
    // rows fill them.
    EXPECT_TRUE(JsonCrushStage(10).run(context, *adapter_for(Provider::OpenAi), extras).ok());
    const json::Array& messages = context.body.get("messages")->as_array();
    return ids_of(parse_json(messages.back().get("content")->as_string()).as_array());
  };
  const std::vector<int> by_coverage = concat({range(0, 6), {6, 7, 28, 29}});
  const std::vector<int> by_query = concat({range(0, 6), {20, 25, 28, 29}});
  EXPECT_EQ(kept_ids(""), by_coverage);
  EXPECT_EQ(kept_ids(R"({"role":"user","content":"Which rows mention the database?"},)"), by_query);
  // A system text, a text of four lines and one of 600 bytes give no query words.
  EXPECT_EQ(kept_ids(R"({"role":"system","content":"database"},)"), by_coverage);
  // Four lines are too many.
  EXPECT_EQ(kept_ids(R"({"role":"user","content":"database\nb\nc\nd"},)"), by_coverage);
  // Three lines, also when the last one ends with a line feed (no empty fourth line).
  EXPECT_EQ(kept_ids(R"({"role":"user","content":"database\nb\nc"},)"), by_query);
  EXPECT_EQ(kept_ids(R"({"role":"user","content":"database\nb\nc\n"},)"), by_query);
  // Four line feeds make more than three lines.
  EXPECT_EQ(kept_ids(R"({"role":"user","content":"database\n\n\n\n"},)"), by_coverage);
  // "database " plus 591 bytes is 600 bytes and gives no query words; with 590 it is 599 bytes and
  // does.
  EXPECT_EQ(kept_ids(R"({"role":"user","content":"database )" + std::string(591, 'x') + "\"},"),
            by_coverage);
  EXPECT_EQ(kept_ids(R"({"role":"user","content":"database )" + std::string(590, 'x') + "\"},"),
            by_query);
}

TEST(JsonCrushStage, LargeAndCraftedArrays) {
  // About 20 MB of rows; every row an error row; every row sharing all word pairs.
  const std::string big = array_text(200'000, [](int i) {
    return R"({"id":)" + std::to_string(i) + R"(,"host":"web-)" + std::to_string(i % 97) +
           R"(","status":"ok","latency_ms":)" + std::to_string(i % 1000) +
           R"(,"path":"/api/v1/items/)" + std::to_string(i) + R"("})";
  });
  // 200,000 rows still come down to exactly 50.
  const auto sampled = downsample_array(parse_json(big), 50, kNoQuery);
  ASSERT_TRUE(sampled);
  EXPECT_EQ(sampled->second.size(), 50u);
  const auto errors = downsample_array(
      parse_json(array_text(
          20'000,
          [](int i) { return R"({"id":)" + std::to_string(i) + R"(,"msg":"request failed"})"; })),
      50, kNoQuery);
  ASSERT_TRUE(errors);
  // Every row matches the error pattern, so rows 30-39 fill the room in row order after head 0-29,
  // the tail is 19,990-19,999, and no coverage rows follow.
  EXPECT_EQ(ids_of(errors->second), concat({range(0, 30), range(30, 40), range(19'990, 20'000)}));
  // Identical rows: the sample is still capped at max_rows.
  const auto same = downsample_array(
      parse_json(array_text(20'000, [](int) { return std::string(R"({"id":1,"msg":"a b c"})"); })),
      50, kNoQuery);
  ASSERT_TRUE(same);
  EXPECT_LE(same->second.size(), 50u);
}

}  // namespace
}  // namespace quobrel

namespace quobrel {
namespace {

using testing::parse_json;

// A plain reading of downsample_array: every value counted, every outlier candidate listed first.
std::optional<std::pair<std::uint64_t, json::Array>> reference_downsample(const json::Value& value,
                                                                          std::uint64_t m,
                                                                          const QueryWords& query) {
  // Like the real function, it gives nothing for a non-array, for an array of at most m rows, or
  // when any row is not an object.
  const json::Array* rows = value.if_array();
  if (rows == nullptr || rows->size() <= m) return std::nullopt;
  for (const json::Value& row : *rows)
    if (!row.is_object()) return std::nullopt;
  const std::uint64_t n = rows->size();
  std::vector<std::string> texts;
  for (const json::Value& row : *rows)
    texts.push_back(json::to_compact(row));
  std::vector<bool> keep(n, false);
  const auto h = static_cast<std::uint64_t>(std::llround(0.6 * static_cast<double>(m)));
  // Head is round(0.6m), raised to 1 when that is zero and capped at n.
  const std::uint64_t head = h == 0 ? 1 : std::min(h, n);
  for (std::uint64_t i = 0; i < head; ++i)
    keep[i] = true;
  const auto t = static_cast<std::uint64_t>(std::llround(0.2 * static_cast<double>(m)));
  // Tail is round(0.2m), raised to 1 when zero and capped at the rows after the head, but never
  // below 1; if the head covers every row, the tail's one row overlaps it.
  const std::uint64_t tail = t == 0 ? 1 : std::min(t, std::max<std::uint64_t>(n - head, 1));
  for (std::uint64_t i = n - tail; i < n; ++i)
    keep[i] = true;
  auto kept = [&] {
    return static_cast<std::uint64_t>(std::count(keep.begin(), keep.end(), true));
  };
  // Per member name, a count of each scalar value by its compact text; arrays and objects are
  // skipped.
  std::map<std::string, std::map<std::string, std::uint64_t>> counts;
  for (const json::Value& row : *rows)
    for (const auto& [name, v] : row.as_object())
      if (!v.is_array() && !v.is_object()) ++counts[name][json::to_compact(v)];
  // n = 30 gives k = 3 and rare = 1; n = 40 gives k = 4 and rare = 2.
  const std::size_t k = std::min<std::uint64_t>(std::max<std::uint64_t>(n / 10, 2), 24);
  const std::uint64_t rare = std::max<std::uint64_t>(n / 20, 1);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    // A row is a candidate when its compact text matches the error pattern or, failing that, when
    // some scalar member has between 2 and k distinct values and this row's value occurs at most
    // rare times.
    bool candidate = error_row_re().is_match(texts[i]).value();
    for (const auto& [name, v] : (*rows)[i].as_object()) {
      if (candidate) break;
      if (v.is_array() || v.is_object()) continue;
      const auto& values = counts[name];
      candidate =
          values.size() >= 2 && values.size() <= k && values.at(json::to_compact(v)) <= rare;
    }
    if (candidate) candidates.push_back(i);
  }
  // Candidates are taken in row order and stop once m rows are kept.
  for (const std::size_t i : candidates) {
    if (kept() >= m) break;
    keep[i] = true;
  }
  // Numeric extremes, compared as long doubles (exact for the numbers generated here).
  std::vector<std::string> names;
  for (const json::Value& row : *rows)
    for (const auto& [name, v] : row.as_object())
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  std::uint64_t extremes = 0;
  for (const std::string& name : names) {
    std::vector<std::pair<long double, std::size_t>> numbers;
    for (std::size_t i = 0; i < n; ++i)
      if (const json::Value* v = (*rows)[i].get(name); v != nullptr && v->is_number())
        numbers.emplace_back(std::stold(v->number_text()), i);
    // A member counts as numeric only when at least half the rows hold a number in it.
    if (2 * numbers.size() < n) continue;
    // The smallest value and, among equals, the first row; then the largest likewise.
    const auto low = std::min_element(numbers.begin(), numbers.end());
    // Among equal maxima the earlier row is treated as larger, so ties go to the first row, just
    // as min_element picks the first minimum.
    const auto high = std::max_element(numbers.begin(), numbers.end(), [](auto a, auto b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    for (const std::size_t i : {low->second, high->second}) {
      // Rows already kept are skipped without using up a place; at most m / 4 rows are added, even
      // when the sample is already full.
      if (keep[i] || extremes >= m / 4) continue;
      keep[i] = true;
      ++extremes;
    }
  }
  if (kept() < m) {
    std::vector<SampleItem> items;
    std::vector<std::size_t> row_of;
    for (std::size_t i = 0; i < n; ++i) {
      if (keep[i]) continue;
      double weight = 0;
      // A row's weight is the number of its lower-cased words found in the query; it stays 0
      // without a query.
      if (!query.empty())
        for (const std::string& w : lower_words(texts[i]))
          weight += query.contains(w) ? 1 : 0;
      items.push_back(make_sample_item(row_values_text((*rows)[i]), 1, weight));
      row_of.push_back(i);
    }
    // greedy_cover_select gives indexes into items, which row_of maps back to rows, and is asked
    // for at most the room left.
    for (const std::uint64_t c : greedy_cover_select(items, m - kept(), 0.5))
      keep[row_of[c]] = true;
  }
  // A sample that keeps every row is no sample.
  if (kept() >= n) return std::nullopt;
  json::Array sample;
  for (std::size_t i = 0; i < n; ++i)
    if (keep[i]) sample.push_back((*rows)[i]);
  return std::make_pair(n, std::move(sample));
}

TEST(DownsampleArray, AgreesWithAPlainReadingOnRandomArrays) {
  std::mt19937 rng(17);
  const std::vector<std::string> statuses = {"ok", "ok", "ok", "slow", "Error", "denied", "-"};
  const std::vector<std::string> hosts = {"web-1", "web-2", "db", "cache", "queue"};
  const std::vector<std::string> sizes = {"0",     "-0",   "12",    "1.2e1", "-3.5", "1e3",
                                          "999.9", "1E+3", "-1e-2", "7",     "250",  "0.001"};
  for (int trial = 0; trial < 400; ++trial) {
    // n from 1 to 120 and m from 0 to 39, so some arrays are at most m rows long and give no
    // sample.
    const int n = 1 + static_cast<int>(rng() % 120);
    const std::uint64_t m = rng() % 40;
    const int kinds = 1 + static_cast<int>(rng() % 30);
    const std::string text = array_text(n, [&](int i) {
      std::string row = R"({"id":)" + std::to_string(i);
      if (rng() % 3) row += R"(,"status":")" + statuses[rng() % statuses.size()] + "\"";
      row += R"(,"host":")" + hosts[rng() % hosts.size()] + "\"";
      row += R"(,"kind":)" + std::to_string(rng() % kinds);
      // Array and null members are skipped by the rare-value count and by the values text.
      if (rng() % 4 == 0) row += R"(,"tags":["a","b"],"flag":null)";
      if (rng() % 5 == 0) row += R"(,"note":"plain words )" + std::to_string(rng() % 9) + "\"";
      // Numeric in about two thirds of the rows, so sometimes under half; with ties.
      if (const unsigned form = rng() % 6; form < 4)
        row += R"(,"size":)" + sizes[rng() % sizes.size()];
      else if (form == 4)
        row += R"(,"size":"12")";
      return row + "}";
    });
    const json::Value rows = parse_json(text);
    // Odd trials weigh the sample by query words, even trials do not.
    const QueryWords query = trial % 2 ? QueryWords{"words", "db"} : QueryWords{};
    const auto got = downsample_array(rows, m, query);
    const auto want = reference_downsample(rows, m, query);
    ASSERT_EQ(got.has_value(), want.has_value()) << "trial " << trial;
    if (!got) continue;
    EXPECT_EQ(got->first, want->first) << "trial " << trial;
    EXPECT_EQ(json::to_compact(json::Value(got->second)),
              json::to_compact(json::Value(want->second)))
        << "trial " << trial;
  }
}

}  // namespace
}  // namespace quobrel
