/*
 * Turns a provider and an optional model name into a token counter. A model name is first stripped
 * of any "ft:" prefixes, then looked up among the exact names and, failing that, matched against
 * the prefix list in order. A known encoding yields a BPE counter flagged true; an absent or
 * unknown name falls back to an o200k_base counter flagged false. Two providers get an approximate
 * counter and never look at the model name.
 */
#include "tokens/select_tokenizer.h"

#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quobrel {

namespace {

using tokens::EncodingId;

// Exact names are checked before any prefix, so an entry here takes precedence over the prefix
// list for the same name.
constexpr std::pair<std::string_view, EncodingId> kExactNames[] = {
    {"o1", EncodingId::O200kBase},
    {"o3", EncodingId::O200kBase},
    {"o4-mini", EncodingId::O200kBase},
    {"gpt-5", EncodingId::O200kBase},
    {"gpt-4.1", EncodingId::O200kBase},
    {"gpt-4o", EncodingId::O200kBase},
    {"gpt-4", EncodingId::Cl100kBase},
    {"gpt-3.5-turbo", EncodingId::Cl100kBase},
    {"gpt-3.5", EncodingId::Cl100kBase},
    {"gpt-35-turbo", EncodingId::Cl100kBase},
    {"davinci-002", EncodingId::Cl100kBase},
    {"babbage-002", EncodingId::Cl100kBase},
    {"text-embedding-ada-002", EncodingId::Cl100kBase},
    {"text-embedding-3-small", EncodingId::Cl100kBase},
    {"text-embedding-3-large", EncodingId::Cl100kBase},
    {"text-davinci-003", EncodingId::P50kBase},
    {"text-davinci-002", EncodingId::P50kBase},
    {"code-davinci-002", EncodingId::P50kBase},
    {"code-davinci-001", EncodingId::P50kBase},
    {"code-cushman-002", EncodingId::P50kBase},
    {"code-cushman-001", EncodingId::P50kBase},
    {"davinci-codex", EncodingId::P50kBase},
    {"cushman-codex", EncodingId::P50kBase},
    {"text-davinci-edit-001", EncodingId::P50kEdit},
    {"code-davinci-edit-001", EncodingId::P50kEdit},
    {"text-davinci-001", EncodingId::R50kBase},
    {"text-curie-001", EncodingId::R50kBase},
    {"text-babbage-001", EncodingId::R50kBase},
    {"text-ada-001", EncodingId::R50kBase},
    {"davinci", EncodingId::R50kBase},
    {"curie", EncodingId::R50kBase},
    {"babbage", EncodingId::R50kBase},
    {"ada", EncodingId::R50kBase},
    {"text-similarity-davinci-001", EncodingId::R50kBase},
    {"text-similarity-curie-001", EncodingId::R50kBase},
    {"text-similarity-babbage-001", EncodingId::R50kBase},
    {"text-similarity-ada-001", EncodingId::R50kBase},
    {"text-search-davinci-doc-001", EncodingId::R50kBase},
    {"text-search-curie-doc-001", EncodingId::R50kBase},
    {"text-search-babbage-doc-001", EncodingId::R50kBase},
    {"text-search-ada-doc-001", EncodingId::R50kBase},
    {"code-search-babbage-code-001", EncodingId::R50kBase},
    {"code-search-ada-code-001", EncodingId::R50kBase},
    {"gpt2", EncodingId::R50kBase},
    {"gpt-2", EncodingId::R50kBase},
};

// Built once, on the first lookup.
const std::unordered_map<std::string_view, EncodingId>& exact_names() {
  // A function-local static, built once and thread-safely; its string_view keys point into
  // kExactNames, which lives for the whole program.
  static const std::unordered_map<std::string_view, EncodingId> table(std::begin(kExactNames),
                                                                      std::end(kExactNames));
  return table;
}

// Tried in order, and the first match wins. For example, "gpt-4o-mini" misses the exact table,
// then its first seven bytes equal "gpt-4o-", giving O200kBase. "codex-mini" has no trailing dash,
// so it also matches that name itself.
constexpr std::pair<std::string_view, EncodingId> kPrefixes[] = {
    {"o1-", EncodingId::O200kBase},
    {"o3-", EncodingId::O200kBase},
    {"o4-mini-", EncodingId::O200kBase},
    {"gpt-5-", EncodingId::O200kBase},
    {"gpt-4.5-", EncodingId::O200kBase},
    {"gpt-4.1-", EncodingId::O200kBase},
    {"chatgpt-4o-", EncodingId::O200kBase},
    {"gpt-4o-", EncodingId::O200kBase},
    {"gpt-4-", EncodingId::Cl100kBase},
    {"gpt-3.5-turbo-", EncodingId::Cl100kBase},
    {"gpt-35-turbo-", EncodingId::Cl100kBase},
    {"gpt-oss-", EncodingId::O200kHarmony},
    {"gpt-5.", EncodingId::O200kBase},
    {"codex-mini", EncodingId::O200kBase},
};

// The counter used when the model is absent or has no encoding. It is labelled "o200k-approx" and
// flagged false, unlike the exact path.
std::unique_ptr<TokenCounter> fallback_counter() {
  return std::make_unique<BpeTokenCounter>(tokens::get_encoding(EncodingId::O200kBase),
                                           "o200k-approx", false);
}

}  // namespace

std::optional<EncodingId> encoding_for_model(std::string_view name) {
  // Each pass drops "ft:" and keeps the text up to the next colon; e.g. "ft:gpt-4o-mini:x:y"
  // becomes "gpt-4o-mini". With no further colon, find gives npos and the rest is kept.
  while (name.size() >= 3 && name.substr(0, 3) == "ft:") {
    name.remove_prefix(3);
    name = name.substr(0, name.find(':'));
  }
  const auto& exact = exact_names();
  if (const auto it = exact.find(name); it != exact.end()) return it->second;
  // substr clamps to the name's length, so a name shorter than a prefix simply fails to match.
  for (const auto& [prefix, id] : kPrefixes)
    if (name.substr(0, prefix.size()) == prefix) return id;
  return std::nullopt;
}

std::unique_ptr<TokenCounter> select_tokenizer(Provider provider,
                                               std::optional<std::string_view> model) {
  // Only the last case falls through to the model lookup; the other two return before the model is
  // read.
  switch (provider) {
    case Provider::Anthropic:
      return std::make_unique<ApproxTokenCounter>("approx(anthropic)");
    case Provider::Google:
      return std::make_unique<ApproxTokenCounter>("approx(google)");
    case Provider::OpenAi:
      break;
  }
  if (!model) return fallback_counter();
  const std::optional<EncodingId> id = encoding_for_model(*model);
  if (!id) return fallback_counter();
  // The exact path: the counter is labelled "tiktoken" and flagged true.
  return std::make_unique<BpeTokenCounter>(tokens::get_encoding(*id), "tiktoken", true);
}

}  // namespace quobrel
