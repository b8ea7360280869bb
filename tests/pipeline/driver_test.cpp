/*
 * Drives run_pipeline_with over whole requests. A run parses the body, takes the given provider or
 * detects one, picks a tokenizer, resolves the automatic preset, builds and runs the stages in
 * order, and writes the body back as compact JSON. Harness swaps in test adapters, a counting
 * tokenizer whose log spans the run, and a stage builder that records the configuration it was
 * given. Stages are FnStage objects wrapping lambdas, and report builds the StageReport each stage
 * should yield. The tests pin which stages are kept or reverted by token count, quality gate and
 * failure, and what a revert restores.
 */
#include "pipeline/driver.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/presets.h"
#include "engine.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "tokens/select_tokenizer.h"

namespace quobrel {
namespace {

using testing::CountingCounter;
using testing::CountLog;
using testing::FnStage;
using testing::parse_json;
using testing::StageFn;
using testing::TestAdapter;

// Runs whole requests with test adapters, an optional counting counter and the test's stages,
// and remembers the configuration the stage list was built from.
struct Harness {
  // services() picks from this array by provider_id(p), so each entry serves the provider it was
  // built with.
  std::array<TestAdapter, 3> adapters = {TestAdapter(Provider::OpenAi),
                                         TestAdapter(Provider::Anthropic),
                                         TestAdapter(Provider::Google)};
  // Shared with every CountingCounter the services create, so a test sees the encodings of the
  // whole run in one log.
  std::shared_ptr<CountLog> log = std::make_shared<CountLog>();
  // When false, the library's select_tokenizer is used; the tokenizer-label tests depend on that.
  bool counting = true;
  std::function<StageList()> make_stages = [] { return StageList{}; };
  // Set by build_stages to the configuration it is handed, which after an automatic preset is the
  // resolved preset. It stays empty if no stages were built.
  std::optional<DenseConfig> effective;

  PipelineServices services() {
    PipelineServices s;
    // The service lambdas capture this, so the harness must stay in place while they are in use.
    s.adapter_for = [this](Provider p) -> const ProviderAdapter* {
      return &adapters[provider_id(p)];
    };
    s.select_tokenizer =
        [this](Provider p, std::optional<std::string_view> model) -> std::unique_ptr<TokenCounter> {
      if (counting) return std::make_unique<CountingCounter>(log);
      return select_tokenizer(p, model);
    };
    s.build_stages = [this](const DenseConfig& config) {
      effective = config;
      return make_stages();
    };
    return s;
  }

  Result<PipelineOutput> run(std::string_view body, std::optional<Provider> provider = {},
                             const DenseConfig& config = DenseConfig::defaults()) {
    // The defaults leave provider detection on and use the default configuration.
    return run_pipeline_with(body, provider, config, services());
  }

