// The driver's recount after each stage against the whole-text count it replaces, over the
// sample requests under several presets: every incremental recount equals the whole count of the
// text, and the call's outputs equal those of a run that counts every changed text whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/presets.h"
#include "engine.h"
#include "tokens/select_tokenizer.h"

namespace quobrel {
namespace {

struct Tally {
  int recounts = 0;
  int tallied = 0;  // of them, recounts from a kept tally
  int mismatches = 0;
};

// Forwards to the library's counter; `checked` compares each recount (with or without a tally)
// with the whole count, otherwise every recount is a whole count (the old path).
class WrappedCounter final : public TokenCounter {
 public:
  WrappedCounter(std::unique_ptr<TokenCounter> inner, Tally* checked)
      : inner_(std::move(inner)), checked_(checked) {}
  std::uint64_t count(std::string_view text) const override { return inner_->count(text); }
  std::uint64_t recount(std::string_view before, std::uint64_t before_count,
                        std::string_view after) const override {
    if (checked_ == nullptr) return inner_->count(after);
    const std::uint64_t edited = inner_->recount(before, before_count, after);
    ++checked_->recounts;
    if (edited != inner_->count(after)) ++checked_->mismatches;
    return edited;
  }
  std::uint64_t count_tallied(std::string_view text, tokens::CutTally& tally) const override {
    if (checked_ == nullptr) return TokenCounter::count_tallied(text, tally);
    return inner_->count_tallied(text, tally);
  }
  std::uint64_t recount_tallied(std::string_view before, std::uint64_t before_count,
                                const tokens::CutTally& before_tally, std::string_view after,
                                tokens::CutTally& after_tally) const override {
    if (checked_ == nullptr) {
      after_tally = {};
      return inner_->count(after);
    }
    const std::uint64_t edited =
        inner_->recount_tallied(before, before_count, before_tally, after, after_tally);
    ++checked_->recounts;
    if (before_tally.kept) ++checked_->tallied;
    if (edited != inner_->count(after)) ++checked_->mismatches;
    return edited;
  }
  bool is_exact() const override { return inner_->is_exact(); }
  std::string_view label() const override { return inner_->label(); }

 private:
  std::unique_ptr<TokenCounter> inner_;
  Tally* checked_;
};

PipelineServices services_with(Tally* checked) {
  PipelineServices services = library_services();
  services.select_tokenizer = [checked](Provider provider, std::optional<std::string_view> model) {
    return std::make_unique<WrappedCounter>(select_tokenizer(provider, model), checked);
  };
  return services;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(RecountInPipeline, EqualsTheWholeTextCountOnTheSamples) {
  Tally tally;
  int runs = 0;
  for (const char* sample : {"agent_chat.json", "ops_responses.json", "rag_anthropic.json",
                             "code_google.json", "sample_request.json"}) {
    const std::string body =
        read_file(std::filesystem::path(QUOBREL_SOURCE_DIR) / "examples" / sample);
    for (const char* preset : {"auto", "agent", "aggressive", "rag", "code", "lossless"}) {
      SCOPED_TRACE(std::string(sample) + " " + preset);
      const DenseConfig config = *resolve_preset(preset);
      const auto edited = run_pipeline_with(body, std::nullopt, config, services_with(&tally));
      const auto whole = run_pipeline_with(body, std::nullopt, config, services_with(nullptr));
      ASSERT_TRUE(edited.ok());
      ASSERT_TRUE(whole.ok());
      EXPECT_EQ(edited.value().request_json, whole.value().request_json);
      EXPECT_EQ(edited.value().input_tokens_before, whole.value().input_tokens_before);
      EXPECT_EQ(edited.value().input_tokens_after, whole.value().input_tokens_after);
      ASSERT_EQ(edited.value().stages.size(), whole.value().stages.size());
      for (std::size_t i = 0; i < edited.value().stages.size(); ++i) {
        EXPECT_EQ(edited.value().stages[i].tokens_after, whole.value().stages[i].tokens_after);
        EXPECT_EQ(edited.value().stages[i].applied, whole.value().stages[i].applied);
      }
      ++runs;
    }
  }
  EXPECT_EQ(runs, 30);
  EXPECT_GT(tally.recounts, 20);
  EXPECT_GT(tally.tallied, 10);
  EXPECT_EQ(tally.mismatches, 0);
}

}  // namespace
}  // namespace quobrel
