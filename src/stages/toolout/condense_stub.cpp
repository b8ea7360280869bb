#include "stages/toolout/condense.h"

// Placeholders until the log, grep and plain condensers exist: such texts are only cleaned.
namespace quobrel {

std::optional<std::string> condense_log(const ToolOutStage&, std::string_view,
                                        const ContextTerms&) {
  return std::nullopt;
}

std::optional<std::string> condense_grep(const ToolOutStage&, std::string_view,
                                         const ContextTerms&) {
  return std::nullopt;
}

std::optional<std::string> condense_plain(const ToolOutStage&, std::string_view,
                                          const ContextTerms&) {
  return std::nullopt;
}

}  // namespace quobrel
