#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Read-only model-capability tables built once from snapshots carried in the library.
namespace quobrel::capability {

using RatingTable = std::unordered_map<std::string, std::uint64_t>;
using ReasoningTable = std::unordered_map<std::string, bool>;

// Builders over a snapshot text; exposed for tests. They abort with the fixed message when the
// snapshot is not valid JSON or has no "models" object (the carried snapshots always are).
RatingTable load_arena_ratings(std::string_view snapshot);
ReasoningTable load_reasoning_models(std::string_view snapshot);

// The process-wide tables, built on first access.
const RatingTable& ARENA_RATINGS();
const ReasoningTable& REASONING_MODELS();

// ASCII-lower-cased name, then only what follows the first "/".
std::string lookup_key(std::string_view model);

std::optional<std::uint64_t> model_rating(std::string_view model);
bool is_reasoning_model(std::string_view model);

// Lookups over explicit tables (the process-wide forms call these).
std::optional<std::uint64_t> model_rating_in(const RatingTable& table, std::string_view model);
bool is_reasoning_model_in(const ReasoningTable& table, std::string_view model);

}  // namespace quobrel::capability
