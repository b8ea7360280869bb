#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/value.h"
#include "text/seeded_hash.h"

// Recognising and reshaping JSON tables for the serialize-toon stage: key sets, uniform tables,
// flattening of nested rows, the CSV form, key-set runs and tables nested in larger documents.
namespace quobrel::toon {

// A JSON null, boolean, number or string.
bool is_scalar(const json::Value& v);
// An object whose member values are all scalars.
bool is_flat_object(const json::Value& v);
// Every element is a flat object.
bool all_flat_objects(const json::Array& rows);

// The object's member names in byte order, borrowed from the object.
std::vector<std::string_view> sorted_keys(const json::Object& object);

// Tests objects against one reference object's key set. Rows that list the same names in the
// same order match without sorting; the reference's sorted names are made once, on first need.
class KeySetMatcher {
 public:
  explicit KeySetMatcher(const json::Object& reference) : reference_(&reference) {}
  bool matches(const json::Object& object);
  const std::vector<std::string_view>& reference_keys();

 private:
  const json::Object* reference_;
  std::vector<std::string_view> sorted_;
  bool sorted_ready_ = false;
};

// An array of at least max(min_rows, 1) flat objects that all have the first one's key set.
bool is_uniform_table(const json::Value& value, std::uint64_t min_rows);

// A dotted name repeats the whole path above its member, so a long key over many members would
// be copied into every one of their names: a text of a megabyte could ask for terabytes. The
// names of one flattening may take at most this many times the text's length, plus the slack
// (so short texts are never refused); beyond that the rows stay as they are.
inline constexpr std::size_t FLATTEN_NAME_FACTOR = 8;
inline constexpr std::size_t FLATTEN_NAME_SLACK = 65536;
// The byte budget for the dotted names of a text of `text_bytes` bytes (saturating).
std::size_t flatten_name_budget(std::size_t text_bytes);

// The ordered map that flatten_object fills, with a name index so that a collision is found
// without scanning the members, and the bytes its names may still take.
class FlatRow {
 public:
  explicit FlatRow(std::size_t name_budget = std::numeric_limits<std::size_t>::max())
      : name_budget_(name_budget) {}
  // False (nothing added) when the name is already present or longer than the budget left.
  bool insert(std::string_view name, const json::Value& value);
  json::Object take() && { return std::move(object_); }
  const json::Object& object() const { return object_; }
  std::size_t name_budget() const { return name_budget_; }

 private:
  json::Object object_;
  std::unordered_set<std::string, SeededHash, std::equal_to<>> names_;
  std::size_t name_budget_;
};

// Adds the members of `object` to `out` under dotted names ("{prefix}.{key}", or the key alone
// for an empty prefix), descending into nested objects. False when a member holds an array, a
// nested object is empty (it would vanish without trace), a name collides, or the names no
// longer fit `out`'s budget.
bool flatten_object(const json::Object& object, std::string_view prefix, FlatRow& out);

// The rows of `value` flattened, when `value` is an array of at least max(min_rows, 1) objects,
// some row has an object member, every row flattens, the dotted names of all rows together take
// at most `name_budget` bytes, and the result is a uniform table.
std::optional<json::Value> flatten_rows(
    const json::Value& value, std::uint64_t min_rows,
    std::size_t name_budget = std::numeric_limits<std::size_t>::max());

// For every distinct key of the object elements, the number of elements that have it, in order
// of first occurrence.
std::vector<std::pair<std::string_view, std::uint64_t>> key_row_counts(const json::Array& rows);

// Whether rows, all flat objects, mostly share their fields: with n distinct keys, at least half
// of them are present in at least 80 % of the rows (and n > 0).
bool mostly_shared_fields(const json::Array& rows);

// The CSV text of an array of objects: a header of every key (most frequent first, ties in byte
// order), then one record per element; null and missing fields are empty, strings are written
// as their text, other values as compact JSON. Trailing line feeds are removed. Nothing when
// `value` is not an array, is empty or no element is an object with a member, and nothing when
// the text would not read back to the table: a column where the empty string meets null or a
// missing member, or where a string reading as a JSON number, true, false or null meets a value
// of that type.
std::optional<std::string> rows_to_csv(const json::Value& value);

// A run of consecutive rows: [begin, end).
struct RowRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const RowRun&, const RowRun&) = default;
};

// The rows split into runs of one key set each, when every row is a flat object, there are at
// least two runs, each run has at least `min_rows` rows and no key set comes back after another
// one (so the runs read in order give back the array's order).
std::optional<std::vector<RowRun>> key_set_runs(const json::Array& rows, std::uint64_t min_rows);

// Replaces every uniform table inside `value`, at the outermost level where one occurs, by a
// string holding its TOON text. True when at least one table was replaced; a table the encoder
// rejects stays as it is.
bool toonify_nested(json::Value& value, std::uint64_t min_rows);

}  // namespace quobrel::toon
