/*
 * Checks that resolve_config runs the pipeline with the configuration it resolves from the
 * environment and the config file. It also checks that run_parsed_pipeline over an already parsed
 * body gives what run_pipeline gives over the text. Resolution reads environment variables, so
 * those cases run in child processes through in_child, which clears the config variables and sets
 * only the given ones. same_result compares two results field by field, or two failures by their
 * errors.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/presets.h"
#include "config/resolve.h"
#include "config/support.h"

namespace quobrel {
namespace {

using testing_support::in_child;
using testing_support::TempDir;

// Whether two pipeline results are the same (outputs field for field, errors by their chain).
bool same_result(const Result<PipelineOutput>& a, const Result<PipelineOutput>& b) {
  // A success never equals a failure; two failures are compared only through Error's equality.
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return a.error() == b.error();
  const PipelineOutput& x = *a;
  const PipelineOutput& y = *b;
  return x.request_json == y.request_json && x.provider == y.provider && x.model == y.model &&
         x.tokenizer_label == y.tokenizer_label && x.tokenizer_exact == y.tokenizer_exact &&
         x.input_tokens_before == y.input_tokens_before &&
         x.input_tokens_after == y.input_tokens_after &&
         x.frozen_input_tokens == y.frozen_input_tokens && x.output_shaped == y.output_shaped &&
         x.stages == y.stages;
}

TEST(ResolveConfigDeathTest, RunsThePipelineWithTheResolvedRecord) {
  const std::string request =
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
      R"({"role":"user","content":"Say hello. Say hello. Say hello."}]})";
  TempDir dir;
  const std::string cfg = dir.write("c.toml", "output_compact_code = true\ndedup = false\n");
  in_child({{"QUOBREL_CONFIG", cfg}}, [&] {
    // Built from the defaults with just the two keys the file sets, so a match shows the file was
    // read and nothing else changed.
    DenseConfig expected = DenseConfig::defaults();
    expected.output_compact_code = true;
    expected.dedup = false;
    const Result<PipelineOutput> r = resolve_config(request, std::nullopt);
    // The file's record, not the defaults, shaped the output.
    return r.ok() && r->output_shaped &&
           same_result(r, run_pipeline(request, std::nullopt, expected)) &&
           same_result(resolve_config(request, Provider::Anthropic),
                       run_pipeline(request, Provider::Anthropic, expected));
  });
  in_child({{"QUOBREL_PRESET", "nope"}}, [&] {
    testing_support::RawStderrCapture err;
    const bool same = same_result(resolve_config(request, std::nullopt),
                                  run_pipeline(request, std::nullopt, *resolve_preset("auto")));
    // An unknown preset resolves as "auto"; rfind with position 0 only matches at the start, so
    // the warning must be the first thing written to stderr.
    return same && err.take().rfind("quobrel: unknown QUOBREL_PRESET 'nope'", 0) == 0;
  });
  // A request the pipeline refuses is refused the same way.
  in_child({{"QUOBREL_PRESET", "safe"}}, [&] {
    Result<PipelineOutput> r = resolve_config("{not json", std::nullopt);
    return !r.ok() &&
           same_result(r, run_pipeline("{not json", std::nullopt, *resolve_preset("safe")));
  });
}

std::string read_sample(const std::string& name) {
  // QUOBREL_SOURCE_DIR comes from the build; a missing file leaves the text empty, which the
  // ASSERT below catches.
  std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A caller may parse the request, drop its text and run the stages on the parsed body: the result
// is the one the text gives.
TEST(RunParsedPipeline, EqualsTheRunOverTheText) {
  const char* samples[] = {"agent_chat.json", "ops_responses.json", "rag_anthropic.json",
                           "code_google.json"};
  for (const char* name : samples) {
    for (const char* preset : {"agent", "aggressive", "auto"}) {
      SCOPED_TRACE(std::string(name) + " " + preset);
      std::string text = read_sample(name);
      ASSERT_FALSE(text.empty());
      const DenseConfig config = *resolve_preset(preset);
      const Result<PipelineOutput> whole = run_pipeline(text, std::nullopt, config);
      ASSERT_TRUE(whole.ok());
      Result<json::Value> body = parse_request(text);
      ASSERT_TRUE(body.ok());
      // Swapping with an empty string frees the text's buffer, so the parsed body must not depend
      // on the request text staying alive.
      std::string().swap(text);
      EXPECT_TRUE(
          same_result(run_parsed_pipeline(std::move(body).value(), std::nullopt, config), whole));
    }
  }
  // A body that is not JSON gives the run's error.
  const Result<json::Value> bad = parse_request("{not json");
  const Result<PipelineOutput> run =
      run_pipeline("{not json", std::nullopt, DenseConfig::defaults());
  ASSERT_FALSE(bad.ok());
  ASSERT_FALSE(run.ok());
  // parse_request and run_pipeline must refuse the same bad text with equal errors.
  EXPECT_EQ(bad.error(), run.error());
}

}  // namespace
}  // namespace quobrel
