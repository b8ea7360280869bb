#include "stages/serialize_toon/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/dense_config.h"
#include "json/equal.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "provider/adapter.h"
#include "stages/serialize_toon/tables.h"

namespace quobrel {
namespace {

using testing::make_context;

SerializeToonOptions defaults() {
  return SerializeToonOptions{};
}

// The new text, or "=" when the text stays unchanged.
std::string serialized(std::string_view text, const SerializeToonOptions& options = defaults()) {
  Result<std::optional<SerializedText>> r = serialize_text(text, options);
  EXPECT_TRUE(r.ok()) << text;
  if (!r.ok() || !r.value()) return "=";
  return (r.value()->format == TableFormat::Csv ? "CSV:" : "TOON:") + r.value()->text;
}

TEST(SerializeToonNotes, FixedTexts) {
  EXPECT_EQ(TOON_NOTE.size(), 718u);
  std::size_t dashes = 0;
  for (std::size_t at = TOON_NOTE.find("\u2014"); at != std::string_view::npos;
       at = TOON_NOTE.find("\u2014", at + 1))
    ++dashes;
  EXPECT_EQ(dashes, 3u);
  EXPECT_EQ(std::count(TOON_NOTE.begin(), TOON_NOTE.end(), '\n'), 8);
  EXPECT_TRUE(TOON_NOTE.starts_with("Some data below uses TOON"));
  EXPECT_TRUE(TOON_NOTE.ends_with("equivalent JSON.\n"));
  EXPECT_NE(TOON_NOTE.find("Reading it:\n\n- A header"), std::string_view::npos);
  EXPECT_NE(TOON_NOTE.find("ordinary JSON.\n\nTOON is lossless"), std::string_view::npos);
  EXPECT_EQ(CSV_NOTE.size(), 83u);
  EXPECT_EQ(CSV_NOTE.find('\n'), std::string_view::npos);
}

TEST(SerializeToonNotes, FlattenedTablesAddOneLineToTheList) {
  EXPECT_EQ(toon_note(false), TOON_NOTE);
  const std::string note = toon_note(true);
  EXPECT_EQ(note.size(), TOON_NOTE.size() + TOON_FLATTENED_LINE.size());
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 9);
  const std::string_view line =
      "- A dotted field name such as `a.b` stands for the member `b` of the nested object `a`.\n";
  EXPECT_EQ(TOON_FLATTENED_LINE, line);
  // The list's last line, the new line, then the closing paragraph as before.
  EXPECT_NE(note.find(std::string("- Anything not in this tabular form is ordinary JSON.\n") +
                      std::string(line) +
                      "\nTOON is lossless: it encodes exactly the same data as the equivalent "
                      "JSON.\n"),
            std::string::npos);
  EXPECT_TRUE(note.starts_with(TOON_NOTE.substr(0, TOON_NOTE.find("\n\nTOON is lossless"))));
}

TEST(SerializeToonStage, ConstantsAndConfiguration) {
  DenseConfig config;
  config.serialize_min_rows = 3;
  config.serialize_nested = false;
  config.serialize_csv = true;
  config.serialize_flatten = true;
  config.serialize_buckets = true;
  std::unique_ptr<Stage> stage = SerializeToonStage::build(config);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->name(), "serialize-toon");
  EXPECT_EQ(stage->bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage->edit_scope(), EditScope::Content);
  EXPECT_FALSE(stage->needs_quality_gate());
  const SerializeToonOptions& o = static_cast<SerializeToonStage&>(*stage).options();
  EXPECT_EQ(o.min_rows, 3u);
  EXPECT_FALSE(o.nested);
  EXPECT_TRUE(o.csv && o.flatten && o.buckets);
  config.serialize = false;
  EXPECT_EQ(SerializeToonStage::build(config), nullptr);
  // The defaults: min_rows 2, nested on, the rest off.
  const SerializeToonOptions d = SerializeToonOptions::from_config(DenseConfig{});
  EXPECT_EQ(d.min_rows, 2u);
  EXPECT_TRUE(d.nested);
  EXPECT_FALSE(d.csv || d.flatten || d.buckets);
}

TEST(SerializeText, UniformTables) {
  const char* two = R"([{"id":1,"name":"Ada"},{"id":2,"name":"Bob"}])";
  EXPECT_EQ(serialized(two), "TOON:[2]{id,name}:\n  1,Ada\n  2,Bob");
  // Whitespace around the document is allowed.
  EXPECT_EQ(serialized(std::string(" \n") + two + "\n"), serialized(two));
  const char* one = R"([{"id":1,"name":"Ada"}])";
  EXPECT_EQ(serialized(one), "=");
  for (std::uint64_t min_rows : {0, 1}) {
    SerializeToonOptions o;
    o.min_rows = min_rows;
    EXPECT_EQ(serialized(one, o), "TOON:[1]{id,name}:\n  1,Ada");
  }
  EXPECT_EQ(serialized(R"({"id":1,"name":"Ada"})"), "=");  // a lone object is no table
}

