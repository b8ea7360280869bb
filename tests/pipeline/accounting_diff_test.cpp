// Counting by pointer against the plain count: after any chain of edits, counts carried from the
// body before each edit (by pointer for unchanged texts, from the memo otherwise) give the same
// totals as counting every text afresh, on the sample requests and on random ones.

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/presets.h"
#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/accounting.h"
#include "pipeline/detect.h"
#include "pipeline/driver.h"
#include "provider/adapter.h"
#include "tokens/select_tokenizer.h"

namespace quobrel {
namespace {

std::string random_text(std::mt19937& rng, int words) {
  static const std::vector<std::string> vocabulary = {
      "deploy",    "the", "app",     "error:", "src/main.cpp:12", "\n", "  ", "é", "日本",
      "{\"a\":1}", "42",  "warning", "\t",     "return",          "x"};
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  std::string out;
  for (int i = 0; i < words; ++i)
    out += vocabulary[pick(rng)] + (i % 3 == 0 ? " " : "");
  return out;
}

std::vector<std::string> string_pointers(const StageContext& context,
                                         const ProviderAdapter& adapter) {
  std::vector<std::string> out;
  for (std::string& pointer : adapter.text_pointers(context)) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    if (value != nullptr && value->is_string()) out.push_back(std::move(pointer));
  }
  return out;
}

// Edits some texts (shortened, cleared, replaced, set equal to another text, or given a line in
// the middle) and leaves the rest as they were. With `shared`, the edit starts from a copy that
// shares the long texts' bytes, as a stage's does, and shares the texts it made afterwards.
StageContext random_edit(StageContext& before, const ProviderAdapter& adapter, std::mt19937& rng,
                         bool shared) {
  StageContext edited =
      shared ? StageContext{before.model_hint, before.body.share(), before.provider} : before;
  const std::vector<std::string> pointers = string_pointers(before, adapter);
  std::uniform_int_distribution<int> kind(0, shared ? 8 : 7);
  for (const std::string& pointer : pointers) {
    std::string* text = json::pointer_get(edited.body, pointer)->if_string();
    switch (kind(rng)) {
      case 0:
        *text = text->substr(0, text->size() / 2);
        break;
      case 1:
        text->clear();
        break;
      case 2:
        *text = random_text(rng, 10);
        break;
      case 3:
        *text = *json::pointer_get(before.body, pointers.front())->if_string();
        break;
      case 4: {
        const std::size_t line = text->find('\n', text->size() / 2);
        if (line != std::string::npos) text->insert(line + 1, "an edited line\n");
        break;
      }
      default:
        break;
    }
  }
  if (shared) edited.body.share_long_strings();
  return edited;
}

void expect_chain_matches_fresh_counts(StageContext context, const ProviderAdapter& adapter,
                                       const TokenCounter& counter, std::mt19937& rng,
                                       const std::string& what, bool shared = false) {
  if (shared) context.body.share_long_strings();
  TokenMemo memo;
  PointerCounts counts;
  std::uint64_t total =
      count_text_tokens(context, adapter, counter, memo, nullptr, nullptr, &counts);
  TokenMemo plain_memo;
  ASSERT_EQ(total, count_text_tokens(context, adapter, counter, plain_memo)) << what;
  for (int step = 0; step < 12; ++step) {
    const StageContext edited = random_edit(context, adapter, rng, shared);
    PointerCounts next;
    total = count_text_tokens(edited, adapter, counter, memo, &context.body, &counts, &next);
    TokenMemo fresh;
    ASSERT_EQ(total, count_text_tokens(edited, adapter, counter, fresh))
        << what << " step " << step;
    ASSERT_EQ(total, count_text_tokens(edited, adapter, counter, plain_memo, &context.body))
        << what << " step " << step;
    for (const std::string& pointer : string_pointers(edited, adapter)) {
      ASSERT_TRUE(next.contains(pointer)) << what << " " << pointer;
      EXPECT_EQ(next.at(pointer),
                counter.count(*json::pointer_get(edited.body, pointer)->if_string()))
          << what << " " << pointer;
    }
    // Every other edit is kept, as when a stage applies; the others are dropped, as on a revert.
    if (step % 2 == 0) {
      context = edited;
      counts = std::move(next);
    }
  }
}

StageContext read_context(const std::string& request) {
  StageContext context;
  context.body = json::parse(request).value();
  context.provider = *detect_provider(context.body);
  return context;
}

std::string read_sample(const char* name) {
  std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/" + name);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

constexpr const char* SAMPLES[] = {"agent_chat.json", "code_google.json", "ops_responses.json",
                                   "rag_anthropic.json", "sample_request.json"};

TEST(PointerCountsDifferential, SampleRequests) {
  std::mt19937 rng(11);
  for (const char* name : SAMPLES) {
    const StageContext context = read_context(read_sample(name));
    const std::unique_ptr<TokenCounter> counter = select_tokenizer(context.provider, "gpt-4o");
    expect_chain_matches_fresh_counts(context, *adapter_for(context.provider), *counter, rng, name);
  }
}

// Bodies whose long texts are shared between versions (as the stage loop keeps them), counted
// exactly and by the character-class estimate.
TEST(PointerCountsDifferential, SharedTextsUnderEveryKindOfCounter) {
  std::mt19937 rng(17);
  for (const char* name : SAMPLES) {
    const StageContext context = read_context(read_sample(name));
    for (const auto& [provider, model] :
         {std::pair{Provider::OpenAi, "gpt-4o"}, std::pair{Provider::OpenAi, "gpt-4"},
          std::pair{Provider::Anthropic, "claude"}}) {
      const std::unique_ptr<TokenCounter> counter = select_tokenizer(provider, model);
      expect_chain_matches_fresh_counts(context, *adapter_for(context.provider), *counter, rng,
                                        std::string(name) + " " + model, true);
    }
  }
}

TEST(PointerCountsDifferential, RandomRequests) {
  std::mt19937 rng(5);
  const std::unique_ptr<TokenCounter> counter = select_tokenizer(Provider::OpenAi, "gpt-4o");
  const ProviderAdapter& adapter = *adapter_for(Provider::OpenAi);
  for (int request = 0; request < 60; ++request) {
    std::string body = R"({"model":"gpt-4o","messages":[)";
    const int messages = 1 + request % 7;
    for (int i = 0; i < messages; ++i) {
      body += i ? "," : "";
      body += i % 2 ? R"({"role":"assistant","content":)" : R"({"role":"user","content":)";
      json::write_string(random_text(rng, 5 + (request * 13 + i * 7) % 60), body);
      body += "}";
    }
    body += "]}";
    expect_chain_matches_fresh_counts(read_context(body), adapter, *counter, rng,
                                      "request " + std::to_string(request));
  }
}

// The whole pipeline's count after its stages equals a fresh count of the body it hands back.
TEST(PointerCountsDifferential, PipelineTotalsMatchAFreshCountOfTheOutput) {
  for (const char* preset : {"agent", "aggressive", "lossless"}) {
    for (const char* name : SAMPLES) {
      Result<PipelineOutput> out = run_pipeline_with(read_sample(name), std::nullopt,
                                                     *resolve_preset(preset), library_services());
      ASSERT_TRUE(out.ok()) << name;
      const StageContext result = read_context(out.value().request_json);
      const ProviderAdapter& adapter = *adapter_for(result.provider);
      const std::unique_ptr<TokenCounter> counter =
          library_services().select_tokenizer(result.provider, out.value().model);
      TokenMemo fresh;
      EXPECT_EQ(
          out.value().input_tokens_after,
          count_text_tokens(result, adapter, *counter, fresh) + count_tool_tokens(result, *counter))
          << preset << " " << name;
    }
  }
}

}  // namespace
}  // namespace quobrel