  PipelineOutput run_ok(std::string_view body, std::optional<Provider> provider = {},
                        const DenseConfig& config = DenseConfig::defaults()) {
    Result<PipelineOutput> result = run(body, provider, config);
    // Turns a failed run into an exception carrying the error detail, so a test that expects
    // success fails with the reason.
    if (!result.ok()) throw std::runtime_error("run failed: " + result.error().detail());
    return std::move(result).value();
  }
};

StageFn set_text(std::string pointer, std::string text) {
  // Returns an error when no value exists at the pointer, and the loop reports that as a failed
  // stage.
  return [pointer, text](StageContext& context, const ProviderAdapter&, Extras&) -> Status {
    if (!json::pointer_replace(context.body, pointer, json::Value(text)))
      return Error("no text at " + pointer);
    return ok_status();
  };
}

std::unique_ptr<Stage> stage(std::string name, std::uint8_t bypass, std::uint8_t scope, StageFn fn,
                             bool needs_gate = false) {
  // needs_gate defaults to false. bypass and scope pass to FnStage unchanged, and the tests below
  // show what the driver does with each value.
  return std::make_unique<FnStage>(std::move(name), bypass, scope, needs_gate, std::move(fn));
}

using StageMaker = std::function<std::unique_ptr<Stage>()>;

// A stage-list builder making a fresh stage from each maker, in order.
template <class... M>
std::function<StageList()> stages_of(M... makers) {
  std::vector<StageMaker> list = {StageMaker(std::move(makers))...};
  // The makers are copied into the builder, so each call yields new stages and a harness run more
  // than once never reuses a stage.
  return [list] {
    StageList stages;
    for (const StageMaker& make : list)
      stages.push_back(make());
    return stages;
  };
}

StageReport report(std::string name, bool applied, std::uint64_t before, std::uint64_t after,
                   std::optional<std::string> note = std::nullopt) {
  // Arguments follow StageReport's member order: name, applied, tokens before, tokens after, note.
  return StageReport{std::move(name), applied, before, after, std::move(note)};
}

// ---- Provider detection ----

TEST(PipelineDetection, RulesInOrderWithNullMembers) {
  struct Case {
    const char* body;
    std::optional<Provider> expected;
  };
  // A member's presence decides a rule even when its value is null. Google's members are checked
  // first, then Anthropic's, then OpenAI's. "input" matches only together with "instructions" or
  // "max_output_tokens". A system role in messages must be spelled exactly "system" inside an
  // object element.
  const Case cases[] = {
      {R"({"contents":null})", Provider::Google},
      {R"({"systemInstruction":null})", Provider::Google},
      {R"({"system_instruction":null})", Provider::Google},
      {R"({"generationConfig":null})", Provider::Google},
      {R"({"generation_config":null})", Provider::Google},
      {R"({"system":null})", Provider::Anthropic},
      {R"({"stop_sequences":null})", Provider::Anthropic},
      {R"({"anthropic_version":null})", Provider::Anthropic},
      {R"({"input":null,"instructions":null})", Provider::OpenAi},
      {R"({"input":null,"max_output_tokens":null})", Provider::OpenAi},
      {R"({"max_completion_tokens":null})", Provider::OpenAi},
      {R"({"response_format":null})", Provider::OpenAi},
      {R"({"messages":[{"role":"user"},{"role":"system","content":"s"}]})", Provider::OpenAi},
      // Earlier rules win over later ones.
      {R"({"response_format":{},"system":"s","contents":[]})", Provider::Google},
      {R"({"max_completion_tokens":1,"anthropic_version":"v"})", Provider::Anthropic},
      {R"({"system":"s","messages":[{"role":"system","content":"x"}]})", Provider::Anthropic},
      {R"({"input":[],"instructions":"i","stop_sequences":[]})", Provider::Anthropic},
      // No rule holds.
      {R"({"input":[{"role":"user","content":"x"}]})", std::nullopt},
      {R"({"instructions":"i"})", std::nullopt},
      {R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]})", std::nullopt},
      {R"({"messages":[{"role":"System","content":"s"}]})", std::nullopt},
      {R"({"messages":[{"role":" system","content":"s"}]})", std::nullopt},
      {R"({"messages":[{"role":["system"]},"system",null]})", std::nullopt},
      {R"({"messages":{"role":"system"}})", std::nullopt},
      {R"({"messages":[]})", std::nullopt},
      {R"({})", std::nullopt},
      // "input" with a system message in "messages" still matches the last rule.
      {R"({"input":[],"messages":[{"role":"system"}]})", Provider::OpenAi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Harness h;
    Result<PipelineOutput> result = h.run(c.body);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error().detail();
      EXPECT_EQ(result->provider, *c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      // Detection failures carry no inner cause, so the chain holds only this message.
      EXPECT_EQ(result.error().detail(),
                "could not auto-detect provider from request shape; pass --provider "
                "openai|anthropic");
      EXPECT_EQ(result.error().chain().size(), 1u);
    }
  }
}

TEST(PipelineDetection, NonObjectBodies) {
  // None of these bodies can be detected, yet each runs with a given provider: there is no model,
  // the output is compact and no tokens are counted.
  for (const char* body : {"[1, 2]", R"("messages")", "12", "null", "true"}) {
    SCOPED_TRACE(body);
    Harness h;
    Result<PipelineOutput> detected = h.run(body);
    ASSERT_FALSE(detected.ok());
    EXPECT_EQ(detected.error().message(),
              "could not auto-detect provider from request shape; pass --provider "
              "openai|anthropic");

    Result<PipelineOutput> given = h.run(body, Provider::Anthropic);
    ASSERT_TRUE(given.ok()) << given.error().detail();
    EXPECT_EQ(given->provider, Provider::Anthropic);
    EXPECT_EQ(given->model, std::nullopt);
    EXPECT_EQ(given->request_json, json::to_compact(parse_json(body)));
    EXPECT_EQ(given->input_tokens_before, 0u);
  }
}

TEST(PipelineDetection, GivenProviderWinsOverTheBody) {
  Harness h;
  h.counting = false;
  // The body has members that look like Google, Anthropic and OpenAI. The given provider wins, and
  // with the library tokenizer "gpt-4o" is encoded exactly.
  const PipelineOutput out =
      h.run_ok(R"({"contents":[],"system":"s","model":"gpt-4o"})", Provider::OpenAi);
  EXPECT_EQ(out.provider, Provider::OpenAi);
  EXPECT_EQ(out.tokenizer_label, "tiktoken");
  EXPECT_TRUE(out.tokenizer_exact);
}

TEST(PipelineDetection, TokenizerFollowsProviderAndModel) {
  struct Case {
    const char* body;
    const char* label;
    bool exact;
  };
  // Google and Anthropic bodies get an approximate counter whatever the model. An OpenAI body gets
  // the exact tokenizer for a known model name, and the approximate one for an unknown name, a
  // number or no model.
  const Case cases[] = {
      {R"({"contents":[],"model":"gpt-4o"})", "approx(google)", false},
      {R"({"system":"s","model":"gpt-4o"})", "approx(anthropic)", false},
      {R"({"response_format":{},"model":"gpt-4o-mini"})", "tiktoken", true},
      {R"({"response_format":{},"model":"no-such-model"})", "o200k-approx", false},
      {R"({"response_format":{},"model":7})", "o200k-approx", false},
      {R"({"response_format":{}})", "o200k-approx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Harness h;
    h.counting = false;
    const PipelineOutput out = h.run_ok(c.body);
    EXPECT_EQ(out.tokenizer_label, c.label);
    EXPECT_EQ(out.tokenizer_exact, c.exact);
  }
}

TEST(PipelineModel, OnlyAStringModelIsTaken) {
  Harness h;
  EXPECT_EQ(h.run_ok(R"({"system":"s","model":"claude-x"})").model,
            std::optional<std::string>("claude-x"));
  // A number, a null or an absent model all leave model unset.
  EXPECT_EQ(h.run_ok(R"({"system":"s","model":4})").model, std::nullopt);
  EXPECT_EQ(h.run_ok(R"({"system":"s","model":null})").model, std::nullopt);
  EXPECT_EQ(h.run_ok(R"({"system":"s"})").model, std::nullopt);
}

// ---- Errors of the call ----

TEST(PipelineErrors, InvalidBodies) {
  // Rejects empty input, an unclosed object, trailing characters, a trailing comma, an invalid
  // UTF-8 byte inside a string, and input starting with a UTF-8 byte-order mark.
  for (const char* body : {"", "{", "{} x", R"({"a":1,})", "{\"a\":\"\xff\"}", "\xef\xbb\xbf{}"}) {
    SCOPED_TRACE(body);
    Result<PipelineOutput> result = run_pipeline(body, Provider::OpenAi, DenseConfig::defaults());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "request body is not valid JSON");
    // The chain holds the top message and the reader's own error, and detail joins them with ": ".
    ASSERT_EQ(result.error().chain().size(), 2u);
    EXPECT_EQ(result.error().detail(),
              "request body is not valid JSON: " + result.error().chain()[1]);
  }
}

TEST(PipelineErrors, InvalidBodyCarriesTheReaderError) {
  Result<PipelineOutput> result = run_pipeline("{} x", std::nullopt, DenseConfig::defaults());
  ASSERT_FALSE(result.ok());
  // Columns count from 1, so in "{} x" the stray x is at column 4.
  EXPECT_EQ(result.error().detail(),
            "request body is not valid JSON: trailing characters at line 1 column 4");
}

TEST(PipelineErrors, DetectionErrorFromTheLibraryEntry) {
  Result<PipelineOutput> result =
      run_pipeline(R"({"model":"m","messages":[]})", std::nullopt, DenseConfig::defaults());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().detail(),
            "could not auto-detect provider from request shape; pass --provider "
            "openai|anthropic");
}