TEST(SerializeText, CsvSwitchOnUniformTable) {
  SerializeToonOptions o;
  o.csv = true;
  EXPECT_EQ(serialized(R"([{"id":1,"name":"Ada"},{"id":2,"name":"Bob"}])", o),
            "CSV:id,name\n1,Ada\n2,Bob");
  // Uniform header order is byte order, uppercase first.
  EXPECT_EQ(serialized(R"([{"b":1,"a":2,"Z":3},{"b":4,"a":5,"Z":6}])", o),
            "CSV:Z,a,b\n3,2,1\n6,5,4");
  // Rows without members have no CSV form: TOON.
  EXPECT_EQ(serialized("[{},{}]", o), "TOON:[2]:\n  -\n  -");
}

TEST(SerializeText, MostlySharedFieldsBecomeCsvWhateverTheSwitch) {
  // Five rows: a and b everywhere, c in four rows (frequent), d in three (not): F = 3 of 4.
  const char* rows =
      R"([{"a":1,"b":"x","c":true,"d":null},{"a":2,"b":"y","c":false,"d":1},{"a":3,"b":"z","c":true,"d":2},{"a":4,"b":"w","c":false},{"a":5,"b":"v"}])";
  const std::string want = "CSV:a,b,c,d\n1,x,true,\n2,y,false,1\n3,z,true,2\n4,w,false,\n5,v,,";
  EXPECT_EQ(serialized(rows), want);
  SerializeToonOptions o;
  o.csv = true;
  EXPECT_EQ(serialized(rows, o), want);
  // One frequent key of four: no CSV, and nothing else applies.
  EXPECT_EQ(
      serialized(
          R"([{"a":1,"d":1,"e":1,"f":1},{"a":1,"d":1,"e":1,"f":1},{"a":1,"d":1,"e":1,"f":1},{"a":1},{"a":1}])"),
      "=");
  // Below min_rows: step skipped.
  o.min_rows = 6;
  EXPECT_EQ(serialized(rows, o), "=");
  // A nested value in any row keeps the rows out of CSV.
  EXPECT_EQ(serialized(R"([{"a":1,"b":2},{"a":1,"b":[2]}])"), "=");
}

