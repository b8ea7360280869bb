/*
 * Decides when JSON values form tables, and reshapes them for the TOON stage. A uniform table is
 * an array of at least max(min_rows, 1) flat objects that share one key set. KeySetMatcher decides
 * whether key sets match, first by member order and then by sorted names, with the reference's
 * sorted names computed once and cached. flatten_rows rewrites nested objects under dotted names,
 * with a byte budget that all rows share. key_row_counts feeds both mostly_shared_fields and the
 * CSV header. rows_to_csv refuses any table whose columns ColumnKinds finds ambiguous.
 * key_set_runs splits rows into consecutive runs, and toonify_nested replaces tables wherever they
 * sit in a document.
 */
#include "stages/serialize_toon/tables.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "json/number.h"
#include "json/write.h"
#include "stages/serialize_toon/csv.h"
#include "stages/serialize_toon/toon_encode.h"

namespace quobrel::toon {
namespace {

using KeyIndex = std::unordered_map<std::string_view, std::size_t, SeededHash, std::equal_to<>>;

// A min_rows of 0 counts as 1, so an empty array is never a table.
std::uint64_t at_least_one(std::uint64_t min_rows) {
  return std::max<std::uint64_t>(min_rows, 1);
}

// Flattening only has work to do when some row holds an object member.
bool has_object_member(const json::Value& v) {
  const json::Object* o = v.if_object();
  if (o == nullptr) return false;
  return std::any_of(o->begin(), o->end(),
                     [](const json::Member& m) { return m.second.is_object(); });
}

// What one CSV column holds, as far as reading it back is concerned: a reader sees an empty field
// for null, a missing member and the empty string alike, and an unquoted number, true, false or
// null whether it was a string or not.
class ColumnKinds {
 public:
  // Null sets two bits, since it both is null and prints as an empty field.
  void add(const json::Value& v) {
    switch (v.kind()) {
      case json::Kind::Null:
        bits_ |= kNull | kEmptyField;
        break;
      case json::Kind::Bool:
        bits_ |= kBool;
        break;
      case json::Kind::Number:
        bits_ |= kNumber;
        break;
      case json::Kind::String:
        add_string(v.as_string());
        break;
      default:
        break;
    }
  }
  void add_missing() { bits_ |= kEmptyField; }
  // A column is ambiguous only when both members of a pair are present. For example, the number 5
  // next to the string "5", or an empty string next to a null or a missing member.
  bool ambiguous() const {
    return has(kEmptyString | kEmptyField) || has(kNumberString | kNumber) ||
           has(kBoolString | kBool) || has(kNullString | kNull);
  }

 private:
  enum : unsigned {
    kEmptyField = 1u << 0,  // null or missing
    kNull = 1u << 1,
    kBool = 1u << 2,
    kNumber = 1u << 3,
    kEmptyString = 1u << 4,
    kBoolString = 1u << 5,
    kNullString = 1u << 6,
    kNumberString = 1u << 7,
  };
  bool has(unsigned both) const { return (bits_ & both) == both; }
  // Records only strings that would print like another kind; other strings set no bit.
  void add_string(std::string_view s) {
    if (s.empty())
      bits_ |= kEmptyString;
    else if (s == "true" || s == "false")
      bits_ |= kBoolString;
    else if (s == "null")
      bits_ |= kNullString;
    else if (json::is_number_text(s))
      bits_ |= kNumberString;
  }
  unsigned bits_ = 0;
};

}  // namespace

bool is_scalar(const json::Value& v) {
  return !v.is_array() && !v.is_object();
}

bool is_flat_object(const json::Value& v) {
  const json::Object* o = v.if_object();
  if (o == nullptr) return false;
  return std::all_of(o->begin(), o->end(),
                     [](const json::Member& m) { return is_scalar(m.second); });
}

bool all_flat_objects(const json::Array& rows) {
  return std::all_of(rows.begin(), rows.end(),
                     [](const json::Value& v) { return is_flat_object(v); });
}

std::vector<std::string_view> sorted_keys(const json::Object& object) {
  std::vector<std::string_view> keys;
  keys.reserve(object.size());
  for (const json::Member& m : object)
    keys.emplace_back(m.first);
  // string_view compares bytes as unsigned char, and a prefix sorts first.
  std::sort(keys.begin(), keys.end());
  return keys;
}

const std::vector<std::string_view>& KeySetMatcher::reference_keys() {
  // Sorted only on first need, because matches seldom needs it when rows keep one member order.
  if (!sorted_ready_) {
    sorted_ = sorted_keys(*reference_);
    sorted_ready_ = true;
  }
  return sorted_;
}

bool KeySetMatcher::matches(const json::Object& object) {
  const std::vector<json::Member>& ref = reference_->members();
  const std::vector<json::Member>& other = object.members();
  // Objects with different member counts can never share a key set.
  if (ref.size() != other.size()) return false;
  bool same_order = true;
  for (std::size_t i = 0; i < ref.size() && same_order; ++i)
    same_order = ref[i].first == other[i].first;
  // The same names in the same order match without sorting.
  if (same_order) return true;
  return sorted_keys(object) == reference_keys();
}

bool is_uniform_table(const json::Value& value, std::uint64_t min_rows) {
  const json::Array* rows = value.if_array();
  if (rows == nullptr || rows->size() < at_least_one(min_rows)) return false;
  if (!is_flat_object(rows->front())) return false;
  // One pass: each row is checked while it is in cache.
  KeySetMatcher matcher(rows->front().as_object());
  for (std::size_t i = 1; i < rows->size(); ++i) {
    const json::Value& row = (*rows)[i];
    if (!is_flat_object(row) || !matcher.matches(row.as_object())) return false;
  }
  return true;
}

std::size_t flatten_name_budget(std::size_t text_bytes) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Returns the maximum instead of overflowing when text_bytes * FLATTEN_NAME_FACTOR +
  // FLATTEN_NAME_SLACK would not fit in size_t.
  if (text_bytes > (kMax - FLATTEN_NAME_SLACK) / FLATTEN_NAME_FACTOR) return kMax;
  return text_bytes * FLATTEN_NAME_FACTOR + FLATTEN_NAME_SLACK;
}

