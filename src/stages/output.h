#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "lang/stopwords.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"

// Output shaping: short fixed instructions appended to the system text (concise or draft answers,
// a token budget, minified code, few tool turns, no re-derived reasoning, the user's language)
// and an output-token limit when the request has none.
namespace quobrel {

inline constexpr std::string_view CONCISE_INSTRUCTION =
    "Be concise: no preamble, no restating the question, no filler. Answer directly.";
inline constexpr std::string_view CHAIN_OF_DRAFT_INSTRUCTION =
    "Think step by step, but keep each reasoning step to a terse draft of at most ~5 words. Put "
    "the final answer on its own line after the drafts.";
// "{budget}" stands for the budget's decimal digits.
inline constexpr std::string_view TOKEN_BUDGET_INSTRUCTION =
    "Keep your answer within about {budget} tokens.";
inline constexpr std::string_view COMPACT_CODE_INSTRUCTION =
    "When you output code, write it minified: strip comments and non-significant "
    "whitespace/newlines while keeping it syntactically valid.";
inline constexpr std::string_view FRUGAL_TOOLS_INSTRUCTION =
    "Use the fewest tool-use turns: run independent tool calls together in one turn, take all you "
    "need from each result, and never repeat a call you've already made.\n";
inline constexpr std::string_view ANTI_OVERTHINK_INSTRUCTION =
    "Once your reasoning reaches an answer, commit to it immediately. Do not restart or re-derive "
    "your reasoning once you are confident (avoid phrases like \"Wait\", \"But\", \"Actually\" "
    "when reconsidering). Output the final answer as soon as you reach it.\n";
inline constexpr std::string_view LANGUAGE_INSTRUCTION = " Reply in the user's language.";

// A system text holding these already carries the matching instruction.
inline constexpr std::string_view FRUGAL_TOOLS_MARKER = "fewest tool-use turns";
inline constexpr std::string_view ANTI_OVERTHINK_MARKER = "commit to it immediately";

class OutputControlStage final : public Stage {
 public:
  struct Options {
    std::optional<std::uint64_t> max_tokens;
    std::optional<std::uint64_t> token_budget;
    bool concise = false;
    bool chain_of_draft = false;
    bool compact_code = false;
    bool frugal_tools = false;
    bool anti_overthink = false;
  };

  // `detector` decides the reply-language line; tests substitute their own.
  explicit OutputControlStage(Options options, LanguageDetector detector = &detect_language)
      : options_(options), detector_(detector) {}
  // Whether the configuration turns the stage on at all.
  static bool wanted(const DenseConfig& config);
  static OutputControlStage from_config(const DenseConfig& config);
  // from_config when wanted, else nullptr.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return "output-control"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Bypassed; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

  const Options& options() const { return options_; }

 private:
  Options options_;
  LanguageDetector detector_;
};

// The lines of a text that read as prose, as they stand in the text, in order: lines indented by
// four spaces or a tab are dropped, and so are lines where the characters {}();=<>|&/\[] are at
// least as many as the letters.
std::vector<std::string_view> prose_lines(std::string_view text);

// The text with every fenced block (```...``` or ~~~...~~~, the shortest, across lines) and then
// every inline code span (`...` within one line) replaced by one space.
std::string blank_code(std::string_view text);

// The text the reply language is detected on: the users' prose, newest first, fenced and inline
// code blanked out, at most 4,097 bytes.
std::string language_sample(const StageContext& context, const ProviderAdapter& adapter);

}  // namespace quobrel
