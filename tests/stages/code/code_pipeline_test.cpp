// The skeleton and minify-code stages inside whole pipeline runs, with the library's adapters.
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/driver.h"
#include "provider/adapter.h"
#include "stages/code/code_shapes.h"
#include "stages/code/skeleton.h"

namespace quobrel {
namespace {

// Turns off hygiene, serialize and dedup so that only skeleton and minify-code run; the tests
// count exactly two stage reports, or one once minify_code is also off, and depend on these
// switches.
DenseConfig code_stages_only() {
  DenseConfig config;
  config.hygiene = false;
  config.serialize = false;
  config.dedup = false;
  config.skeletonize = true;
  config.minify_code = true;
  return config;
}

// Four functions with the same loop body, indented by four spaces; long enough that eliding a body
// saves tokens, and the indentation gives minify-code something to strip.
std::string rust_module() {
  std::string code = "use std::collections::HashMap;\n\n";
  for (const char* name : {"open_ledger", "post_entry", "close_period", "audit_trail"}) {
    code += "pub fn " + std::string(name) + "(book: &mut Book) -> Result<(), Error> {\n";
    code += "    let mut seen: HashMap<u64, u64> = HashMap::new();\n";
    code += "    for row in book.rows.iter() {\n";
    code += "        seen.insert(row.id, row.amount);\n";
    code += "    }\n";
    code += "    Ok(())\n}\n\n";
  }
  return code;
}

// The module goes in the first user message and the last one names post_entry; the expectations
// show open_ledger elided while post_entry keeps its body.
TEST(CodeStagesInThePipeline, AnthropicRequest) {
  json::Object body;
  body.set("model", json::Value("claude-3-5-sonnet"));
  body.set("max_tokens", json::Value::number(512));
  json::Array messages;
  json::Object user1;
  user1.set("role", json::Value("user"));
  user1.set("content", json::Value("My module:\n```rust\n" + rust_module() + "```"));
  messages.push_back(json::Value(std::move(user1)));
  json::Object assistant;
  assistant.set("role", json::Value("assistant"));
  assistant.set("content", json::Value("Understood."));
  messages.push_back(json::Value(std::move(assistant)));
  json::Object user2;
  user2.set("role", json::Value("user"));
  user2.set("content", json::Value("Why does post_entry double count?"));
  messages.push_back(json::Value(std::move(user2)));
  body.set("messages", json::Value(std::move(messages)));

  // run_pipeline takes the request as compact JSON text, not as a parsed value.
  Result<PipelineOutput> run = run_pipeline(json::to_compact(json::Value(std::move(body))),
                                            Provider::Anthropic, code_stages_only());
  // ASSERT, not EXPECT: the run-> accesses below need a successful result.
  ASSERT_TRUE(run.ok()) << run.error().detail();
  ASSERT_EQ(run->stages.size(), 2u);
  EXPECT_EQ(run->stages[0].name, "skeleton");
  EXPECT_TRUE(run->stages[0].applied);
  // The skeleton stage must have lowered the token count, not merely run.
  EXPECT_LT(run->stages[0].tokens_after, run->stages[0].tokens_before);
  EXPECT_EQ(run->stages[1].name, "minify-code");
  EXPECT_TRUE(run->stages[1].applied);

  const json::Value out = json::parse(run->request_json).value();
  const std::string& text = json::pointer_get(out, "/messages/0/content")->as_string();
  // The placeholder that replaces an elided body, braces and ellipsis comment included; it follows
  // the signature after one space.
  const std::string e = "{ /* \u2026 */ }";
  EXPECT_NE(text.find("pub fn open_ledger(book: &mut Book) -> Result<(), Error> " + e),
            std::string::npos)
      << text;
  // The body of the named function stays, but minify-code has pulled its first line to column
  // zero, hence "{\nlet mut seen" with no indent.
  EXPECT_NE(text.find("pub fn post_entry(book: &mut Book) -> Result<(), Error> {\nlet mut seen"),
            std::string::npos)
      << text;
  // No line feed followed by four spaces anywhere: every kept line lost its indentation.
  EXPECT_EQ(text.find("\n    "), std::string::npos) << text;
}

// The note travels with the stage's edit: kept when the edit is kept, gone when the token gate
// undoes the stage, here because placeholders longer than the bodies they replace, and the
// note itself, cost more than they save.
TEST(CodeStagesInThePipeline, SkeletonNoteGoesWithTheEdit) {
  // With minify off the pipeline runs the skeleton stage alone, so a single stage report is
  // expected.
  DenseConfig config = code_stages_only();
  config.minify_code = false;
  struct Case {
    const char* name;
    std::string text;
    bool applied;
  };
  // The long bodies are worth eliding; the one-token bodies of the tiny case are shorter than the
  // placeholder, so the pipeline is expected to undo the stage.
  const Case cases[] = {
      {"long bodies", "```rust\n" + rust_module() + "```\nWhy does post_entry double count?", true},
      {"tiny bodies", "```rust\nfn a() { b }\nfn c() { d }\n```\nthe of a", false},
  };
  for (const testing::CodeShape& shape : testing::code_shapes()) {
    for (const Case& c : cases) {
      // Labels each failure with the shape and case, since one test covers four shapes times two
      // cases.
      SCOPED_TRACE(std::string(shape.name) + ": " + c.name);
      // Alone, the stage elides and writes its note in both cases.
      StageContext alone;
      alone.provider = shape.provider;
      alone.body = json::parse(shape.body(c.text)).value();
      Extras extras;
      // Running the stage on its own, outside run_pipeline, leaves nothing that could take the
      // edit back.
      ASSERT_TRUE(code::SkeletonStage().run(alone, *adapter_for(shape.provider), extras).ok());
      // Counts the note in every string of the body at any depth, so it is found wherever the
      // adapter put it.
      EXPECT_EQ(testing::occurrences_in_strings(alone.body, code::SKELETON_NOTE), 1u);

      Result<PipelineOutput> run = run_pipeline(shape.body(c.text), shape.provider, config);
      ASSERT_TRUE(run.ok()) << run.error().detail();
      ASSERT_EQ(run->stages.size(), 1u);
      // The stage's note, if any, is printed on failure to show why it was kept or undone.
      EXPECT_EQ(run->stages[0].applied, c.applied) << run->stages[0].note.value_or("");
      const json::Value out = json::parse(run->request_json).value();
      EXPECT_EQ(testing::occurrences_in_strings(out, code::SKELETON_NOTE), c.applied ? 1u : 0u);
      const std::string& text = json::pointer_get(out, shape.text_pointer)->as_string();
      // The user text is unchanged exactly when the stage was undone.
      EXPECT_EQ(text == c.text, !c.applied);
      // When undone, the output equals the input parsed and written back compactly, so nothing of
      // the stage's edit remains in the body.
      if (!c.applied)
        EXPECT_EQ(run->request_json, json::to_compact(json::parse(shape.body(c.text)).value()));
    }
  }
}

}  // namespace
}  // namespace quobrel
