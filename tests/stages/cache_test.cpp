/*
 * Tests CacheStage, which sorts object keys at every depth, orders tools stably by name, and
 * hashes a fingerprint of the cache-relevant prefix with FNV-1a into a 16-digit hex key. It hands
 * that key and the breakpoint limit to the provider adapter, which a recording adapter captures,
 * while run_stage uses the real adapters and compares compact bodies. Anthropic bodies gain
 * ephemeral cache_control markers up to the limit, OpenAI bodies a prompt_cache_key, and Google
 * bodies only sorted tools. A body that already holds cache_control anywhere is left unchanged and
 * gets no key.
 */
#include "stages/cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "json/parse.h"
#include "json/write.h"
#include "pipeline/driver.h"
#include "provider/adapter.h"
#include "provider/noop_adapter.h"
#include "stages/registry.h"

namespace quobrel {
namespace {

// Records a test failure for unparseable text but still returns a default-constructed Value, so
// the caller goes on and its own checks fail later.
json::Value parse(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

// FNV-1a, written out here independently of the stage.
std::string expected_key(std::string_view fingerprint) {
  // 14695981039346656037 is the 64-bit FNV offset basis (cbf29ce484222325, the key of an empty
  // fingerprint) and 1099511628211 the FNV prime; XOR comes before multiply, as FNV-1a requires.
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : fingerprint) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // Sixteen hex digits plus the terminator; %016llx pads with zeros so every key is exactly
  // sixteen characters, as in 008acbcf36905390.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
}

// Records what the stage asks of the adapter.
class RecordingAdapter : public testing::NoopAdapter {
 public:
  // Both hooks are const overrides, so the vectors they append to are mutable; each call adds one
  // entry, which lets tests count calls.
  void set_cache_key(StageContext&, std::string_view key) const override { keys.emplace_back(key); }
  void add_cache_breakpoints(StageContext&, std::uint64_t maximum) const override {
    breakpoints.push_back(maximum);
  }
  mutable std::vector<std::string> keys;
  mutable std::vector<std::uint64_t> breakpoints;
};

StageContext context_of(std::string_view body, Provider provider = Provider::OpenAi) {
  StageContext context;
  context.body = parse(body);
  context.provider = provider;
  return context;
}

// Runs a CacheStage with limit max against the real adapter for the provider, requires success and
// no extras, and returns the body as compact JSON for string comparison.
std::string run_stage(std::string_view body, Provider provider, std::uint64_t max = 4) {
  StageContext context = context_of(body, provider);
  Extras extras;
  CacheStage stage(max);
  EXPECT_TRUE(stage.run(context, *adapter_for(provider), extras).ok());
  EXPECT_TRUE(extras.empty());
  return json::to_compact(context.body);
}

TEST(CacheStage, ConstantAnswers) {
  CacheStage stage;
  EXPECT_EQ(stage.name(), "cache");
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::AlwaysKept);
  EXPECT_EQ(stage.edit_scope(), EditScope::ToolsOnly);
  EXPECT_FALSE(stage.needs_quality_gate());
  EXPECT_EQ(stage.max_breakpoints, 4u);
}

struct KeyCase {
  const char* label;
  const char* body;
  // Each relevant piece in compact JSON followed by the 0x1f unit separator; an empty string means
  // nothing relevant, whose key is the offset basis.
  std::string fingerprint;  // the compact pieces, typed out by hand
};

class CacheKeyTest : public ::testing::TestWithParam<KeyCase> {};

// With limit 3 the stage must call set_cache_key exactly once and add_cache_breakpoints once with
// 3, whatever the body holds.
TEST_P(CacheKeyTest, KeyIsFnvOfTheCacheRelevantPrefix) {
  RecordingAdapter adapter;
  StageContext context = context_of(GetParam().body);
  Extras extras;
  ASSERT_TRUE(CacheStage(3).run(context, adapter, extras).ok());
  ASSERT_EQ(adapter.keys.size(), 1u);
  EXPECT_EQ(adapter.keys[0], expected_key(GetParam().fingerprint)) << GetParam().label;
  EXPECT_EQ(adapter.breakpoints, std::vector<std::uint64_t>{3});
}

// The cases fix the fingerprint: the system member, then the name-sorted, key-sorted tools; only
// when both are absent, the leading system messages in their own member order, stopping at the
// first other role. Numbers keep their source text.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CacheKeyTest,
    ::testing::Values(
        KeyCase{"system string", R"({"system":"S","messages":[]})", "\"S\"\x1f"},
        KeyCase{"nothing relevant", R"({"model":"m","messages":[{"role":"user","content":"U"}]})",
                ""},
        KeyCase{"not an object", R"([1,2])", ""},
        KeyCase{"system null then sorted tools",
                R"({"system":null,"tools":[{"name":"b","x":1,"a":2},{"name":"a"}]})",
                "null\x1f[{\"name\":\"a\"},{\"a\":2,\"name\":\"b\",\"x\":1}]\x1f"},
        KeyCase{"tools win over messages",
                R"({"tools":[],"messages":[{"role":"system","content":"A"}]})", "[]\x1f"},
        KeyCase{"leading system messages",
                R"({"messages":[{"role":"system","content":"A"},{"content":"B","role":"system"},)"
                R"({"role":"user","content":"U"},{"role":"system","content":"C"}]})",
                "{\"role\":\"system\",\"content\":\"A\"}\x1f"
                "{\"content\":\"B\",\"role\":\"system\"}\x1f"},
        KeyCase{"first message not system", R"({"messages":[{"role":"user"},{"role":"system"}]})",
                ""},
        KeyCase{"numbers keep their text", R"({"system":[{"n":1.50,"e":1E+2}]})",
                "[{\"n\":1.50,\"e\":1E+2}]\x1f"}));

