// Selection of the tools a first turn needs: BM25F over tool names, descriptions and parameter
// names against the conversation's words, plus plain mentions of a tool's name.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "json/pointer.h"
#include "pipeline/slots.h"
#include "stages/tools/tool_mentions.h"
#include "stages/tools/tools.h"
#include "text/seeded_hash.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

// The query stops growing once it holds more than this many bytes (its last text stays whole).
constexpr std::size_t QUERY_STOP_BYTES = 16382;
// Stop words are chosen from this much of the query.
constexpr std::size_t STOPWORD_SAMPLE_BYTES = 2048;

constexpr double NAME_WEIGHT = 4.0;
constexpr double DESCRIPTION_WEIGHT = 2.0;
constexpr double PARAMETER_WEIGHT = 1.0;
constexpr double K1 = 1.2;
constexpr double B = 0.75;

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The conversation's texts, newest first, lower-cased and each followed by a space.
std::string build_query(const std::vector<TextSlot>& texts) {
  std::string query;
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
    query.append(text::to_lower(it->text));
    query.push_back(' ');
    if (query.size() - 1 > QUERY_STOP_BYTES) break;
  }
  return query;
}

void add_choice_name(const json::Value& choice, std::vector<std::string>& out) {
  if (!choice.is_object()) return;
  if (const json::Value* name = json::pointer_get(choice, "/function/name");
      name && name->is_string()) {
    out.push_back(name->as_string());
  } else if (const json::Value* flat = choice.get("name"); flat && flat->is_string()) {
    out.push_back(flat->as_string());
  }
}

}  // namespace

std::vector<std::string> forced_tool_names(const json::Value& body) {
  std::vector<std::string> names;
  if (const json::Value* choice = body.get("tool_choice")) {
    // {"type":"function","function":{"name":…}}, {"type":"function","name":…},
    // {"type":"tool","name":…}, and allowed-tool lists in either nesting.
    add_choice_name(*choice, names);
    for (std::string_view list_pointer : {"/tools", "/allowed_tools/tools"})
      if (const json::Value* list = json::pointer_get(*choice, list_pointer);
          list && list->is_array())
        for (const json::Value& entry : list->as_array())
          add_choice_name(entry, names);
  }
  for (std::string_view config_key : {"toolConfig", "tool_config"}) {
    const json::Value* config = body.get(config_key);
    if (config == nullptr) continue;
    for (std::string_view calling_key : {"functionCallingConfig", "function_calling_config"}) {
      const json::Value* calling = config->get(calling_key);
      if (calling == nullptr) continue;
      for (std::string_view allowed_key : {"allowedFunctionNames", "allowed_function_names"}) {
        const json::Value* allowed = calling->get(allowed_key);
        if (allowed == nullptr || !allowed->is_array()) continue;
        for (const json::Value& name : allowed->as_array())
          if (name.is_string()) names.push_back(name.as_string());
      }
    }
  }
  return names;
}

std::vector<const json::Value*> tool_declarations(const StageContext& context,
                                                  const ProviderAdapter& adapter) {
  // The same walk as each adapter's list_tools, so position i is the i-th listed tool: Google
  // lists only function declarations (a built-in tool such as a search tool lists nothing), the
  // OpenAI shapes list one entry per tool, nested under "function" when the tool has that member.
  std::vector<const json::Value*> declarations;
  const json::Value* tools = context.body.get("tools");
  if (tools != nullptr && tools->is_array()) {
    for (const json::Value& tool : tools->as_array()) {
      switch (adapter.kind()) {
        case Provider::Google:
          if (const json::Value* list = tool.get("functionDeclarations"); list && list->is_array())
            for (const json::Value& declaration : list->as_array())
              declarations.push_back(&declaration);
          break;
        case Provider::OpenAi:
          if (const json::Value* function = tool.get("function"))
            declarations.push_back(function);
          else
            declarations.push_back(&tool);
          break;
        case Provider::Anthropic:
          declarations.push_back(&tool);
          break;
      }
    }
  }
  return declarations;
}

double bm25_idf(std::size_t documents, std::size_t document_frequency) {
  const double n = static_cast<double>(documents);
  const double df = static_cast<double>(document_frequency);
  return std::max(0.0, std::log((n - df + 0.5) / (df + 0.5) + 1.0));
}

