#pragma once

#include <string_view>

#include "pipeline/stage.h"
#include "provider/adapter.h"

namespace quobrel {

// A conversation text at least this many code points long makes a multi-entry request "rag".
inline constexpr std::size_t AUTO_RAG_MIN_CODE_POINTS = 1200;

// The preset the automatic configuration picks for a request, from its shape: "agent" when it
// declares tools, "code" when a text holds a code fence, "rag" for a conversation of two or more
// entries with a long text, "aggressive" otherwise.
std::string_view choose_auto_preset(const StageContext& context, const ProviderAdapter& adapter);

}  // namespace quobrel
