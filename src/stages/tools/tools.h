#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/dense_config.h"
#include "json/value.h"
#include "lang/stopwords.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "text/seeded_hash.h"

// Tool selection and trimming: on the first turn, drops declared tools that have nothing to do
// with the conversation; strips schema keywords that do not help the model; shortens tool
// descriptions.
namespace quobrel {

// The distinct terms of one text; order carries no meaning.
using TermSet = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

// What selection knows of one listed tool.
struct ToolDocument {
  TermSet name_terms;
  TermSet description_terms;
  TermSet parameter_terms;
};

class ToolStage final : public Stage {
 public:
  ToolStage(std::uint64_t max_desc_chars, bool select, bool trim_desc, bool minify_schema)
      : max_desc_chars_(max_desc_chars),
        select_(select),
        trim_desc_(trim_desc),
        minify_schema_(minify_schema) {}
  // Whether the configuration turns the stage on at all.
  static bool wanted(const DenseConfig& config);
  static ToolStage from_config(const DenseConfig& config);
  // from_config when wanted, else nullptr.
  static std::unique_ptr<Stage> build(const DenseConfig& config);

  std::string_view name() const override { return trim_desc_ ? "tool_trim" : "tools"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::ToolsOnly; }
  bool needs_quality_gate() const override { return false; }
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override;

 private:
  std::uint64_t max_desc_chars_;
  bool select_;
  bool trim_desc_;
  bool minify_schema_;
};

// The word segments of `text` split at "_", keeping pieces of at least 2 bytes that are not stop
// words. No case folding: callers pass lower-cased text.
TermSet distinct_terms(std::string_view text, const StopWordSet& stop_words);

// The terms of a declaration's top-level parameter names ("/input_schema/properties", else
// "/parameters/properties").
TermSet parameter_terms(const json::Value& declaration, const StopWordSet& stop_words);

// ln((N - df + 0.5) / (df + 0.5) + 1), never below 0.
double bm25_idf(std::size_t documents, std::size_t document_frequency);

// BM25F scores of the documents for the query terms (field weights name 4, description 2,
// parameters 1; k1 1.2, b 0.75). Only the sign of a score matters to selection.
std::vector<double> bm25f_scores(const std::vector<ToolDocument>& documents,
                                 const TermSet& query_terms);

// The keep mask of selection (one entry per listed tool), or an empty vector when selection
// keeps everything. Assumes the first turn and at least two listed tools.
std::vector<bool> select_tools(const StageContext& context, const ProviderAdapter& adapter);

// The tool declarations paired with list_tools on the same body, position by position; null
// entries where a listed tool has no declaration object.
std::vector<const json::Value*> tool_declarations(const StageContext& context,
                                                  const ProviderAdapter& adapter);

// The tool names the request forces or restricts the model to ("tool_choice", Google's
// function-calling config); such tools are never removed.
std::vector<std::string> forced_tool_names(const json::Value& body);

// Removes schema keywords that do not help the model, shortens descriptions to `max_chars`
// characters and drops repeated property descriptions, recursively, in place.
void minify_schema(json::Value& schema, std::uint64_t max_chars);

// minify_schema over the "input_schema" and "parameters" of every tool declaration.
void minify_tool_schemas(json::Value& body, std::uint64_t max_chars);

}  // namespace quobrel
