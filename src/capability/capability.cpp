/*
 * Builds two read-only model-capability tables from JSON snapshots compiled into the library and
 * answers lookups by model name. Each table is parsed on first use into a map from
 * ASCII-lower-cased names to a rating or a reasoning flag, and entries of any other type are
 * skipped. A lookup normalises the model name, tries an exact hit, then falls back to names that
 * extend the key with a dash and a digit.
 */
#include "capability/capability.h"

#include <cstdio>
#include <cstdlib>

#include "json/parse.h"
#include "json/value.h"

namespace quobrel::embedded {
extern const std::string_view arena_ratings_json;
extern const std::string_view reasoning_models_json;
}  // namespace quobrel::embedded

namespace quobrel::capability {
namespace {

// There is no error return: a table is either built or the process ends after printing the
// message.
[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The snapshot's "models" object; aborts with the fixed texts on a broken snapshot.
json::Value parse_models(std::string_view snapshot, const char* invalid_json_message) {
  Result<json::Value> parsed = json::parse(snapshot);
  if (!parsed.ok()) fail(invalid_json_message);
  json::Value* models = parsed->get("models");
  if (models == nullptr || !models->is_object()) fail("snapshot has a `models` object");
  return std::move(*models);
}

// Plain decimal digits that fit 64 bits.
std::optional<std::uint64_t> plain_u64(const json::Value& v) {
  // Works on the number's literal text, so "1200" gives 1200 while "1200.5", "-3" or "1e3" give
  // nothing and the entry is skipped. The test before multiplying stops any value past UINT64_MAX.
  const json::Number* n = v.if_number();
  if (n == nullptr || n->text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : n->text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A table name matches key K by prefix: K, "-", then an ASCII digit.
bool prefix_match(std::string_view name, std::string_view key) {
  return name.size() > key.size() + 1 && name.substr(0, key.size()) == key &&
         name[key.size()] == '-' && name[key.size() + 1] >= '0' && name[key.size() + 1] <= '9';
}

}  // namespace

RatingTable load_arena_ratings(std::string_view snapshot) {
  json::Value models = parse_models(snapshot, "embedded lmarena snapshot is valid json");
  RatingTable table;
  table.reserve(models.as_object().size());
  for (const auto& [name, value] : models.as_object()) {
    // Names that differ only in A-Z case share one key, and whichever is iterated later overwrites
    // the other.
    if (auto rating = plain_u64(value)) table[ascii_lower(name)] = *rating;
  }
  return table;
}

ReasoningTable load_reasoning_models(std::string_view snapshot) {
  json::Value models = parse_models(snapshot, "embedded reasoning snapshot is valid json");
  ReasoningTable table;
  table.reserve(models.as_object().size());
  for (const auto& [name, value] : models.as_object()) {
    if (const bool* flag = value.if_bool()) table[ascii_lower(name)] = *flag;
  }
  return table;
}

const RatingTable& ARENA_RATINGS() {
  // A function-local static, so the snapshot is parsed on the first call only, with a single
  // initialisation even when first calls race.
  static const RatingTable table = load_arena_ratings(embedded::arena_ratings_json);
  return table;
}

const ReasoningTable& REASONING_MODELS() {
  static const ReasoningTable table = load_reasoning_models(embedded::reasoning_models_json);
  return table;
}

std::string lookup_key(std::string_view model) {
  std::string key = ascii_lower(model);
  // Example: "Vendor/ABC-2" becomes "abc-2"; a name without a slash is only lower-cased.
  if (auto slash = key.find('/'); slash != std::string::npos) key.erase(0, slash + 1);
  return key;
}

std::optional<std::uint64_t> model_rating_in(const RatingTable& table, std::string_view model) {
  const std::string key = lookup_key(model);
  if (auto it = table.find(key); it != table.end()) return it->second;
  // Without an exact hit, the highest rating among prefix matches wins: key "abc" considers
  // "abc-2" and "abc-3x" but not "abc-x" or "abcd-2".
  std::optional<std::uint64_t> best;
  for (const auto& [name, rating] : table) {
    if (prefix_match(name, key) && (!best || rating > *best)) best = rating;
  }
  return best;
}

bool is_reasoning_model_in(const ReasoningTable& table, std::string_view model) {
  const std::string key = lookup_key(model);
  // An exact entry decides even when its flag is false; otherwise any prefix-matching entry
  // flagged true is enough.
  if (auto it = table.find(key); it != table.end()) return it->second;
  for (const auto& [name, flag] : table) {
    if (flag && prefix_match(name, key)) return true;
  }
  return false;
}

std::optional<std::uint64_t> model_rating(std::string_view model) {
  return model_rating_in(ARENA_RATINGS(), model);
}

bool is_reasoning_model(std::string_view model) {
  return is_reasoning_model_in(REASONING_MODELS(), model);
}

}  // namespace quobrel::capability
