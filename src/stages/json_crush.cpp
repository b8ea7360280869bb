#include "stages/json_crush.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>
#include <utility>

#include "json/number.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/slots.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "select/coverage.h"
#include "stages/shared/line_patterns.h"

namespace quobrel {
namespace {

// Texts at most this long (in bytes, exclusive) and of at most kQueryMaxLines lines give the
// query words.
constexpr std::size_t kQueryMaxBytes = 600;
constexpr std::size_t kQueryMaxLines = 3;
constexpr double kHeadShare = 0.6;
constexpr double kTailShare = 0.2;
constexpr double kCoverageRatio = 0.5;
// Numeric extremes may add up to max_rows / kExtremeShare rows.
constexpr std::uint64_t kExtremeShare = 4;
constexpr std::string_view kSampledPrefix = "_sampled_from_";

constexpr std::string_view kNote =
    "Some large JSON arrays below were down-sampled to a representative subset of rows (the "
    "first and last rows, statistical outliers such as errors or rare values, and a sample of the "
    "rest); other rows were omitted. Treat these arrays as samples, not complete listings.";

// round(x) half away from zero, as an unsigned count that saturates at both ends.
std::uint64_t rounded_count(double x) {
  const double r = std::round(x);
  if (!(r > 0.0)) return 0;
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

bool is_scalar(const json::Value& value) {
  return !value.is_array() && !value.is_object();
}

void append_values(const json::Value& value, std::string& out) {
  switch (value.kind()) {
    case json::Kind::Null:
      return;
    case json::Kind::Bool:
      out.append(value.as_bool() ? "true " : "false ");
      return;
    case json::Kind::Number:
      out.append(value.number_text()).push_back(' ');
      return;
    case json::Kind::String:
      out.append(value.as_string()).push_back(' ');
      return;
    case json::Kind::Array:
      for (const json::Value& element : value.as_array())
        append_values(element, out);
      return;
    case json::Kind::Object:
      for (const json::Member& member : value.as_object())
        append_values(member.second, out);
      return;
  }
}

// Member name -> value text (compact JSON) -> rows holding it. A name stops collecting once it has
// more distinct values than any outlier test allows (`too_many`): past that only the fact
// matters, and a column of unique ids would otherwise keep every row's value.
// Beside that, the member's numbers: how many rows hold one, and the first rows holding the
// smallest and the largest.
struct NameValues {
  std::unordered_map<std::string, std::uint64_t, SeededHash, std::equal_to<>> counts;
  bool too_many = false;
  std::uint64_t numbers = 0;
  std::size_t min_row = 0;
  std::size_t max_row = 0;
  std::string_view min_text;
  std::string_view max_text;

  void add_number(std::string_view text, std::size_t row) {
    if (numbers++ == 0) {
      min_row = max_row = row;
      min_text = max_text = text;
      return;
    }
    // Strict comparisons: on a tie the earlier row stays.
    if (json::compare_numbers(text, min_text) < 0) {
      min_row = row;
      min_text = text;
    } else if (json::compare_numbers(text, max_text) > 0) {
      max_row = row;
      max_text = text;
    }
  }
};
using ValueCounts = std::unordered_map<std::string_view, NameValues, SeededHash>;

bool matches_error_row(std::string_view row_text) {
  const Result<bool> found = error_row_words().found_in(row_text);
  // A work limit hit on a hostile row only means the pattern did not single it out.
  return found.ok() && found.value();
}

// Whether the row has a scalar member whose name takes between 2 and k distinct values and whose
// own value is rare.
bool has_rare_value(const json::Object& row, const ValueCounts& counts, std::size_t k,
                    std::uint64_t rare, std::string& scratch) {
  for (const json::Member& member : row) {
    if (!is_scalar(member.second)) continue;
    const NameValues& values = counts.find(std::string_view(member.first))->second;
    if (values.too_many || values.counts.size() < 2 || values.counts.size() > k) continue;
    scratch.clear();
    json::write_compact(member.second, scratch);
    if (values.counts.find(std::string_view(scratch))->second <= rare) return true;
  }
  return false;
}

double query_weight(std::string_view row_text, const QueryWords& query) {
  if (query.empty()) return 0.0;
  double weight = 0.0;
  for (const std::string& word : lower_words(row_text))
    weight += query.contains(std::string_view(word)) ? 1.0 : 0.0;
  return weight;
}

// Sets "_sampled_from_<name>" to the former row count of each sampled member (member index,
// count), in member order: a name the object already has keeps its place and takes the count, a
// new one goes after all members. Existing names are found through an index, since scanning the
// object once per sampled member is quadratic in an object of many small arrays.
void record_sampled_counts(json::Object& object,
                           const std::vector<std::pair<std::size_t, std::uint64_t>>& sampled) {
  if (sampled.empty()) return;
  std::vector<json::Member>& members = object.members();
  std::unordered_map<std::string_view, std::size_t, SeededHash> position;
  position.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    position.emplace(members[i].first, i);
  // New members are held back until every lookup is done: appending moves the names the index
  // points into. Member names are unique, so no two sampled members give the same new name.
  std::vector<json::Member> added;
  std::string name;
  for (const auto& [member, count] : sampled) {
    name.assign(kSampledPrefix).append(members[member].first);
    const auto found = position.find(std::string_view(name));
    if (found != position.end()) {
      members[found->second].second = json::Value::number_u64(count);
    } else {
      added.emplace_back(name, json::Value::number_u64(count));
    }
  }
  for (json::Member& member : added)
    members.push_back(std::move(member));
}

}  // namespace

const text::Regex& error_row_re() {
  static const text::Regex re = text::Regex::must(ERROR_ROW_RE);
  return re;
}

const WholeWordTest& error_row_words() {
  static const WholeWordTest words({"error", "fail", "failed", "failure", "fatal", "panic",
                                    "exception", "denied", "invalid", "timeout"},
                                   &error_row_re);
  return words;
}

std::string row_values_text(const json::Value& value) {
  std::string out;
  append_values(value, out);
  return out;
}

std::optional<std::pair<std::uint64_t, json::Array>> downsample_array(const json::Value& value,
                                                                      std::uint64_t max_rows,
                                                                      const QueryWords& query) {
  const json::Array* rows = value.if_array();
  if (rows == nullptr) return std::nullopt;
  const std::uint64_t n = rows->size();
  if (n <= max_rows) return std::nullopt;
  if (!std::all_of(rows->begin(), rows->end(),
                   [](const json::Value& row) { return row.is_object(); }))
    return std::nullopt;
  const std::uint64_t m = max_rows;

  std::vector<std::string> texts;
  texts.reserve(rows->size());
  for (const json::Value& row : *rows)
    texts.push_back(json::to_compact(row));

  std::vector<bool> keep(rows->size(), false);
  std::uint64_t kept = 0;
  auto mark = [&](std::size_t i) {
    if (!keep[i]) {
      keep[i] = true;
      ++kept;
    }
  };
  const std::uint64_t h = rounded_count(kHeadShare * static_cast<double>(m));
  const std::uint64_t head = h == 0 ? 1 : std::min(h, n);
  for (std::uint64_t i = 0; i < head; ++i)
    mark(i);
  const std::uint64_t t = rounded_count(kTailShare * static_cast<double>(m));
  const std::uint64_t tail = t == 0 ? 1 : std::min(t, std::max<std::uint64_t>(n - head, 1));
  for (std::uint64_t i = n - tail; i < n; ++i)
    mark(i);

  const std::size_t k = std::min<std::uint64_t>(std::max<std::uint64_t>(n / 10, 2), 24);
  const std::uint64_t rare = std::max<std::uint64_t>(n / 20, 1);
  ValueCounts counts;
  std::vector<std::string_view> names;  // in order of first appearance
  std::string scratch;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    for (const json::Member& member : (*rows)[i].as_object()) {
      auto [entry, added] = counts.try_emplace(std::string_view(member.first));
      if (added) names.push_back(member.first);
      NameValues& values = entry->second;
      if (member.second.is_number()) values.add_number(member.second.number_text(), i);
      if (values.too_many || !is_scalar(member.second)) continue;
      scratch.clear();
      json::write_compact(member.second, scratch);
      const auto found = values.counts.find(std::string_view(scratch));
      if (found != values.counts.end()) {
        ++found->second;
      } else if (values.counts.size() == k) {
        values.too_many = true;
        values.counts.clear();
      } else {
        values.counts.emplace(scratch, 1);
      }
    }
  }
  // Outliers in row order until the sample is full; rows after that are not looked at, which
  // gives the same sample as listing every candidate first.
  for (std::size_t i = 0; i < rows->size() && kept < m; ++i) {
    if (matches_error_row(texts[i]) ||
        has_rare_value((*rows)[i].as_object(), counts, k, rare, scratch))
      mark(i);
  }