TEST(PipelineErrors, MissingAdapterFailsTheRun) {
  Harness h;
  PipelineServices services = h.services();
  // The "contents" member makes the body Google, and the error names that provider once its
  // adapter is missing.
  services.adapter_for = [](Provider) -> const ProviderAdapter* { return nullptr; };
  Result<PipelineOutput> result =
      run_pipeline_with(R"({"contents":[]})", std::nullopt, DenseConfig::defaults(), services);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().detail(), "no provider adapter for google");
}

TEST(PipelineErrors, StageWritingInvalidUtf8FailsSerialization) {
  Harness h;
  h.make_stages = stages_of(
      [] { return stage("image", 2, 2, set_text("/messages/0/content", std::string("ok \xc3"))); });
  Result<PipelineOutput> result =
      h.run(R"({"messages":[{"role":"user","content":"fine text here"}]})", Provider::OpenAi);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "failed to serialize request");
  EXPECT_EQ(result.error().chain().size(), 2u);
}

// ---- Automatic preset ----

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

std::string two_messages(const std::string& second) {
  // The text is pasted in raw, so callers pass it already escaped, as with "\\n" below.
  return R"({"messages":[{"role":"user","content":"hi"},{"role":"user","content":")" + second +
         R"("}]})";
}

TEST(PipelineAutoPreset, ChoiceFromTheRequestShape) {
  DenseConfig automatic = *resolve_preset("auto");
  // The caller's other keys are not read once the choice is made.
  automatic.quality_gate = false;
  automatic.hygiene = false;
  automatic.output_compact_code = true;

  struct Case {
    std::string body;
    const char* preset;
  };
  // A non-empty tools array picks agent even alongside a code fence, while empty or non-array
  // tools give aggressive. A fence in any message picks code ahead of the long-text rule. The
  // later cases put the rag boundary at 1200 characters, counted as characters since each é is two
  // bytes. A single message or a non-array conversation stays aggressive however long its text.
  const Case cases[] = {
      {R"({"tools":[{"name":"t"}],"messages":[{"role":"user","content":"x"}]})", "agent"},
      {R"({"tools":[],"messages":[{"role":"user","content":"x"}]})", "aggressive"},
      {R"({"tools":{"name":"t"},"messages":[{"role":"user","content":"x"}]})", "aggressive"},
      {two_messages("see ```py\\nx\\n```"), "code"},
      {R"({"messages":[{"role":"user","content":")" + repeat("word ", 400) +
           R"("},{"role":"user","content":"x ``` y"},{"role":"user","content":"z"}]})",
       "code"},
      {R"({"tools":[1],"messages":[{"role":"user","content":"```"}]})", "agent"},
      {two_messages(repeat("é", 1199)), "aggressive"},
      {two_messages(repeat("é", 1200)), "rag"},
      {two_messages(repeat("a", 1199)), "aggressive"},
      {two_messages(repeat("a", 1200)), "rag"},
      {R"({"messages":[{"role":"user","content":")" + repeat("a", 5000) + R"("}]})", "aggressive"},
      // The largest of the conversation arrays counts.
      {R"({"messages":[{"role":"user","content":")" + repeat("a", 1300) +
           R"("}],"contents":[{"parts":[]},{"parts":[]}]})",
       "rag"},
      {R"({"input":[{"role":"user","content":"a"},{"role":"user","content":")" + repeat("b", 1200) +
           R"("}],"instructions":"i"})",
       "rag"},
      {R"({"messages":"not an array","instructions":")" + repeat("a", 2000) + R"("})",
       "aggressive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    Harness h;
    const PipelineOutput out = h.run_ok(c.body, Provider::OpenAi, automatic);
    ASSERT_TRUE(h.effective.has_value());
    // The stage builder must receive exactly the chosen preset, not the caller's configuration
    // with its changed keys.
    EXPECT_EQ(*h.effective, *resolve_preset(c.preset));
    EXPECT_EQ(out.output_shaped, true);  // every preset the choice can make shapes output
  }
}

TEST(PipelineAutoPreset, OffUsesTheConfigurationAsGiven) {
  DenseConfig config = DenseConfig::defaults();
  config.hygiene = false;
  config.toolout = true;
  Harness h;
  h.run_ok(R"({"tools":[{"name":"t"}]})", Provider::OpenAi, config);
  // With the automatic preset off, the stage builder receives the configuration exactly as passed.
  EXPECT_EQ(*h.effective, config);
}

TEST(PipelineOutputShaped, FromTheEffectiveConfiguration) {
  struct Case {
    bool output_control;
    bool compact_code;
    bool shaped;
  };
  // output_shaped follows output_control or output_compact_code. output_frugal_tools is on in
  // every case and shapes nothing by itself.
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true},
                       Case{true, true, true}}) {
    DenseConfig config = DenseConfig::defaults();
    config.output_control = c.output_control;
    config.output_compact_code = c.compact_code;
    config.output_frugal_tools = true;
    Harness h;
    EXPECT_EQ(h.run_ok("{}", Provider::Google, config).output_shaped, c.shaped);
  }
}

// ---- Counts and the empty pipeline ----

TEST(PipelineCounts, NoStagesRewritesCompactAndKeepsCounts) {
  Harness h;
  // Spacing is removed, while key order and the number spelling 1.50 stay.
  const char* body = R"({ "model" : "m",  "messages" : [ {"role":"user","content":"a b c"},
      {"role":"assistant","content":"d e"} ], "n": 1.50, "tools" : [ {"name":"f x"} ] })";
  const PipelineOutput out = h.run_ok(body, Provider::OpenAi);
  EXPECT_EQ(out.request_json,
            R"({"model":"m","messages":[{"role":"user","content":"a b c"},)"
            R"({"role":"assistant","content":"d e"}],"n":1.50,"tools":[{"name":"f x"}]})");
  EXPECT_TRUE(out.stages.empty());
  // "a b c" gives 3 and "d e" gives 2, and [{"name":"f x"}] splits at its one space into 2.
  EXPECT_EQ(out.input_tokens_before, 3u + 2u + 2u);  // texts plus the compact tools text
  EXPECT_EQ(out.input_tokens_after, out.input_tokens_before);
  // No cache_control marker is present, so nothing is frozen.
  EXPECT_EQ(out.frozen_input_tokens, 0u);
  EXPECT_EQ(out.tokenizer_label, "counting");
  EXPECT_TRUE(out.extras.empty());
}

TEST(PipelineCounts, FrozenPrefixIsReportedOnly) {
  Harness h;
  // The "system" member makes this body Anthropic. The frozen part is "s1 s2" and "a b c", 2 + 3 =
  // 5 tokens, out of 6 in all with "d".
  const PipelineOutput out = h.run_ok(
      R"({"system":[{"type":"text","text":"s1 s2","cache_control":{"type":"ephemeral"}}],
          "messages":[{"role":"user","content":[{"type":"text","text":"a b c",
                         "cache_control":{"type":"ephemeral"}}]},
                      {"role":"assistant","content":"d"}]})");
  EXPECT_EQ(out.provider, Provider::Anthropic);
  EXPECT_EQ(out.frozen_input_tokens, 5u);
  EXPECT_EQ(out.input_tokens_before, 6u);
}

// ---- The stage loop ----

const char* CHAT = R"({"messages":[{"role":"user","content":"one two three four"},
    {"role":"assistant","content":"five six"}],"tools":[{"name":"t"}]})";
// Text tokens 4 + 2, tool tokens 1 ([{"name":"t"}] has no space).

TEST(PipelineStages, ShrinkKeptGrowRevertedBypassKept) {
  Harness h;
  // The total starts at 7 and drops to 5 when shrink keeps "one two". grow would reach 6 and the
  // double-spaced "same" stays at 5, so both are reverted for not lowering the count. The
  // bypassing stages are kept although they raise the total to 6 and then 9.
  h.make_stages = stages_of(
      [] { return stage("shrink", 0, 2, set_text("/messages/0/content", "one two")); },
      [] { return stage("grow", 0, 2, set_text("/messages/1/content", "five six seven")); },
      [] { return stage("same", 0, 0, set_text("/messages/1/content", "five  six")); },
      [] { return stage("bypass-1", 1, 2, set_text("/messages/1/content", "5 6 7")); },
      [] { return stage("bypass-2", 2, 0, set_text("/messages/0/content", "1 2 3 4 5")); });
  const PipelineOutput out = h.run_ok(CHAT, Provider::OpenAi);
  EXPECT_EQ(out.stages, (std::vector<StageReport>{
                            report("shrink", true, 7, 5),
                            report("grow", false, 5, 5, "no token reduction"),
                            report("same", false, 5, 5, "no token reduction"),
                            report("bypass-1", true, 5, 6),
                            report("bypass-2", true, 6, 9),
                        }));
  EXPECT_EQ(out.input_tokens_before, 7u);
  EXPECT_EQ(out.input_tokens_after, 9u);
  const json::Value body = parse_json(out.request_json);
  EXPECT_EQ(json::pointer_get(body, "/messages/0/content")->as_string(), "1 2 3 4 5");
  EXPECT_EQ(json::pointer_get(body, "/messages/1/content")->as_string(), "5 6 7");
}

TEST(PipelineStages, KeyReorderEqualsTheSnapshotAndIsNotRecounted) {
  Harness h;
  h.make_stages = stages_of([] {
    return stage("reorder", 0, 2, [](StageContext& context, const ProviderAdapter&, Extras&) {
      json::Object& body = context.body.as_object();
      // Reverses the body's top-level members without touching any text.
      std::reverse(body.members().begin(), body.members().end());
      return ok_status();
    });
  });
  const PipelineOutput out = h.run_ok(CHAT, Provider::OpenAi);
  const int encodes_before_stage = 3;  // two message texts and the tools text
  // The log stays at the encodings of the first count, so the reordered body was counted without
  // encoding anything again.
  EXPECT_EQ(h.log->total, encodes_before_stage);
  EXPECT_EQ(out.stages,
            (std::vector<StageReport>{report("reorder", false, 7, 7, "no token reduction")}));
  EXPECT_EQ(out.request_json, json::to_compact(parse_json(CHAT)));  // original order restored
}

TEST(PipelineStages, BypassingStageWithNoChangeStaysApplied) {
  Harness h;
  h.make_stages = stages_of([] {
    // A bypass-2 stage that changes nothing is still reported as applied, with equal counts.
    return stage("cache", 2, 1,
                 [](StageContext&, const ProviderAdapter&, Extras&) { return ok_status(); });
  });
  EXPECT_EQ(h.run_ok(CHAT, Provider::OpenAi).stages,
            (std::vector<StageReport>{report("cache", true, 7, 7)}));
}

TEST(PipelineStages, FailingStageIsUndoneAndReportedWithItsTopMessage) {
  Harness h;
  std::string seen_by_next;
  h.make_stages = stages_of(
      [] {
        return stage(
            "breaks", 0, 2,
            [](StageContext& context, const ProviderAdapter&, Extras& extras) -> Status {
              // The failing stage changes the body, provider, model hint and extras before
              // returning, and all of it must be gone before the next stage runs.
              json::pointer_replace(context.body, "/messages/0/content", json::Value("x"));
              context.body.as_object().erase("tools");
              context.provider = Provider::Google;
              context.model_hint = "changed";
              extras.push_back(json::Value("left behind"));
              // The note takes the outermost context, "serialize failed", not the root cause.
              return Error("disk on fire").context("while reading").context("serialize failed");
            });
      },
      [&seen_by_next] {
        return stage("next", 0, 2,
                     [&seen_by_next](StageContext& context, const ProviderAdapter&,
                                     Extras& extras) -> Status {
                       seen_by_next = json::to_compact(context.body);
                       EXPECT_EQ(context.provider, Provider::OpenAi);
                       EXPECT_EQ(context.model_hint, std::nullopt);
                       EXPECT_TRUE(extras.empty());
                       return ok_status();
                     });
      });
  const PipelineOutput out = h.run_ok(CHAT, Provider::OpenAi);
  EXPECT_EQ(seen_by_next, json::to_compact(parse_json(CHAT)));
  EXPECT_EQ(out.stages,
            (std::vector<StageReport>{report("breaks", false, 7, 7, "error: serialize failed"),
                                      report("next", false, 7, 7, "no token reduction")}));
  EXPECT_TRUE(out.extras.empty());
}

// Stages that write into a long text where it is: the snapshot holds the text as it was, so a
// reverted edit leaves nothing behind and a kept one is what the next stage sees.
TEST(PipelineStages, InPlaceEditsOfLongTextsAreUndoneOrKeptWhole) {
  std::string long_text;
  // Each "\\n" puts a JSON newline escape into the body. The loop stops once the text passes three
  // times SHARE_MIN_BYTES.
  for (int i = 0; long_text.size() < 3 * json::Value::SHARE_MIN_BYTES; ++i)
    long_text += "line " + std::to_string(i) + " of the build log\\n";
  const std::string body = R"({"messages":[{"role":"user","content":"why"},)"
                           R"({"role":"tool","content":")" +
                           long_text + R"("}]})";
  const std::string original = json::to_compact(parse_json(body));
  // The expected halved text comes from the parsed body, where the escapes have become real
  // newlines.
  const std::string text = json::pointer_get(parse_json(body), "/messages/1/content")->as_string();
  const std::string half = text.substr(0, text.size() / 2);
  const auto write = [](void (*edit)(std::string&)) {
    return [edit](StageContext& context, const ProviderAdapter&, Extras&) -> Status {
      // Edits the string where it lies in the body, through if_string, rather than replacing the
      // value.
      edit(*json::pointer_get(context.body, "/messages/1/content")->if_string());
      return ok_status();
    };
  };
  std::vector<std::string> seen;
  const auto look = [&seen] {
    return stage("look", 0, 2, [&seen](StageContext& context, const ProviderAdapter&, Extras&) {
      seen.push_back(json::to_compact(context.body));
      return ok_status();
    });
  };
  Harness h;
  h.make_stages = stages_of(
      [&] { return stage("grow", 0, 2, write([](std::string& t) { t += " more words here"; })); },
      look,
      [&] {
        return stage("fails", 0, 2, [](StageContext& context, const ProviderAdapter&, Extras&) {
          // Overwrites the long text in place and then fails, so only the snapshot can bring back
          // the text as it was.
          json::pointer_get(context.body, "/messages/1/content")->as_string().assign("x");
          return Status(Error("broken"));
        });
      },
      look,
      [&] { return stage("halve", 0, 2, write([](std::string& t) { t.resize(t.size() / 2); })); },
      look);
  const PipelineOutput out = h.run_ok(body, Provider::OpenAi);
  // Stages run as grow, look, fails, look, halve, look. grow adds tokens and is reverted, so the
  // first two looks both see the unedited body.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], original);
  EXPECT_EQ(seen[1], original);
  EXPECT_EQ(json::pointer_get(parse_json(seen[2]), "/messages/1/content")->as_string(), half);
  EXPECT_EQ(json::pointer_get(parse_json(out.request_json), "/messages/1/content")->as_string(),
            half);
  // Indices follow that order: 0 is grow, 2 is fails and 4 is halve.
  EXPECT_FALSE(out.stages[0].applied);
  EXPECT_EQ(out.stages[2].note, "error: broken");
  EXPECT_TRUE(out.stages[4].applied);
  EXPECT_LT(out.input_tokens_after, out.input_tokens_before);
}

TEST(PipelineStages, ExtrasAreKeptWithAppliedStagesAndCutWithReverted) {
  Harness h;
  auto appending = [](std::string value, std::string text) {
    return [value, text](StageContext& context, const ProviderAdapter&, Extras& extras) {
      extras.push_back(json::Value(value));
      json::pointer_replace(context.body, "/messages/0/content", json::Value(text));
      return ok_status();
    };
  };
  // Stage a lowers message 0 from 4 tokens to 2 and is kept with its extra. Stage b raises it to
  // 5, so it is reverted and its extra removed.
  h.make_stages = stages_of([&] { return stage("a", 0, 2, appending("kept", "one two")); },
                            [&] { return stage("b", 0, 2, appending("dropped", "1 2 3 4 5")); });
  const PipelineOutput out = h.run_ok(CHAT, Provider::OpenAi);
  ASSERT_EQ(out.extras.size(), 1u);
  EXPECT_EQ(json::to_compact(out.extras[0]), R"("kept")");
}

TEST(PipelineStages, ScopeOneKeepsTheMessageCount) {
  Harness h;
  // The stage claims to leave message texts alone, so its text edit is not counted while its
  // tool edit is; bypassing the token gate keeps it and shows the count it was given.
  h.make_stages = stages_of([] {
    // The text edit would lower the count, yet with scope 1 the message texts are not counted
    // again.
    return stage("cache", 2, 1, [](StageContext& context, const ProviderAdapter&, Extras&) {
      json::pointer_replace(context.body, "/messages/0/content", json::Value("a"));
      context.body.as_object().set("tools", json::Value("a b c"));
      return ok_status();
    });
  });
  const PipelineOutput out = h.run_ok(CHAT, Provider::OpenAi);
  // "a" never reached the counter. The tools, now the string "a b c", are encoded in their compact
  // quoted form of 3 pieces, which lifts the count from 7 to 9.
  EXPECT_EQ(h.log->calls_for("a"), 0);
  EXPECT_EQ(h.log->calls_for("\"a b c\""), 1);
  EXPECT_EQ(out.stages, (std::vector<StageReport>{report("cache", true, 7, 9)}));
}

TEST(PipelineStages, ToolsOnlyStageRecountsToolsOnly) {
  Harness h;
  // The total starts at 5: "one two" gives 2 and the tools text gives 3.
  const char* body = R"({"messages":[{"role":"user","content":"one two"}],
      "tools":[{"name":"a b"},{"name":"c d"}]})";
  // Tool tokens: [{"name":"a b"},{"name":"c d"}] has pieces [{"name":"a | b"},{"name":"c | d"}]
  h.make_stages = stages_of(
      [] {
        return stage("tool_trim", 0, 1, [](StageContext& context, const ProviderAdapter&, Extras&) {
          // Replacing the tools with [{"name":"ab"}], one piece, drops the total to 3.
          context.body.as_object().set("tools", parse_json(R"([{"name":"ab"}])"));
          return ok_status();
        });
      },
      [] {
        // Edits a text only: the tools text is not encoded again.
        return stage("dedup", 0, 2, set_text("/messages/0/content", "one"));
      },
      [] {
        return stage("drop", 0, 2, [](StageContext& context, const ProviderAdapter&, Extras&) {
          // Dropping tools leaves only "one", 1 token.
          context.body.as_object().erase("tools");
          return ok_status();
        });
      });
  const PipelineOutput out = h.run_ok(body, Provider::OpenAi);
  EXPECT_EQ(out.stages,
            (std::vector<StageReport>{report("tool_trim", true, 5, 3), report("dedup", true, 3, 2),
                                      report("drop", true, 2, 1)}));
  // Each new text was encoded once and "one two" only at the start, so no later stage re-encoded
  // what it left unchanged.
  EXPECT_EQ(h.log->calls_for(R"([{"name":"ab"}])"), 1);
  EXPECT_EQ(h.log->calls_for("one two"), 1);
  EXPECT_EQ(out.input_tokens_after, 1u);
}

TEST(PipelineStages, InvariantsOfTheResult) {
  Harness h;
  // s1 lowers the total from 7 to 6 and is kept. s2 raises message 1 to three words and is
  // reverted. s3 cuts message 1 to "five", for a total of 5.
  h.make_stages =
      stages_of([] { return stage("s1", 0, 2, set_text("/messages/0/content", "one two three")); },
                [] { return stage("s2", 0, 2, set_text("/messages/1/content", "five six seven")); },
                [] { return stage("s3", 0, 2, set_text("/messages/1/content", "five")); });
  const PipelineOutput out = h.run_ok(CHAT, Provider::OpenAi);
  ASSERT_EQ(out.stages.size(), 3u);
  for (std::size_t i = 0; i < out.stages.size(); ++i) {
    // A note appears exactly when a stage was not applied, and each stage starts from the count
    // the previous one ended with.
    EXPECT_EQ(out.stages[i].note.has_value(), !out.stages[i].applied);
    if (i > 0) EXPECT_EQ(out.stages[i].tokens_before, out.stages[i - 1].tokens_after);
  }
  EXPECT_EQ(out.input_tokens_after, out.stages.back().tokens_after);
  EXPECT_EQ(out.input_tokens_after, 5u);
}

// ---- Quality gate in the loop ----

// The latest user turn asks to "deploy"; the assistant text is what gated stages cut.
std::string gated_chat(const std::string& assistant) {
  // The assistant text is pasted raw into the JSON, so it must contain no unescaped quotes or
  // backslashes.
  return R"({"messages":[{"role":"assistant","content":")" + assistant +
         R"("},{"role":"user","content":"Deploy it"}]})";
}

TEST(PipelineQualityGate, ExactlyHalfPassesBelowReverts) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    bool applied;
  };
  // Each before text gets one kept cut and one reverted cut, and all four lower the token count,
  // so only the gate's score decides. The kept cuts score exactly half.
  const Case cases[] = {
      // U = {deploy}, P = {(deploy, x)}: keeping "deploy" scores 1/2.
      {"toolout", "deploy x", "deploy", true},
      {"retrieve", "deploy x", "x", false},
      // "it" is an anchor word too: U = {deploy, it}, P = {(deploy,it),(it,now)}: 2/4.
      {"toolout", "deploy it now", "it deploy", true},
      {"retrieve", "deploy it now", "deploy now", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.before + " -> " + c.after);
    Harness h;
    const std::string name = c.name;
    const std::string after = c.after;
    h.make_stages = stages_of(
        [name, after] { return stage(name, 0, 0, set_text("/messages/0/content", after)); });
    const PipelineOutput out = h.run_ok(gated_chat(c.before), Provider::OpenAi);
    ASSERT_EQ(out.stages.size(), 1u);
    EXPECT_EQ(out.stages[0].applied, c.applied);
    if (!c.applied) {
      EXPECT_EQ(out.stages[0].note,
                std::optional<std::string>("quality-gate reverted: coverage below threshold"));
      EXPECT_EQ(out.stages[0].tokens_after, out.stages[0].tokens_before);
      EXPECT_EQ(out.request_json, json::to_compact(parse_json(gated_chat(c.before))));
    }
  }
}

TEST(PipelineQualityGate, OnlyGatedStagesUnderTheGateConditions) {
  struct Case {
    const char* name;
    std::uint8_t bypass;
    std::uint8_t scope;
    bool needs_gate;
    bool quality_gate;
    bool applied;
  };
  // The gate applies to the stages named toolout and retrieve and to any stage with needs_gate,
  // but not to hygiene. bypass 1, scope 1 or a configuration with quality_gate off each lets a
  // gated stage through.
  const Case cases[] = {
      {"toolout", 0, 0, false, true, false}, {"retrieve", 0, 2, false, true, false},
      {"custom", 0, 2, true, true, false},   {"hygiene", 0, 2, false, true, true},
      {"toolout", 1, 0, false, true, true},  {"toolout", 0, 1, false, true, true},
      {"toolout", 0, 0, false, false, true},
  };
  // Lowers the tool count too, so a scope-1 stage passes the token gate on its tools alone.
  const StageFn shrink_text_and_tools = [](StageContext& context, const ProviderAdapter&, Extras&) {
    json::pointer_replace(context.body, "/messages/0/content", json::Value("x"));
    // The tools become "[]", one piece against three for [{"name":"a b c"}].
    context.body.as_object().set("tools", json::Value(json::Array{}));
    return ok_status();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DenseConfig config = DenseConfig::defaults();
    config.quality_gate = c.quality_gate;
    Harness h;
    // Captures the case by value, so the builder stays valid after the loop moves on.
    h.make_stages = [c, shrink_text_and_tools] {
      StageList list;
      list.push_back(std::make_unique<FnStage>(c.name, c.bypass, c.scope, c.needs_gate,
                                               shrink_text_and_tools));
      return list;
    };
    const PipelineOutput out =
        h.run_ok(R"({"messages":[{"role":"assistant","content":"deploy x"},)"
                 R"({"role":"user","content":"Deploy it"}],"tools":[{"name":"a b c"}]})",
                 Provider::OpenAi, config);
    ASSERT_EQ(out.stages.size(), 1u);
    EXPECT_EQ(out.stages[0].applied, c.applied);
  }
}

TEST(PipelineQualityGate, LongUserTurnGivesNoAnchorsAndNoGate) {
  Harness h;
  h.make_stages =
      stages_of([] { return stage("toolout", 0, 0, set_text("/messages/1/content", "x")); });
  // The latest user turn is "deploy " plus 600 é, long enough that it yields no anchor words. With
  // no anchors the gate does not run, and the stage's cut of the second assistant text to "x" is
  // kept.
  const std::string body =
      R"({"messages":[{"role":"assistant","content":"deploy x"},{"role":"assistant",)"
      R"("content":"deploy x"},{"role":"user","content":"deploy )" +
      repeat("é", 600) + R"("}]})";
  const PipelineOutput out = h.run_ok(body, Provider::OpenAi);
  ASSERT_EQ(out.stages.size(), 1u);
  EXPECT_TRUE(out.stages[0].applied);
}

}  // namespace
}  // namespace quobrel
