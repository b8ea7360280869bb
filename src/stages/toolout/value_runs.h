#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/regex.h"

// The value summary of a fold line: the values that varied across the folded lines, told per
// column as a constant, an integer range or a timestamp range when that is shorter than listing
// them row by row. Time-like columns that cannot be told are reported to "missed_folds.jsonl" in
// the telemetry directory, when the process settings name one.
namespace quobrel {

// A whole value that is a timestamp: date, "T" or space, time, optional zone.
inline constexpr std::string_view TIMESTAMP_RE =
    R"(^(\d{4})-(\d{2})-(\d{2})([T ])(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:?\d{2})?$)";
// A value that looks like a time or a date somewhere in it.
inline constexpr std::string_view TIME_LIKE_RE = R"(\d:\d|\d{4}-\d{2}|\b\d{1,2}/\d{1,2}\b)";

const text::Regex& timestamp_re();
const text::Regex& time_like_re();

// A decimal integer written exactly as its value prints: an optional '-', digits without a
// leading zero ("0" itself allowed, "-0" not), within signed 128 bits.
std::optional<__int128> parse_int_value(std::string_view value);
// The decimal text of a signed 128-bit integer.
std::string int128_text(__int128 value);

struct TimestampRecord {
  // Days since 1970-01-01 (proleptic Gregorian) × 86400 plus the time of day; the zone is not
  // applied. Fields out of range count on (month 13 is the next January).
  std::int64_t seconds = 0;
  char separator = 'T';
  std::string zone;  // empty when the value has none
  friend bool operator==(const TimestampRecord&, const TimestampRecord&) = default;
};
// The record of a value matching TIMESTAMP_RE whose fields are ASCII digits; nothing otherwise.
std::optional<TimestampRecord> parse_timestamp_value(std::string_view value);
// The value a record stands for, fields back in range: "YYYY-MM-DD<sep>hh:mm:ss<zone>".
std::string render_timestamp(const TimestampRecord& record);

// One missed-fold record: a column of time-like values that no range tells.
struct MissedFold {
  std::string reason;  // "irregular_step" or "unsupported_shape"
  std::uint64_t count = 0;
  std::vector<std::string> sample;  // the column's first values, at most 5
  friend bool operator==(const MissedFold&, const MissedFold&) = default;
};
// The record's line in the telemetry file: compact JSON (kind, reason, count, sample) and "\n".
std::string missed_fold_line(const MissedFold& record);
// The record a column yields, or nothing when some value is not time-like.
std::optional<MissedFold> missed_fold_of(const std::vector<std::string_view>& column);
// Appends the record's line to "missed_folds.jsonl" in `dir`, creating the directory and the file
// when absent. The open never blocks, and only a regular file is written: a FIFO, a device or a
// socket there is refused ("not a regular file"). A failure is reported on standard error (path
// and reason) and is otherwise ignored: telemetry never changes what a call returns.
void append_missed_fold(std::string_view dir, const MissedFold& record);

// Where missed folds are written: by default the process's telemetry directory, read on the first
// record due; a caller (a test, a tool) may name a fixed one instead, absent meaning none.
struct TelemetryTarget {
  const std::optional<std::string>* fixed = nullptr;
  const std::optional<std::string>& dir() const;
};

using ValueRows = std::vector<std::vector<std::string>>;

// The value summary of the rows (one row per folded line, one value per slot): the column
// rendering "(c1; c2; ...)" when some column is told and that is shorter, else the rows
// "(v1,v2) (v1,v2) ...". Untold time-like columns go to the telemetry target.
std::string fold_value_runs(const ValueRows& rows, TelemetryTarget telemetry = {});
// The same over rows laid one after another in `values`: row r ends before row_ends[r].
std::string fold_value_runs(std::span<const std::string_view> values,
                            std::span<const std::size_t> row_ends, TelemetryTarget telemetry = {});

}  // namespace quobrel
