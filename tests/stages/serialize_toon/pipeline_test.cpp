// The serialize-toon stage inside a whole pipeline run, with the library's adapters and token
// counters: the note's tokens count against the saving, so a small table is reverted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"
#include "json/equal.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "stages/serialize_toon/realistic_tables.h"
#include "stages/serialize_toon/stage.h"

namespace quobrel {
namespace {

// Hygiene and dedup are turned off so that serialize-toon is the only stage that runs, which is
// why each test expects exactly one stage report.
DenseConfig serialize_only() {
  DenseConfig config;
  config.hygiene = false;
  config.dedup = false;
  config.serialize = true;
  return config;
}

// The raw string stops right after `"content":`, so write_string appends the text as an escaped
// JSON string, and the final `}]}` closes the message, the messages array and the body.
std::string chat_body(const std::string& text) {
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":)";
  json::write_string(text, body);
  return body + "}]}";
}

// A parse failure is recorded with EXPECT, not ASSERT, and a default Value is returned, so the
// comparisons that follow fail instead of reading an error result.
json::Value parsed(const std::string& text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok());
  return v.ok() ? std::move(v).value() : json::Value();
}

// Sixty rows are enough for the saving to outweigh the note. The body has no system message, so
// the note arrives as a new one at index 0 and the converted table shifts to index 1.
TEST(SerializeToonPipeline, LargeTableIsKeptWithItsNote) {
  const std::string table = testing::realistic_table(testing::TableKind::Inventory, 60);
  Result<PipelineOutput> run = run_pipeline(chat_body(table), Provider::OpenAi, serialize_only());
  ASSERT_TRUE(run.ok()) << run.error().detail();
  ASSERT_EQ(run->stages.size(), 1u);
  const StageReport& report = run->stages[0];
  EXPECT_EQ(report.name, "serialize-toon");
  EXPECT_TRUE(report.applied);
  EXPECT_LT(report.tokens_after, report.tokens_before);
  const json::Value out = parsed(run->request_json);
  EXPECT_EQ(json::pointer_get(out, "/messages/0/role")->as_string(), "system");
  EXPECT_EQ(json::pointer_get(out, "/messages/0/content")->as_string(), TOON_NOTE);
  EXPECT_TRUE(json::pointer_get(out, "/messages/1/content")->as_string().starts_with("[60]{sku,"));
}

// Two rows of two one-digit members save fewer tokens than the note costs, so the stage reports
// "no token reduction" and the request must equal the input.
TEST(SerializeToonPipeline, SmallTableDoesNotPayForTheNote) {
  const std::string body = chat_body(R"([{"a":1,"b":2},{"a":3,"b":4}])");
  Result<PipelineOutput> run = run_pipeline(body, Provider::OpenAi, serialize_only());
  ASSERT_TRUE(run.ok()) << run.error().detail();
  ASSERT_EQ(run->stages.size(), 1u);
  EXPECT_FALSE(run->stages[0].applied);
  EXPECT_EQ(run->stages[0].note, "no token reduction");
  EXPECT_TRUE(json::deep_equal(parsed(run->request_json), parsed(body)));
}

// Each API shape with a system text and two user texts; where the system text (and the notes
// after it) end up.
struct Shape {
  // Label shown in SCOPED_TRACE.
  const char* name;
  Provider provider;
  // Builds a body with the fixed system text "Be brief." and the two user texts. The lambdas in
  // shapes() capture nothing, so they convert to this plain function pointer.
  std::string (*body)(const std::string& a, const std::string& b);
  // JSON pointer to the system text after the run. For Google it is parts/1, because the note
  // becomes its own part after the untouched "Be brief." part, so the prefix there is empty.
  const char* system;
  const char* first;
  std::string prefix;  // what stands before the note in the system text
};

// Encodes the text as a JSON string literal, with quotes and escapes, for splicing into the
// hand-built bodies.
std::string literal(const std::string& text) {
  return json::to_compact(json::Value(text));
}

// A function-local static, so the vector is built once on first call and shared by every test.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"chat", Provider::OpenAi,
       [](const std::string& a, const std::string& b) {
         return R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
                R"({"role":"user","content":)" +
                literal(a) + R"(},{"role":"user","content":)" + literal(b) + "}]}";
       },
       "/messages/0/content", "/messages/1/content", "Be brief.\n"},
      {"responses", Provider::OpenAi,
       [](const std::string& a, const std::string& b) {
         return R"({"model":"gpt-4o","instructions":"Be brief.","input":[{"role":"user","content":)" +
                literal(a) + R"(},{"role":"user","content":)" + literal(b) + "}]}";
       },
       "/instructions", "/input/0/content", "Be brief.\n"},
      {"anthropic", Provider::Anthropic,
       [](const std::string& a, const std::string& b) {
         return R"({"model":"claude-sonnet-4","max_tokens":100,"system":"Be brief.","messages":[)"
                R"({"role":"user","content":)" +
                literal(a) + R"(},{"role":"user","content":)" + literal(b) + "}]}";
       },
       "/system", "/messages/0/content", "Be brief.\n\n"},
      {"google", Provider::Google,
       [](const std::string& a, const std::string& b) {
         // Both user texts are parts of one contents entry, so the first text is parts/0 of
         // contents/0.
         return R"({"systemInstruction":{"parts":[{"text":"Be brief."}]},"contents":[{"role":"user","parts":[{"text":)" +
                literal(a) + R"(},{"text":)" + literal(b) + "}]}]}";
       },
       "/systemInstruction/parts/1/text", "/contents/0/parts/0/text", ""},
  };
  return all;
}