std::vector<double> bm25f_scores(const std::vector<ToolDocument>& documents,
                                 const TermSet& query_terms) {
  const std::size_t n = documents.size();
  std::vector<double> scores(n, 0.0);
  if (n == 0) return scores;
  double name_total = 0, description_total = 0, parameter_total = 0;
  for (const ToolDocument& d : documents) {
    name_total += static_cast<double>(d.name_terms.size());
    description_total += static_cast<double>(d.description_terms.size());
    parameter_total += static_cast<double>(d.parameter_terms.size());
  }
  const double name_avg = std::max(1.0, name_total / static_cast<double>(n));
  const double description_avg = std::max(1.0, description_total / static_cast<double>(n));
  const double parameter_avg = std::max(1.0, parameter_total / static_cast<double>(n));

  // The query terms each document holds in some field; only those can score.
  std::vector<std::vector<std::string_view>> matched(n);
  std::unordered_map<std::string_view, std::size_t, SeededHash> document_frequency;
  for (std::size_t i = 0; i < n; ++i) {
    TermSet seen;
    for (const TermSet* field :
         {&documents[i].name_terms, &documents[i].description_terms, &documents[i].parameter_terms})
      for (const std::string& term : *field)
        if (query_terms.contains(term) && seen.insert(term).second) matched[i].push_back(term);
    for (std::string_view term : matched[i])
      ++document_frequency[term];
  }
  for (std::size_t i = 0; i < n; ++i) {
    const ToolDocument& d = documents[i];
    const double name_norm = B * static_cast<double>(d.name_terms.size()) / name_avg + (1 - B);
    const double description_norm =
        B * static_cast<double>(d.description_terms.size()) / description_avg + (1 - B);
    const double parameter_norm =
        B * static_cast<double>(d.parameter_terms.size()) / parameter_avg + (1 - B);
    // Summed in a fixed order so that scores do not depend on hashing.
    std::sort(matched[i].begin(), matched[i].end());
    for (std::string_view term : matched[i]) {
      const double s = NAME_WEIGHT * d.name_terms.contains(term) / name_norm +
                       DESCRIPTION_WEIGHT * d.description_terms.contains(term) / description_norm +
                       PARAMETER_WEIGHT * d.parameter_terms.contains(term) / parameter_norm;
      if (s > 0) scores[i] += bm25_idf(n, document_frequency[term]) * s / (s + K1);
    }
  }
  return scores;
}

std::vector<bool> select_tools(const StageContext& context, const ProviderAdapter& adapter) {
  const std::vector<ToolInfo> tools = adapter.list_tools(context);
  if (tools.size() < 2) return {};

  // Every text of the request, read once for both the query and the name mentions.
  const std::vector<TextSlot> request = request_texts(context, adapter);
  const std::string query = build_query(request);
  const bool cut =
      query.size() > STOPWORD_SAMPLE_BYTES && !is_continuation_byte(query[STOPWORD_SAMPLE_BYTES]);
  const StopWordSet& stop_words =
      stopwords_for_text(cut ? std::string_view(query).substr(0, STOPWORD_SAMPLE_BYTES) : query);
  const TermSet query_terms = distinct_terms(query, stop_words);
  if (query_terms.empty()) return {};

  const std::vector<const json::Value*> declarations = tool_declarations(context, adapter);
  std::vector<ToolDocument> documents;
  documents.reserve(tools.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    ToolDocument d;
    d.name_terms = distinct_terms(text::to_lower(tools[i].name), stop_words);
    d.description_terms = distinct_terms(text::to_lower(tools[i].description), stop_words);
    if (i < declarations.size() && declarations[i] != nullptr)
      d.parameter_terms = parameter_terms(*declarations[i], stop_words);
    documents.push_back(std::move(d));
  }
  const std::vector<double> scores = bm25f_scores(documents, query_terms);

  // Names mentioned as whole words anywhere in the conversation.
  std::vector<std::string_view> texts;
  texts.reserve(request.size());
  for (const TextSlot& slot : request)
    texts.push_back(slot.text);
  std::vector<std::string_view> names;
  names.reserve(tools.size());
  for (const ToolInfo& tool : tools)
    names.push_back(tool.name);
  const std::vector<bool> mentioned = mentioned_names(names, texts);

  std::vector<bool> keep(tools.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    keep[i] = scores[i] > 0 || mentioned[i];
    any = any || keep[i];
  }
  // Nothing relevant found: the query says too little to drop anything.
  if (!any) return {};
  // A tool the request forces, or restricts the model to, must stay: the provider refuses a
  // request whose tool choice names an undeclared tool. A tool without a name (a hosted tool
  // such as a web search, declared by its type alone) cannot be judged or mentioned, and a tool
  // choice may force it by its type: it stays too.
  const std::vector<std::string> forced = forced_tool_names(context.body);
  const std::unordered_set<std::string_view, SeededHash> forced_set(forced.begin(), forced.end());
  for (std::size_t i = 0; i < tools.size(); ++i)
    if (tools[i].name.empty() || forced_set.contains(tools[i].name)) keep[i] = true;
  return keep;
}

}  // namespace quobrel
