#pragma once

#include "request/stage_context.h"

namespace quobrel {

// Whether the request is the first turn of a conversation: no tool call in its history and
// fewer than two non-system entries.
bool is_first_turn(const StageContext& context);

}  // namespace quobrel