  // Numeric extremes: the first rows holding each numeric member's smallest and largest value,
  // on an allowance of their own beyond the rows above, so a listing asked for its largest
  // entries still shows them. A member is numeric when at least half of the rows hold a number
  // there.
  std::uint64_t extremes = 0;
  const std::uint64_t max_extremes = m / kExtremeShare;
  for (std::size_t j = 0; j < names.size() && extremes < max_extremes; ++j) {
    const NameValues& values = counts.find(names[j])->second;
    if (2 * values.numbers < n) continue;
    for (const std::size_t i : {values.min_row, values.max_row}) {
      if (keep[i] || extremes == max_extremes) continue;
      mark(i);
      ++extremes;
    }
  }

  if (kept < m) {
    std::vector<SampleItem> items;
    std::vector<std::size_t> row_of_item;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (keep[i]) continue;
      items.push_back(
          make_sample_item(row_values_text((*rows)[i]), 1, query_weight(texts[i], query)));
      row_of_item.push_back(i);
    }
    for (const std::uint64_t chosen : greedy_cover_select(items, m - kept, kCoverageRatio))
      mark(row_of_item[chosen]);
  }

  if (kept >= n) return std::nullopt;
  json::Array sample;
  sample.reserve(kept);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (keep[i]) sample.push_back((*rows)[i]);
  }
  return std::make_pair(n, std::move(sample));
}