// Fails when the name exceeds what is left of the budget, or when the dotted name repeats. For
// example, a member literally named "a.b" next to object a with member b. Each accepted name draws
// its length from the budget.
bool FlatRow::insert(std::string_view name, const json::Value& value) {
  if (name.size() > name_budget_) return false;
  auto [it, added] = names_.emplace(name);
  if (!added) return false;
  name_budget_ -= name.size();
  object_.members().emplace_back(std::string(name), value);
  return true;
}

namespace {

// `path` holds the dotted name of `object` (empty at the top). Each member's name is appended to
// it for the member's turn and taken off again, so a prefix is never copied per level or member;
// only the names that go into `out` are.
bool flatten_into(const json::Object& object, std::string& path, FlatRow& out) {
  // The length of the path at entry, restored after each member.
  const std::size_t base = path.size();
  for (const json::Member& m : object) {
    // No dot at the top level, so a member of the outermost object keeps its bare name.
    if (base != 0) path += '.';
    path += m.first;
    bool ok = false;
    if (const json::Object* nested = m.second.if_object()) {
      // An empty object has no dotted names to carry it: flattening would lose the member.
      ok = !nested->empty() && flatten_into(*nested, path, out);
    } else if (!m.second.is_array()) {
      ok = out.insert(path, m.second);
    }
    // The path is cut back before the check, so a failure leaves it no longer than on entry.
    path.resize(base);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool flatten_object(const json::Object& object, std::string_view prefix, FlatRow& out) {
  std::string path(prefix);
  return flatten_into(object, path, out);
}

std::optional<json::Value> flatten_rows(const json::Value& value, std::uint64_t min_rows,
                                        std::size_t name_budget) {
  const json::Array* rows = value.if_array();
  if (rows == nullptr || rows->size() < at_least_one(min_rows)) return std::nullopt;
  if (std::none_of(rows->begin(), rows->end(), has_object_member)) return std::nullopt;
  json::Array flat;
  flat.reserve(rows->size());
  for (const json::Value& row : *rows) {
    const json::Object* object = row.if_object();
    // One non-object row rules out flattening for the whole array.
    if (object == nullptr) return std::nullopt;
    FlatRow out(name_budget);
    if (!flatten_object(*object, "", out)) return std::nullopt;
    // The budget left over passes to the next row, so it bounds the names of all rows together.
    name_budget = out.name_budget();
    flat.emplace_back(std::move(out).take());
  }
  json::Value table(std::move(flat));
  // Rows must flatten to one key set. For example, {a:{b:1}} and {a:{c:1}} give a.b and a.c, which
  // is no table.
  if (!is_uniform_table(table, min_rows)) return std::nullopt;
  return table;
}

// Each name with the number of object rows it appears in, in first-seen order; rows that are not
// objects are skipped.
std::vector<std::pair<std::string_view, std::uint64_t>> key_row_counts(const json::Array& rows) {
  std::vector<std::pair<std::string_view, std::uint64_t>> counts;
  KeyIndex index;
  for (const json::Value& row : rows) {
    const json::Object* object = row.if_object();
    if (object == nullptr) continue;
    for (const json::Member& m : *object) {
      auto [it, added] = index.try_emplace(m.first, counts.size());
      if (added)
        counts.emplace_back(m.first, 1);
      else
        ++counts[it->second].second;
    }
  }
  return counts;
}

bool mostly_shared_fields(const json::Array& rows) {
  const auto counts = key_row_counts(rows);
  const std::uint64_t total = rows.size();
  // A name counts as frequent when it appears in at least 80% of rows. For example, with 10 rows,
  // a name in 8 rows qualifies (800 >= 800) and one in 7 does not.
  const auto frequent = static_cast<std::uint64_t>(
      std::count_if(counts.begin(), counts.end(),
                    [total](const auto& kc) { return 100 * kc.second >= 80 * total; }));
  // At least half the names must be frequent. For example, names seen in 10, 9 and 2 of 10 rows
  // give 2 frequent, and 4 >= 3 passes.
  return !counts.empty() && 2 * frequent >= counts.size();
}

std::optional<std::string> rows_to_csv(const json::Value& value) {
  const json::Array* rows = value.if_array();
  if (rows == nullptr || rows->empty()) return std::nullopt;
  auto header = key_row_counts(*rows);
  if (header.empty()) return std::nullopt;
  // Columns are ordered by how many rows hold them, most first, then by name bytes to break ties.
  std::sort(header.begin(), header.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });

  const std::size_t width = header.size();
  KeyIndex column;
  column.reserve(width);
  std::vector<std::string_view> fields(width);
  for (std::size_t j = 0; j < width; ++j) {
    column.emplace(header[j].first, j);
    fields[j] = header[j].first;
  }
  std::string out;
  csv::append_record(fields, out);

  std::vector<std::string> nested(width);  // compact JSON of array and object cells
  std::vector<ColumnKinds> kinds(width);
  std::vector<bool> present(width);
  for (const json::Value& row : *rows) {
    // Cleared for each row; a null member, or a row that is not an object, leaves its fields
    // empty.
    std::fill(fields.begin(), fields.end(), std::string_view());
    std::fill(present.begin(), present.end(), false);
    if (const json::Object* object = row.if_object()) {
      for (const json::Member& m : *object) {
        // The lookup always succeeds, because the header was built from the keys of these same
        // rows.
        const std::size_t j = column.find(m.first)->second;
        const json::Value& v = m.second;
        present[j] = true;
        kinds[j].add(v);
        switch (v.kind()) {
          case json::Kind::Null:
            break;
          case json::Kind::Bool:
            fields[j] = v.as_bool() ? "true" : "false";
            break;
          case json::Kind::Number:
            fields[j] = v.number_text();
            break;
          case json::Kind::String:
            fields[j] = v.as_string();
            break;
          default:
            // The text is kept in the column's own string so the view in fields stays valid until
            // append_record copies it.
            nested[j] = json::to_compact(v);
            fields[j] = nested[j];
        }
      }
    }
    for (std::size_t j = 0; j < width; ++j)
      if (!present[j]) kinds[j].add_missing();
    csv::append_record(fields, out);
  }
  // A table the CSV would not read back to stays out of CSV.
  if (std::any_of(kinds.begin(), kinds.end(), [](const ColumnKinds& k) { return k.ambiguous(); }))
    return std::nullopt;
  // Trailing line feeds are removed, so the text ends with the last record rather than a newline.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

std::optional<std::vector<RowRun>> key_set_runs(const json::Array& rows, std::uint64_t min_rows) {
  if (!all_flat_objects(rows)) return std::nullopt;
  std::vector<RowRun> runs;
  // Key sets of the runs closed so far; one coming back would need the rows reordered.
  std::set<std::vector<std::string_view>> closed;
  std::size_t begin = 0;
  std::optional<KeySetMatcher> current;
  // The loop runs one step past the last row so that the final run gets closed.
  for (std::size_t i = 0; i <= rows.size(); ++i) {
    if (i < rows.size() && current && current->matches(rows[i].as_object())) continue;
    if (current) {
      runs.push_back({begin, i});
      closed.insert(current->reference_keys());
    }
    if (i == rows.size()) break;
    current.emplace(rows[i].as_object());
    // A key set that returns after another run aborts the split. For example, A A B B A A gives
    // nothing.
    if (closed.contains(current->reference_keys())) return std::nullopt;
    begin = i;
  }
  // A single run is a uniform table, which is handled elsewhere.
  if (runs.size() < 2) return std::nullopt;
  for (const RowRun& run : runs)
    if (run.end - run.begin < min_rows) return std::nullopt;
  return runs;
}

bool toonify_nested(json::Value& value, std::uint64_t min_rows) {
  // A table found here is replaced by its TOON string and not descended into; its cells are
  // scalars anyway.
  if (is_uniform_table(value, min_rows)) {
    Result<std::string> text = encode_table(value);
    if (!text.ok()) return false;
    value = json::Value(std::move(text).value());
    return true;
  }
  bool replaced = false;
  if (json::Array* items = value.if_array()) {
    for (json::Value& item : *items)
      replaced = toonify_nested(item, min_rows) || replaced;
  } else if (json::Object* object = value.if_object()) {
    for (json::Member& m : *object)
      replaced = toonify_nested(m.second, min_rows) || replaced;
  }
  return replaced;
}

}  // namespace quobrel::toon