// The CSV form only where it reads back to the table: otherwise step 5 leaves the text alone and
// the csv switch gives way to TOON.
TEST(SerializeText, CsvOnlyWhenItReadsBack) {
  SerializeToonOptions csv_on;
  csv_on.csv = true;
  struct Case {
    const char* what;
    const char* json;
    bool csv;
    std::string want;
  };
  const Case cases[] = {
      // Five rows, one without "note": true and "true", "" and null and missing, a padded text.
      {"mostly shared rows with every ambiguity",
       R"([{"id":1,"flag":true,"note":"x"},{"id":2,"flag":"true","note":""},{"id":3,"flag":false,"note":null},{"id":4,"flag":true,"note":" padded "},{"id":5,"flag":false}])",
       false, "="},
      {"mostly shared rows, true and \"true\"",
       R"([{"id":1,"flag":true},{"id":2,"flag":"true"},{"id":3}])", false, "="},
      {"mostly shared rows, \"\" and missing", R"([{"id":1,"n":""},{"id":2,"n":"x"},{"id":3}])",
       false, "="},
      {"mostly shared rows, null and missing", R"([{"id":1,"n":null},{"id":2,"n":"x"},{"id":3}])",
       false, "CSV:id,n\n1,\n2,x\n3,"},
      {"mostly shared rows, padded text", R"([{"id":1,"n":" a "},{"id":2,"n":"x"},{"id":3}])",
       false, "CSV:id,n\n1,\" a \"\n2,x\n3,"},
      {"uniform table, \"12\" and 12", R"([{"id":1,"v":12},{"id":2,"v":"12"}])", true,
       "TOON:[2]{id,v}:\n  1,12\n  2,\"12\""},
      {"uniform table, \"null\" and null", R"([{"id":1,"v":null},{"id":2,"v":"null"}])", true,
       "TOON:[2]{id,v}:\n  1,null\n  2,\"null\""},
      {"uniform table, \"\" and null", R"([{"id":1,"v":""},{"id":2,"v":null}])", true,
       "TOON:[2]{id,v}:\n  1,\"\"\n  2,null"},
      {"uniform table that reads back", R"([{"id":1,"v":"12"},{"id":2,"v":"x y"}])", true,
       "CSV:id,v\n1,12\n2,x y"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serialized(c.json, c.csv ? csv_on : defaults()), c.want) << c.what;
}

TEST(SerializeText, Buckets) {
  SerializeToonOptions o;
  o.buckets = true;
  EXPECT_EQ(serialized(R"([{"a":1,"b":2},{"a":3,"b":4},{"c":5,"d":6},{"d":8,"c":7}])", o),
            "TOON:[2]{a,b}:\n  1,2\n  3,4\n\n[2]{c,d}:\n  5,6\n  7,8");
  // Three and one: a group below min_rows.
  EXPECT_EQ(serialized(R"([{"a":1,"b":2},{"a":3,"b":4},{"a":5,"b":6},{"c":5,"d":6}])", o), "=");
  // Fewer than 2 x min_rows rows.
  EXPECT_EQ(serialized(R"([{"a":1,"b":2},{"a":3,"b":4},{"c":5,"d":6}])", o), "=");
  // A min_rows so large that twice it does not fit in 64 bits.
  SerializeToonOptions huge = o;
  huge.min_rows = ~std::uint64_t{0};
  EXPECT_EQ(serialized(R"([{"a":1,"b":2},{"a":3,"b":4},{"c":5,"d":6},{"d":8,"c":7}])", huge), "=");
  // Off by default.
  EXPECT_EQ(serialized(R"([{"a":1,"b":2},{"a":3,"b":4},{"c":5,"d":6},{"c":7,"d":8}])"), "=");
}

TEST(SerializeText, BucketsKeepTheRowOrder) {
  // Alternating key sets would come out as a, a, c, c: the array's order would be lost.
  SerializeToonOptions o;
  o.buckets = true;
  o.min_rows = 1;
  const char* alternating = R"([{"a":1},{"c":2},{"a":3},{"c":4}])";
  EXPECT_EQ(serialized(alternating, o), "=");
  EXPECT_EQ(serialized(R"([{"a":1},{"a":2},{"c":3},{"a":4}])", o), "=");
  // Runs in order are bucketed.
  EXPECT_EQ(serialized(R"([{"a":1},{"a":2},{"c":3}])", o),
            "TOON:[2]{a}:\n  1\n  2\n\n[1]{c}:\n  3");
}

TEST(SerializeText, NestedTables) {
  const char* doc = R"({"total": 2, "rows": [{"id":1,"ok":true},{"id":2,"ok":false}]})";
  EXPECT_EQ(serialized(doc), "TOON:{\"total\":2,\"rows\":\"[2]{id,ok}:\\n  1,true\\n  2,false\"}");
  SerializeToonOptions o;
  o.nested = false;
  EXPECT_EQ(serialized(doc, o), "=");
  EXPECT_EQ(serialized(R"({"a":1,"b":[1,2],"c":{"d":"e"}})"), "=");  // no table inside
}

TEST(SerializeText, Flattening) {
  SerializeToonOptions o;
  o.flatten = true;
  const char* rows = R"([{"id":1,"b":{"c":"x","d":{"e":2}}},{"id":2,"b":{"c":"y","d":{"e":3}}}])";
  EXPECT_EQ(serialized(rows, o), "TOON:[2]{id,b.c,b.d.e}:\n  1,x,2\n  2,y,3");
  EXPECT_EQ(serialized(rows), "=");  // off by default
  // Refusals leave the rows unflattened.
  EXPECT_EQ(serialized(R"([{"id":1,"b":{"c":[1]}},{"id":2,"b":{"c":[2]}}])", o), "=");
  EXPECT_EQ(serialized(R"([{"b.c":1,"b":{"c":2}},{"b.c":3,"b":{"c":4}}])", o), "=");
  // Flattened rows that are not uniform are given up too.
  EXPECT_EQ(serialized(R"([{"id":1,"b":{"c":1}},{"id":2,"b":{"d":1}}])", o), "=");
  // Flattening also feeds the CSV switch.
  o.csv = true;
  EXPECT_EQ(serialized(rows, o), "CSV:b.c,b.d.e,id\nx,2,1\ny,3,2");
}

TEST(SerializeText, EmptyNestedObjectsAreNotFlattenedAway) {
  SerializeToonOptions o;
  o.flatten = true;
  // Flattening would give {id} and lose "tags"; the rows stay and nothing else applies.
  EXPECT_EQ(serialized(R"([{"id":1,"tags":{}},{"id":2,"tags":{}}])", o), "=");
  // Inside a document the untouched rows are still no table.
  EXPECT_EQ(serialized(R"([{"id":1,"m":{"a":1,"b":{}}},{"id":2,"m":{"a":2,"b":{}}}])", o), "=");
}

TEST(SerializeText, FlatteningStopsAtTheNameBudget) {
  SerializeToonOptions o;
  o.flatten = true;
  // A 16 KiB key above 4,096 members: every dotted name would repeat the key, 64 MiB of names
  // (and of TOON header) for a text of about 100 KiB. The rows stay unflattened.
  const std::string key(16384, 'k');
  std::string row = "{\"" + key + "\":{";
  for (int i = 0; i < 4096; ++i)
    row += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
  row += "}}";
  const std::string hostile = "[" + row + "," + row + "]";
  ASSERT_LT(toon::flatten_name_budget(hostile.size()), 2 * 4096 * key.size());
  EXPECT_EQ(serialized(hostile, o), "=");
  // The same shape with a short key is flattened.
  std::string short_row = "{\"k\":{";
  for (int i = 0; i < 4096; ++i)
    short_row += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":1";
  short_row += "}}";
  const std::string text = serialized("[" + short_row + "," + short_row + "]", o);
  EXPECT_TRUE(text.starts_with("TOON:[2]{k.m0,k.m1,")) << text.substr(0, 40);
}

TEST(SerializeText, RepeatedMemberNamesLeaveTheTextAlone) {
  // A reader that keeps one of the two values would encode a row with a value missing.
  EXPECT_EQ(serialized(R"([{"id":1,"id":2},{"id":3,"id":4}])"), "=");
  EXPECT_EQ(serialized(R"({"meta":{"k":1,"k":2},"rows":[{"a":1},{"a":2}]})"), "=");
}

TEST(SerializeText, TextsLeftAlone) {
  std::string deep;
  for (int i = 0; i < 200; ++i)
    deep += '[';
  deep += R"({"a":1},{"a":2})";
  for (int i = 0; i < 200; ++i)
    deep += ']';
  for (const std::string& text :
       {std::string("plain words"), std::string("[{\"a\":1},{\"a\":2}"), std::string("42"),
        std::string("\"a string\""), std::string("true"), std::string("null"), std::string("[]"),
        std::string("{}"), std::string("[1,2,3]"), std::string(R"({"a":{"b":1}})"), std::string(""),
        std::string("[{\"a\":1},{\"a\":2}] trailing"), deep}) {
    EXPECT_EQ(serialized(text), "=") << text.substr(0, 60);
  }
}

// Each API shape with three user texts: a TOON table, a CSV-bound table and a second TOON table.
struct ShapeCase {
  const char* name;
  Provider provider;
  std::string (*body)(const std::vector<std::string>& texts);
  // Where the notes land, and what the texts become.
  const char* system_pointer;
  std::string (*texts_pointer)(std::size_t i);
};

std::string quoted(const std::string& s) {
  std::string out;
  json::write_string(s, out);
  return out;
}

const ShapeCase kShapes[] = {
    {"chat", Provider::OpenAi,
     [](const std::vector<std::string>& t) {
       std::string b = R"({"model":"gpt-4o","messages":[)";
       for (std::size_t i = 0; i < t.size(); ++i)
         b += (i ? "," : "") + std::string(R"({"role":"user","content":)") + quoted(t[i]) + "}";
       return b + "]}";
     },
     "/messages/0/content",
     [](std::size_t i) { return "/messages/" + std::to_string(i + 1) + "/content"; }},
    {"responses", Provider::OpenAi,
     [](const std::vector<std::string>& t) {
       std::string b = R"({"model":"gpt-4o","input":[)";
       for (std::size_t i = 0; i < t.size(); ++i)
         b += (i ? "," : "") + std::string(R"({"role":"user","content":)") + quoted(t[i]) + "}";
       return b + "]}";
     },
     "/instructions", [](std::size_t i) { return "/input/" + std::to_string(i) + "/content"; }},
    {"anthropic", Provider::Anthropic,
     [](const std::vector<std::string>& t) {
       std::string b = R"({"model":"claude-sonnet-4","max_tokens":100,"messages":[)";
       for (std::size_t i = 0; i < t.size(); ++i)
         b += (i ? "," : "") + std::string(R"({"role":"user","content":)") + quoted(t[i]) + "}";
       return b + "]}";
     },
     "/system", [](std::size_t i) { return "/messages/" + std::to_string(i) + "/content"; }},
    {"google", Provider::Google,
     [](const std::vector<std::string>& t) {
       std::string b = R"({"contents":[)";
       for (std::size_t i = 0; i < t.size(); ++i)
         b += (i ? "," : "") + std::string(R"({"role":"user","parts":[{"text":)") + quoted(t[i]) +
              "}]}";
       return b + "]}";
     },
     "/systemInstruction/parts",
     [](std::size_t i) { return "/contents/" + std::to_string(i) + "/parts/0/text"; }},
};

std::string system_text(const ShapeCase& shape, const json::Value& body) {
  const json::Value* v = json::pointer_get(body, shape.system_pointer);
  if (v == nullptr) return "<none>";
  if (v->is_string()) return v->as_string();
  // Google: one part per note.
  std::string out;
  for (const json::Value& part : v->as_array())
    out += (out.empty() ? "" : "|") + part.get("text")->as_string();
  return out;
}

TEST(SerializeToonRun, NotesOncePerCallToonFirstOnEveryShape) {
  const std::vector<std::string> texts = {
      R"([{"id":1,"name":"Ada"},{"id":2,"name":"Bob"}])",
      R"([{"a":1,"b":2},{"a":3}])",
      R"({"n":1,"rows":[{"x":"p"},{"x":"q"}]})",
  };
  const std::vector<std::string> want = {
      "[2]{id,name}:\n  1,Ada\n  2,Bob",
      "a,b\n1,2\n3,",
      "{\"n\":1,\"rows\":\"[2]{x}:\\n  p\\n  q\"}",
  };
  for (const ShapeCase& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    StageContext context = make_context(shape.body(texts), shape.provider);
    Extras extras;
    SerializeToonStage stage(defaults());
    ASSERT_TRUE(stage.run(context, *adapter_for(shape.provider), extras).ok());
    EXPECT_TRUE(extras.empty());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const json::Value* v = json::pointer_get(context.body, shape.texts_pointer(i));
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->as_string(), want[i]);
    }
    const std::string sep = shape.provider == Provider::Anthropic ? "\n\n"
                            : shape.provider == Provider::Google  ? "|"
                                                                  : "\n";
    EXPECT_EQ(system_text(shape, context.body),
              std::string(TOON_NOTE) + sep + std::string(CSV_NOTE));
  }
}

