#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "request/provider.h"
#include "tokens/encoding.h"
#include "tokens/token_counter.h"

namespace quobrel {

// The encoding that the tokenizer's model tables give a model name: fine-tuned names ("ft:...")
// reduced to their base, then the exact names, then the prefixes in order. Absent when neither
// table knows the name.
std::optional<tokens::EncodingId> encoding_for_model(std::string_view model);

// The token counter for a request: an estimate for Anthropic and Google; for OpenAI the model's
// encoding ("tiktoken", exact), or o200k_base labelled "o200k-approx" when the model is absent or
// unknown. Never fails; the caller owns the result.
std::unique_ptr<TokenCounter> select_tokenizer(Provider provider,
                                               std::optional<std::string_view> model);

}  // namespace quobrel