// A limit of 0 is still passed on and the key still set; f70dcb849d410d0d is the FNV-1a of "S" in
// quotes plus 0x1f.
TEST(CacheStage, ZeroBreakpointsStillSetsTheKey) {
  RecordingAdapter adapter;
  StageContext context = context_of(R"({"system":"S"})");
  Extras extras;
  ASSERT_TRUE(CacheStage(0).run(context, adapter, extras).ok());
  EXPECT_EQ(adapter.keys, std::vector<std::string>{"f70dcb849d410d0d"});
  EXPECT_EQ(adapter.breakpoints, std::vector<std::uint64_t>{0});
}

TEST(CacheStage, KnownKeys) {
  EXPECT_EQ(cache_key(parse(R"({"system":"S"})")), "f70dcb849d410d0d");
  // A hash below 2^56 keeps its leading zeros.
  EXPECT_EQ(cache_key(parse(R"({"system":"k249"})")), "008acbcf36905390");
  EXPECT_EQ(cache_key(parse(R"({})")), "cbf29ce484222325");
  // A non-object body has nothing relevant, so it hashes the empty fingerprint and matches {}.
  EXPECT_EQ(cache_key(parse(R"("text")")), "cbf29ce484222325");
}

TEST(CacheStage, KeyIgnoresMemberAndToolOrder) {
  const std::string a =
      run_stage(R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"tools":[)"
                R"({"type":"function","function":{"name":"b","parameters":{"type":"object"}}},)"
                R"({"type":"function","function":{"name":"a","description":"d"}}]})",
                Provider::OpenAi);
  const std::string b =
      run_stage(R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"tools":[)"
                R"({"function":{"description":"d","name":"a"},"type":"function"},)"
                R"({"function":{"parameters":{"type":"object"},"name":"b"},"type":"function"}]})",
                Provider::OpenAi);
  // The bodies differ only in member order and tool order, so after sorting the whole outputs, key
  // included, are identical.
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("\"prompt_cache_key\":\""), std::string::npos);
}

TEST(CacheStage, AddingALeadingSystemMessageChangesTheKey) {
  const json::Value one =
      parse(R"({"messages":[{"role":"system","content":"S"},{"role":"user"}]})");
  const json::Value two =
      parse(R"({"messages":[{"role":"system","content":"S"},{"role":"system","content":"T"},)"
            R"({"role":"user"}]})");
  const json::Value other_user =
      parse(R"({"messages":[{"role":"system","content":"S"},{"role":"user","content":"X"}]})");
  EXPECT_NE(cache_key(one), cache_key(two));
  // Content after the leading system messages is outside the fingerprint, so a different user
  // message keeps the key.
  EXPECT_EQ(cache_key(one), cache_key(other_user));
  // A "system" member decides alone.
  EXPECT_EQ(cache_key(parse(R"({"system":"S","messages":[{"role":"system","content":"A"}]})")),
            cache_key(parse(R"({"system":"S","messages":[{"role":"system","content":"B"}]})")));
}

// Appends the description after a slash so two tools with the same name stay apart, which lets the
// sort's stability be checked.
std::vector<std::string> tool_names(std::string_view compact_body) {
  const json::Value body = parse(compact_body);
  std::vector<std::string> names;
  for (const json::Value& tool : body.get("tools")->as_array()) {
    const json::Value* description = tool.get("description");
    names.push_back(std::string(tool_sort_name(tool)) +
                    (description ? "/" + description->as_string() : ""));
  }
  return names;
}

