/*
 * Folds the values that varied across folded lines into a short summary. fold_rows first renders
 * every row as "(v1,v2)". If all rows have one width and no value holds a separator, it also
 * renders per column: a constant once, a column of canonical integers or timestamps with a
 * constant step as a range, and any other column listed in full. Timestamps go through day
 * arithmetic to seconds and are rendered back to check that they print as written. Untold
 * time-like columns become one JSON line each, appended to a telemetry file that must be a regular
 * file.
 */
#include "stages/toolout/value_runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/telemetry.h"
#include "json/write.h"
#include "stderr_line.h"

namespace quobrel {
namespace {

constexpr std::size_t SAMPLE_SIZE = 5;
constexpr std::int64_t SECONDS_PER_DAY = 86400;

// Rounds toward negative infinity where C++ division truncates toward zero: -7 / 2 gives q = -3
// with remainder -1 and the signs differ, so the result is -4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to the first of a month of the proleptic Gregorian calendar, month in
// [1, 12] (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m) {
  // Counting the year from March puts the leap day at its end, so January and February count in
  // the year before. Trace for (1970, 1): y = 1969, era 4, yoe 369, doy 306, doe 135080; 4 ×
  // 146097 + 135080 − 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Days from the first of March to the first of month m: for m = 1, (153 × 10 + 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
};

// Inverse of days_from_civil: the day count is shifted to a March-based epoch, split into 400-year
// eras, then into year, month and day.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days within the era so that yoe stays in [0, 399].
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Moves January and February back to the year that holds them on the January-based calendar.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The number an all-ASCII-digit field stands for; nothing for any other character (a Unicode
// digit that \d accepted).
std::optional<std::int64_t> ascii_field(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A value holding one of these would read as structure in the column rendering, which joins values
// with ",", columns with "; " and range ends with "..".
bool has_separator(std::string_view value) {
  return value.find(',') != std::string_view::npos || value.find(';') != std::string_view::npos ||
         value.find("..") != std::string_view::npos;
}

void append_joined(std::string& out, const std::vector<std::string_view>& items,
                   std::string_view separator) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
}

std::string range_text(std::string_view first, std::string_view last) {
  std::string out;
  out.reserve(first.size() + last.size() + 2);
  out += first;
  out += "..";
  out += last;
  return out;
}

// "first..last" (step 1) or "first..last step d", when the values are canonical integers with a
// constant non-zero step. Differences are checked: one that does not fit in 128 bits means no
// range.
std::optional<std::string> integer_range(const std::vector<std::string_view>& column) {
  // A step needs at least two values.
  if (column.size() < 2) return std::nullopt;
  std::vector<__int128> numbers;
  numbers.reserve(column.size());
  for (std::string_view value : column) {
    const auto number = parse_int_value(value);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  __int128 step = 0;
  // The step is set by the first two values, and every later difference must equal it: "3","5","7"
  // gives "3..7 step 2", and "1","2","3" gives "1..3".
  if (__builtin_sub_overflow(numbers[1], numbers[0], &step) || step == 0) return std::nullopt;
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    __int128 d = 0;
    if (__builtin_sub_overflow(numbers[i], numbers[i - 1], &d) || d != step) return std::nullopt;
  }
  // The ends are printed as written, which is their value, since parse_int_value takes only
  // canonical text.
  std::string out = range_text(column.front(), column.back());
  if (step != 1) {
    out += " step ";
    out += int128_text(step);
  }
  return out;
}

// "first..last step Ns", when the values are timestamps of one separator and zone, each written
// as its own fields re-rendered, with a constant non-zero step in seconds.
std::optional<std::string> timestamp_range(const std::vector<std::string_view>& column) {
  if (column.size() < 2) return std::nullopt;
  std::vector<TimestampRecord> records;
  records.reserve(column.size());
  for (std::string_view value : column) {
    auto record = parse_timestamp_value(value);
    if (!record) return std::nullopt;
    if (!records.empty() &&
        (record->separator != records.front().separator || record->zone != records.front().zone)) {
      return std::nullopt;
    }
    // Comparing with the re-rendered value refuses fields out of range, such as month 13 or hour
    // 24, so both ends of the range are the text the rows held.
    if (render_timestamp(*record) != value) return std::nullopt;
    records.push_back(std::move(*record));
  }
  // Every record shares the first one's zone, so comparing the unzoned seconds is consistent.
  // Values 30 seconds apart give "first..last step 30s", and the step is written even when it is
  // 1.
  const std::int64_t step = records[1].seconds - records[0].seconds;
  if (step == 0) return std::nullopt;
  for (std::size_t i = 2; i < records.size(); ++i) {
    if (records[i].seconds - records[i - 1].seconds != step) return std::nullopt;
  }
  std::string out = range_text(column.front(), column.back());
  out += " step ";
  out += std::to_string(step);
  out += 's';
  return out;
}

void report_telemetry_failure(const std::string& path, const std::string& reason) {
  write_stderr_line("quobrel: missed-fold telemetry failed (" + escape_controls(path) +
                    "): " + escape_controls(reason));
}

}  // namespace

// Compiled once, on the first call, as a function-local static.
const text::Regex& timestamp_re() {
  static const text::Regex re = text::Regex::must(TIMESTAMP_RE);
  return re;
}

const text::Regex& time_like_re() {
  static const text::Regex re = text::Regex::must(TIME_LIKE_RE);
  return re;
}

std::optional<__int128> parse_int_value(std::string_view value) {
  std::size_t i = 0;
  const bool negative = !value.empty() && value[0] == '-';
  if (negative) i = 1;
  if (i == value.size()) return std::nullopt;
  // A leading zero, or "-0", would not print back as written.
  if (value[i] == '0' && (negative || value.size() - i > 1)) return std::nullopt;
  using U = unsigned __int128;
  // A negative value may reach one past the largest positive magnitude, so -2^127 parses.
  const U max_positive = (U(1) << 127) - 1;
  const U limit = negative ? max_positive + 1 : max_positive;
  U magnitude = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // magnitude × 10 + digit ≤ limit exactly when magnitude ≤ (limit − digit) / 10, so overflow is
    // refused before the multiply.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<__int128>(magnitude);
  // 2^127 has no positive __int128 to negate, so the most negative value is built as −max − 1.
  if (magnitude == max_positive + 1)
    return static_cast<__int128>(-static_cast<__int128>(max_positive) - 1);
  return -static_cast<__int128>(magnitude);
}

std::string int128_text(__int128 value) {
  using U = unsigned __int128;
  // Negating in unsigned arithmetic handles the most negative value without signed overflow.
  U magnitude = value < 0 ? U(0) - static_cast<U>(value) : static_cast<U>(value);
  // 2^127 has 39 digits, so 40 slots are enough. Digits are collected from the least significant
  // end and copied out in reverse.
  char digits[40];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  std::string out;
  out.reserve(n + 1);
  if (value < 0) out += '-';
  while (n > 0)
    out += digits[--n];
  return out;
}

std::optional<TimestampRecord> parse_timestamp_value(std::string_view value) {
  auto found = timestamp_re().find(value);
  if (!found.ok() || !*found) return std::nullopt;
  const text::Match& m = **found;
  std::int64_t fields[6];
  // Groups 1 to 3 are the date and 5 to 7 the time; group 4 is the separator and group 8 the zone.
  constexpr std::size_t GROUPS[6] = {1, 2, 3, 5, 6, 7};
  for (std::size_t k = 0; k < 6; ++k) {
    const auto field = ascii_field(m.group_str(value, GROUPS[k]));
    if (!field) return std::nullopt;
    fields[k] = *field;
  }
  const auto [year, month, day, hour, minute, second] = fields;
  // Out-of-range fields count on: month 13 is January of the next year, day 0 the day before
  // the first, hour 24 the next day.
  const std::int64_t months = month - 1;
  // floor_div carries months over into years in both directions: month 0 gives months = −1, which
  // is December of the year before.
  const std::int64_t days =
      days_from_civil(year + floor_div(months, 12), months - floor_div(months, 12) * 12 + 1) +
      (day - 1);
  TimestampRecord record;
  record.seconds = days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
  // The regex makes group 4 exactly one character, "T" or a space.
  record.separator = m.group_str(value, 4).front();
  record.zone = std::string(m.group_str(value, 8));
  return record;
}

std::string render_timestamp(const TimestampRecord& record) {
  // Floor division keeps the time of day in [0, 86399] for seconds before 1970.
  const std::int64_t days = floor_div(record.seconds, SECONDS_PER_DAY);
  const std::int64_t in_day = record.seconds - days * SECONDS_PER_DAY;
  const Civil date = civil_from_days(days);
  char buffer[64];
  const int n = std::snprintf(
      buffer, sizeof buffer, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld",
      static_cast<long long>(date.year), static_cast<long long>(date.month),
      static_cast<long long>(date.day), record.separator, static_cast<long long>(in_day / 3600),
      static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  // A negative snprintf result (an error) leaves the date and time empty.
  std::string out(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  out += record.zone;
  return out;
}

// Strings go through json::write_string for escaping; the line is built by hand in a fixed key
// order.
std::string missed_fold_line(const MissedFold& record) {
  std::string out = R"({"kind":"missed_fold","reason":)";
  json::write_string(record.reason, out);
  out += R"(,"count":)";
  out += std::to_string(record.count);
  out += R"(,"sample":[)";
  for (std::size_t i = 0; i < record.sample.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(record.sample[i], out);
  }
  out += "]}\n";
  return out;
}

// Any value that is not time-like means no record. Once one value fails the full-timestamp test,
// the rest are checked only for being time-like.
std::optional<MissedFold> missed_fold_of(const std::vector<std::string_view>& column) {
  bool all_timestamps = true;
  for (std::string_view value : column) {
    // An engine error (a limit on a hostile value) counts as not time-like: no record.
    auto time_like = time_like_re().is_match(value);
    if (!time_like.ok() || !*time_like) return std::nullopt;
    if (all_timestamps) {
      auto timestamp = timestamp_re().is_match(value);
      all_timestamps = timestamp.ok() && *timestamp;
    }
  }
  MissedFold record;
  // "irregular_step" when every value is a whole timestamp, else "unsupported_shape".
  record.reason = all_timestamps ? "irregular_step" : "unsupported_shape";
  record.count = column.size();
  const std::size_t n = std::min(column.size(), SAMPLE_SIZE);
  record.sample.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    record.sample.emplace_back(column[i]);
  return record;
}

void append_missed_fold(std::string_view dir, const MissedFold& record) {
  const std::filesystem::path directory{std::string(dir)};
  const std::filesystem::path file = directory / "missed_folds.jsonl";
  std::error_code ec;
  // If the directory cannot be made, the failure is reported and nothing is written.
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    report_telemetry_failure(file.string(), ec.message());
    return;
  }
  // Never block on the open (a FIFO without a reader would hold the call forever), and write
  // only into a regular file: a FIFO, a device or a socket is refused once open.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    // ENXIO: a FIFO that no one reads (or a device without its driver).
    report_telemetry_failure(file.string(), errno == ENXIO ? std::string("not a regular file")
                                                           : std::system_category().message(errno));
    return;
  }
  // fstat runs on the open descriptor, so the type checked is that of the file actually opened.
  struct stat status {};
  std::string refused;
  if (::fstat(fd, &status) != 0) {
    refused = std::system_category().message(errno);
  } else if (!S_ISREG(status.st_mode)) {
    refused = "not a regular file";
  }
  if (!refused.empty()) {
    ::close(fd);
    report_telemetry_failure(file.string(), refused);
    return;
  }
  // One write per record, so that appends from concurrent calls do not interleave.
  const std::string line = missed_fold_line(record);
  std::size_t written = 0;
  // Partial writes continue from where they stopped, and EINTR retries. Any other error is
  // reported and ends the loop, and the descriptor is still closed.
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      report_telemetry_failure(file.string(), std::system_category().message(errno));
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

const std::optional<std::string>& TelemetryTarget::dir() const {
  return fixed != nullptr ? *fixed : telemetry_dir();
}

namespace {

// fold_value_runs over `count` rows, row r holding size(r) values value(r, 0), value(r, 1), ...
template <class Size, class Value>
std::string fold_rows(std::size_t count, Size&& size, Value&& value, TelemetryTarget telemetry) {
  // The row rendering is built first, since it is returned whenever the column form cannot be used
  // or is not shorter.
  std::string rendering;
  for (std::size_t r = 0; r < count; ++r) {
    if (r > 0) rendering += ' ';
    rendering += '(';
    for (std::size_t c = 0; c < size(r); ++c) {
      if (c > 0) rendering += ',';
      rendering += value(r, c);
    }
    rendering += ')';
  }
  // Without rows, or with an empty first row, there are no columns to tell.
  if (count == 0 || size(0) == 0) return rendering;
  const std::size_t width = size(0);
  for (std::size_t r = 0; r < count; ++r) {
    // Ragged rows, or a value holding a separator, leave the row rendering.
    if (size(r) != width) return rendering;
    for (std::size_t c = 0; c < width; ++c) {
      if (has_separator(value(r, c))) return rendering;
    }
  }

  std::string columns = "(";
  bool told = false;
  // One buffer of views is reused for every column; the values' storage is owned by the caller.
  std::vector<std::string_view> column(count);
  for (std::size_t c = 0; c < width; ++c) {
    for (std::size_t r = 0; r < count; ++r)
      column[r] = value(r, c);
    if (c > 0) columns += "; ";
    bool constant = true;
    for (std::string_view v : column)
      constant = constant && v == column.front();
    // A constant column is written once.
    if (constant) {
      columns += column.front();
      told = true;
      continue;
    }
    auto range = integer_range(column);
    if (!range) range = timestamp_range(column);
    if (range) {
      columns += *range;
      told = true;
      continue;
    }
    // Only untold columns reach telemetry, and only when a directory is named.
    const auto& dir = telemetry.dir();
    if (dir) {
      if (auto record = missed_fold_of(column)) append_missed_fold(*dir, *record);
    }
    append_joined(columns, column, ",");
  }
  columns += ')';
  // Rows (1,a) (2,b) (3,c) render in 17 characters, while "(1..3; a,b,c)" takes 13, so the column
  // form wins. With no told column, the column form is never used.
  if (told && columns.size() < rendering.size()) return columns;
  return rendering;
}

}  // namespace

std::string fold_value_runs(const ValueRows& rows, TelemetryTarget telemetry) {
  return fold_rows(
      rows.size(), [&](std::size_t r) { return rows[r].size(); },
      [&](std::size_t r, std::size_t c) { return std::string_view(rows[r][c]); }, telemetry);
}

std::string fold_value_runs(std::span<const std::string_view> values,
                            std::span<const std::size_t> row_ends, TelemetryTarget telemetry) {
  // Row r holds values[start(r)] up to, but not including, values[row_ends[r]]: row_ends {2, 5}
  // makes row 0 values 0 and 1, and row 1 values 2 to 4.
  const auto start = [&](std::size_t r) { return r == 0 ? 0 : row_ends[r - 1]; };
  return fold_rows(
      row_ends.size(), [&](std::size_t r) { return row_ends[r] - start(r); },
      [&](std::size_t r, std::size_t c) { return values[start(r) + c]; }, telemetry);
}

}  // namespace quobrel