std::string sampling_note(const std::vector<std::uint64_t>& sampled_counts) {
  std::string note(kNote);
  if (sampled_counts.empty()) {
    note.push_back('\n');
    return note;
  }
  note.append(sampled_counts.size() == 1 ? " The sampled array's original row count was: "
                                         : " The sampled arrays' original row counts were: ");
  for (std::size_t i = 0; i < sampled_counts.size(); ++i) {
    if (i > 0) note.append(", ");
    note.append(std::to_string(sampled_counts[i]));
  }
  note.push_back('.');
  return note;
}

std::unique_ptr<Stage> JsonCrushStage::build(const DenseConfig& config) {
  if (!config.json_crush) return nullptr;
  return std::make_unique<JsonCrushStage>(config.json_crush_max_rows);
}

Status JsonCrushStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  std::vector<std::string> pointers = editable_slots(context, adapter);

  QueryWords query;
  for (const std::string& pointer : pointers) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    const std::string* text = value ? value->if_string() : nullptr;
    if (text == nullptr || text->size() >= kQueryMaxBytes || line_count(*text) > kQueryMaxLines)
      continue;
    for (std::string& word : lower_words(*text))
      query.insert(std::move(word));
  }

  std::vector<std::uint64_t> sampled_counts;
  bool changed = false;
  for (const std::string& pointer : pointers) {
    // Read in place: most texts are no JSON document, and a long one is not copied to learn so.
    const json::Value* value = json::pointer_get(std::as_const(context.body), pointer);
    const std::string* text = value ? value->if_string() : nullptr;
    if (text == nullptr) continue;
    // A document that repeats a member name would lose the earlier values when rewritten.
    Result<json::Value> parsed = json::parse(*text, json::RepeatedNames::Reject);
    if (!parsed.ok()) continue;
    json::Value document = std::move(parsed).value();
    bool rewrite = false;
    if (auto sampled = downsample_array(document, max_rows, query)) {
      sampled_counts.push_back(sampled->first);
      document = json::Value(std::move(sampled->second));
      rewrite = true;
    } else if (json::Object* object = document.if_object()) {
      std::vector<std::pair<std::size_t, std::uint64_t>> sampled_members;
      std::vector<json::Member>& members = object->members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (auto sampled = downsample_array(members[i].second, max_rows, query)) {
          members[i].second = json::Value(std::move(sampled->second));
          sampled_members.emplace_back(i, sampled->first);
        }
      }
      record_sampled_counts(*object, sampled_members);
      rewrite = !sampled_members.empty();
    }
    if (!rewrite) continue;
    json::pointer_replace(context.body, pointer, json::Value(json::to_compact(document)));
    changed = true;
  }
  if (changed) adapter.append_system(context, sampling_note(sampled_counts));
  return ok_status();
}

}  // namespace quobrel