TEST(CacheStage, ToolsOrderedByNameStably) {
  const std::string out = run_stage(
      R"({"messages":[],"tools":[{"name":"zeta"},{"name":"run","description":"1"},)"
      R"({"name":"alpha"},{"name":"Beta"},{"name":"run","description":"2"},{"name":"al"}]})",
      Provider::Anthropic);
  // Byte order puts "Beta" before lowercase names and the prefix "al" before "alpha"; the two
  // "run" tools keep their input order 1 then 2, so the sort is stable.
  EXPECT_EQ(tool_names(out),
            (std::vector<std::string>{"Beta", "al", "alpha", "run/1", "run/2", "zeta"}));
}

TEST(CacheStage, ToolNameRules) {
  EXPECT_EQ(tool_sort_name(parse(R"({"type":"function","function":{"name":"b"}})")), "b");
  // A top-level name that is not a string yields an empty name rather than falling back to
  // function.name.
  EXPECT_EQ(tool_sort_name(parse(R"({"name":7,"function":{"name":"a"}})")), "");
  EXPECT_EQ(tool_sort_name(parse(R"({"function":"a"})")), "");
  EXPECT_EQ(tool_sort_name(parse(R"("tool")")), "");
  // The empty name from the non-string case sorts before "a".
  EXPECT_TRUE(tool_name_order(parse(R"({"name":7,"function":{"name":"z"}})"),
                              parse(R"({"function":{"name":"a"}})")));
  // A name orders before any longer name it prefixes, here "ab" before its accented extension.
  EXPECT_TRUE(tool_name_order(parse(R"({"name":"ab"})"), parse(R"({"name":"ab\u00e9"})")));
}

TEST(CacheStage, SortsKeysAtEveryDepth) {
  json::Value tool =
      parse(R"({"type":"function","function":{"parameters":{"type":"object","properties":)"
            R"({"b":{},"a":{}}},"name":"f","description":"d"}})");
  sort_object_keys(tool);
  EXPECT_EQ(
      json::to_compact(tool),
      R"({"function":{"description":"d","name":"f","parameters":{"properties":{"a":{},"b":{}},"type":"object"}},"type":"function"})");
  // Arrays keep their element order and scalars such as 3 stay; only object members are reordered,
  // also inside arrays.
  json::Value array = parse(R"([{"b":1,"a":[{"d":1,"c":2}]},3])");
  sort_object_keys(array);
  EXPECT_EQ(json::to_compact(array), R"([{"a":[{"c":2,"d":1}],"b":1},3])");
}

// Values built by code may nest far deeper than the parser allows; sorting must not recurse.
TEST(CacheStage, SortsKeysOfVeryDeepValues) {
  // Each level is an array holding an object with "z" (the next level down) then "a", so every
  // level needs a swap.
  constexpr int kDepth = 1000000;
  json::Value value = json::Value(json::Array{});
  for (int i = 0; i < kDepth; ++i) {
    json::Object object;
    object.set("z", std::move(value));
    object.set("a", json::Value(i % 2 == 0));
    json::Array wrapper;
    wrapper.push_back(json::Value(std::move(object)));
    value = json::Value(std::move(wrapper));
  }
  sort_object_keys(value);
  const json::Value* at = &value;
  for (int i = 0; i < kDepth; ++i) {
    const json::Object& object = at->as_array()[0].as_object();
    ASSERT_EQ(object.members()[0].first, "a") << "level " << i;
    ASSERT_EQ(object.members()[1].first, "z") << "level " << i;
    at = &object.members()[1].second;
  }
  EXPECT_TRUE(at->as_array().empty());
}

TEST(CacheStage, CacheControlAnywhereLeavesToolsAndKeyAlone) {
  const char* body =
      R"({"messages":[{"role":"user","content":[{"type":"text","text":"x",)"
      R"("cache_control":{"type":"ephemeral"}}]}],"tools":[{"name":"b","z":1,"a":2},{"name":"a"}]})";
  RecordingAdapter adapter;
  StageContext context = context_of(body);
  Extras extras;
  ASSERT_TRUE(CacheStage(2).run(context, adapter, extras).ok());
  // Any cache_control in the body stops the key, yet the limit 2 still reaches the adapter, and
  // the tools stay unsorted.
  EXPECT_TRUE(adapter.keys.empty());
  EXPECT_EQ(adapter.breakpoints, std::vector<std::uint64_t>{2});
  EXPECT_EQ(json::to_compact(context.body), json::to_compact(parse(body)));

  // With the real adapters nothing at all changes.
  EXPECT_EQ(run_stage(body, Provider::Anthropic), json::to_compact(parse(body)));
  EXPECT_EQ(run_stage(body, Provider::OpenAi), json::to_compact(parse(body)));

  // Deep inside a tool schema counts too; OpenAI then gets no key.
  const char* openai = R"({"model":"gpt-4o","messages":[],"tools":[{"name":"b"},)"
                       R"({"name":"a","parameters":{"properties":{"cache_control":{}}}}]})";
  // A cache_control member inside a tool's parameters is enough: no key is added and the tools
  // stay in order b, a.
  EXPECT_EQ(run_stage(openai, Provider::OpenAi), json::to_compact(parse(openai)));
}

