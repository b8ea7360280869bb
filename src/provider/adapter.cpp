#include "provider/adapter.h"

#include "provider/anthropic.h"
#include "provider/google.h"
#include "provider/openai.h"

namespace quobrel {

// Callers only ever go through adapter_for or this table, so no other code names a concrete
// adapter.
constinit const std::array<const ProviderAdapter*, PROVIDER_COUNT> PROVIDER_ADAPTERS = {
    &OPENAI_ADAPTER,     // OpenAi
    &ANTHROPIC_ADAPTER,  // Anthropic
    &GOOGLE_ADAPTER,     // Google
};

const ProviderAdapter* adapter_for(Provider provider) {
  const auto index = static_cast<std::size_t>(provider);
  return index < PROVIDER_ADAPTERS.size() ? PROVIDER_ADAPTERS[index] : nullptr;
}

}  // namespace quobrel