TEST(SerializeToonRun, OnlyTheNotesOfWrittenForms) {
  for (const ShapeCase& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    {
      StageContext context = make_context(
          shape.body({R"([{"a":1,"b":2},{"a":3}])", R"([{"a":1},{"b":2,"a":1}])"}), shape.provider);
      Extras extras;
      ASSERT_TRUE(
          SerializeToonStage(defaults()).run(context, *adapter_for(shape.provider), extras).ok());
      EXPECT_EQ(system_text(shape, context.body), std::string(CSV_NOTE));
    }
    {
      StageContext context = make_context(
          shape.body({R"([{"a":1},{"a":2}])", "not json", R"([{"b":1},{"b":2}])"}), shape.provider);
      Extras extras;
      ASSERT_TRUE(
          SerializeToonStage(defaults()).run(context, *adapter_for(shape.provider), extras).ok());
      EXPECT_EQ(system_text(shape, context.body), std::string(TOON_NOTE));
    }
  }
}

TEST(SerializeToonRun, NothingConvertedLeavesTheRequestAsItWas) {
  for (const ShapeCase& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const std::string body = shape.body({"hello", "[1,2]", R"({"a":{"b":1}})", "[{\"a\":1}]"});
    StageContext context = make_context(body, shape.provider);
    Extras extras;
    ASSERT_TRUE(
        SerializeToonStage(defaults()).run(context, *adapter_for(shape.provider), extras).ok());
    EXPECT_TRUE(json::deep_equal(context.body, testing::parse_json(body)));
  }
}

TEST(SerializeToonRun, OnlyEditableTextsChange) {
  // System texts are never editable; a table there stays JSON.
  const std::string table = R"([{"a":1},{"a":2}])";
  StageContext context =
      make_context(R"({"model":"gpt-4o","messages":[{"role":"system","content":)" + quoted(table) +
                   R"(},{"role":"user","content":)" + quoted(table) + "}]}");
  Extras extras;
  ASSERT_TRUE(
      SerializeToonStage(defaults()).run(context, *adapter_for(Provider::OpenAi), extras).ok());
  EXPECT_EQ(json::pointer_get(context.body, "/messages/0/content")->as_string(),
            table + "\n" + std::string(TOON_NOTE));
  EXPECT_EQ(json::pointer_get(context.body, "/messages/1/content")->as_string(),
            "[2]{a}:\n  1\n  2");
}

}  // namespace
}  // namespace quobrel