TEST(CacheStage, AnthropicBreakpointsUpToTheLimit) {
  const char* body = R"({"system":"S","tools":[{"name":"b"},{"name":"a"}],"messages":[)"
                     R"({"role":"user","content":"1"},{"role":"assistant","content":"2"},)"
                     R"({"role":"user","content":"3"}]})";
  const std::string marker = R"("cache_control":{"type":"ephemeral"})";
  auto markers = [&](const std::string& out) {
    std::size_t n = 0;
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
      ++n;
    return n;
  };
  const std::string four = run_stage(body, Provider::Anthropic, 4);
  // In this body the stage marks three places, the last tool, the system text and the last user
  // message, so a limit of 4 yields only 3.
  EXPECT_EQ(markers(four), 3u);
  // The marker lands on the last tool after ordering, i.e. "b".
  EXPECT_NE(four.find(R"({"name":"b","cache_control":{"type":"ephemeral"}})"), std::string::npos);
  EXPECT_NE(four.find(R"("system":[{"type":"text","text":"S","cache_control")"), std::string::npos);
  EXPECT_NE(four.find(R"({"role":"user","content":[{"type":"text","text":"3","cache_control")"),
            std::string::npos);
  EXPECT_EQ(four.find("prompt_cache_key"), std::string::npos);

  // Lower limits fill places tool first, then system: a limit of 1 marks only the tool and 2 adds
  // the system.
  const std::string one = run_stage(body, Provider::Anthropic, 1);
  EXPECT_EQ(markers(one), 1u);
  EXPECT_NE(one.find(R"({"name":"b","cache_control")"), std::string::npos);
  const std::string two = run_stage(body, Provider::Anthropic, 2);
  EXPECT_EQ(markers(two), 2u);
  EXPECT_NE(two.find(R"("system":[{"type":"text","text":"S","cache_control")"), std::string::npos);
  EXPECT_EQ(markers(run_stage(body, Provider::Anthropic, 0)), 0u);
}

TEST(CacheStage, OpenAiGetsAKeyAndNoMarkers) {
  const char* body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},)"
                     R"({"role":"user","content":"U"}]})";
  // With a limit of 0 the OpenAI body still gets its key, built from the leading system message,
  // and no marker.
  const std::string out = run_stage(body, Provider::OpenAi, 0);
  const std::string key = expected_key("{\"role\":\"system\",\"content\":\"S\"}\x1f");
  EXPECT_NE(out.find(R"("prompt_cache_key":")" + key + "\""), std::string::npos) << out;
  EXPECT_EQ(out.find("cache_control"), std::string::npos);
  // An existing key is kept.
  const std::string kept =
      run_stage(R"({"model":"m","messages":[],"prompt_cache_key":null})", Provider::OpenAi);
  // A present prompt_cache_key, even null, leaves the body exactly as it came in.
  EXPECT_EQ(kept, R"({"model":"m","messages":[],"prompt_cache_key":null})");
}

TEST(CacheStage, GoogleOnlyGetsCanonicalTools) {
  const std::string out = run_stage(
      R"({"contents":[],"tools":[{"functionDeclarations":[{"name":"f","description":"d"}]}]})",
      Provider::Google);
  // Google bodies only get member keys sorted inside functionDeclarations; no key and no marker
  // are added.
  EXPECT_EQ(
      out,
      R"({"contents":[],"tools":[{"functionDeclarations":[{"description":"d","name":"f"}]}]})");
}

TEST(CacheStage, BuiltLastAndKeptWithoutSaving) {
  DenseConfig config;
  config.hygiene = config.serialize = config.dedup = false;
  config.cache = true;
  config.cache_max_breakpoints = 1;
  const StageList stages = build_stage_list(config);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back()->name(), "cache");

  Result<PipelineOutput> out = run_pipeline(
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}]})",
      std::nullopt, config);
  ASSERT_TRUE(out.ok()) << out.error().detail();
  // The added prompt_cache_key makes the request longer, yet the stage is reported applied,
  // matching the AlwaysKept token gate.
  ASSERT_EQ(out->stages.size(), 1u);
  EXPECT_EQ(out->stages[0].name, "cache");
  EXPECT_TRUE(out->stages[0].applied);
  EXPECT_NE(out->request_json.find("prompt_cache_key"), std::string::npos);
}

}  // namespace
}  // namespace quobrel
