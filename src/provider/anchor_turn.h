#pragma once

// The anchor turn: the user turn that holds the question being asked. The quality gate takes its
// words as what the request is about, and the skeleton stage takes it as its query.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "provider/adapter.h"
#include "request/stage_context.h"

namespace quobrel {

// The greatest message index among the text pointers whose role is User; absent when there is
// none (User pointers without a message index are passed over).
std::optional<std::uint64_t> last_user_turn_index(const StageContext& context,
                                                  const ProviderAdapter& adapter);

struct AnchorTurn {
  // The anchor message; absent when the request has no user turn, and then the texts outside
  // any message form the turn.
  std::optional<std::uint64_t> message;
  // Whether the tool results of the anchor message lie outside the turn: they do unless every
  // user text of the request is a tool result.
  bool without_tool_results = false;

  // Whether the text at `pointer` belongs to the turn.
  bool contains(const json::Value& body, std::string_view pointer) const;
};

// The latest user message holding a text that is not a tool result (an agent's tool output
// travels in a user message in some API shapes, after the question), its tool results left out;
// failing that, the latest user message; failing that, the texts outside any message.
// `pointers` are the adapter's text pointers of the context.
AnchorTurn anchor_turn(const StageContext& context, const ProviderAdapter& adapter,
                       std::span<const std::string> pointers);
AnchorTurn anchor_turn(const StageContext& context, const ProviderAdapter& adapter);

}  // namespace quobrel