// Forty users, flat or with a nested address.
std::string users(bool nested) {
  // City cycles with i % 3 and zip is 10000 + i. For example, i = 4 gives Osaka and "10004", and i
  // = 0 gives Lisbon.
  std::string out = "[";
  for (int i = 0; i < 40; ++i) {
    const std::string city = i % 3 == 0 ? "Lisbon" : i % 3 == 1 ? "Osaka" : "Quito";
    const std::string where = nested ? R"("address":{"city":")" + city + R"(","zip":")" +
                                           std::to_string(10000 + i) + R"("})"
                                     : R"("city":")" + city + R"(")";
    // A comma goes before every row except the first.
    out += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"name":"user )" +
           std::to_string(i) + R"(",)" + where + "}";
  }
  return out + "]";
}

// The TOON note gains its line on dotted names when, and only when, a table was flattened: in
// every API shape, through the whole pipeline, also when another text holds a flat table.
TEST(SerializeToonPipeline, FlattenedTablesAddTheDottedNameLineOnEveryShape) {
  DenseConfig config = serialize_only();
  // With flattening on, the nested address becomes the columns address.city and address.zip, which
  // is what makes the note gain its dotted-name line.
  config.serialize_flatten = true;
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool flattened;
  };
  // `flattened` is true whenever either text holds the nested table; "plain words" is not JSON and
  // stays as it is.
  const Case cases[] = {
      {"flat tables only", users(false), users(false), false},
      {"one nested table", users(true), "plain words", true},
      {"a nested and a flat table", users(false), users(true), true},
  };
  for (const Shape& shape : shapes()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shape.name) + ": " + c.what);
      Result<PipelineOutput> run = run_pipeline(shape.body(c.a, c.b), shape.provider, config);
      ASSERT_TRUE(run.ok()) << run.error().detail();
      ASSERT_EQ(run->stages.size(), 1u);
      EXPECT_TRUE(run->stages[0].applied);
      const json::Value out = parsed(run->request_json);
      const json::Value* system = json::pointer_get(out, shape.system);
      ASSERT_NE(system, nullptr);
      // One note follows the shape's own separator even when both texts were converted, so the
      // note is added once per request, not once per text.
      EXPECT_EQ(system->as_string(), shape.prefix + toon_note(c.flattened));
      const std::string& first = json::pointer_get(out, shape.first)->as_string();
      // Only the second case has the nested table as `a`. In the third case `a` is flat and `b` is
      // nested, so the first text still expects the flat header.
      EXPECT_TRUE(first.starts_with(c.a == users(true) ? "[40]{id,name,address.city,address.zip}:"
                                                       : "[40]{id,name,city}:"))
          << first.substr(0, 60);
    }
  }
  // Byte for byte the old note when nothing was flattened.
  EXPECT_EQ(toon_note(false), TOON_NOTE);
}

}  // namespace
}  // namespace quobrel
