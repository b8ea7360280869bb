/*
 * Tests the value-run folding that turns table rows into compact text. Integers and timestamps are
 * parsed first. Each column is then judged as a constant, a stepped range or a plain list, and
 * rows are listed one by one when no column folds or a value could not be read back. Every folding
 * case runs through both the row-vector overload and the flat overload with row ends, and the two
 * must agree. Telemetry cases point a TelemetryTarget at a directory and check the
 * missed_folds.jsonl records and the error lines on standard error, while the summary text stays
 * the same.
 */
#include "stages/toolout/value_runs.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "config/support.h"
#include "json/parse.h"

namespace quobrel {
namespace {

using testing_support::StderrCapture;
using testing_support::TempDir;

// An empty optional, so a TelemetryTarget built from it has no directory: nothing is written and
// nothing reaches standard error, as NoDirectoryWritesNothing checks.
const std::optional<std::string> NO_TELEMETRY;

// Folds with telemetry off; the telemetry tests compare against this to show that writing records
// leaves the summary unchanged.
std::string summary(const ValueRows& rows) {
  return fold_value_runs(rows, TelemetryTarget{&NO_TELEMETRY});
}

// The same rows laid flat, as views with each row's end.
std::string flat_summary(const ValueRows& rows) {
  // The views borrow the strings held in rows, which stay alive until fold_value_runs returns.
  std::vector<std::string_view> values;
  std::vector<std::size_t> ends;
  for (const auto& row : rows) {
    values.insert(values.end(), row.begin(), row.end());
    // ends holds running totals, not row lengths: rows {"1","200"},{"2","200"} give values
    // 1,200,2,200 and ends 2,4. An empty row repeats the previous end, so the rows-without-values
    // case gives ends 0,0.
    ends.push_back(values.size());
  }
  return fold_value_runs(values, ends, TelemetryTarget{&NO_TELEMETRY});
}

ValueRows column_rows(std::initializer_list<const char*> values) {
  ValueRows rows;
  for (const char* v : values)
    rows.push_back({v});
  return rows;
}

// Binary mode keeps the newline bytes exact for comparison with the expected JSON lines.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Only canonical decimals parse: an optional '-', then a lone 0 or digits without a leading zero,
// so '+7', '007', '-0' and '-07' fail, as do spaces, exponents and non-ASCII digits. The bounds
// are those of a signed 128-bit integer: 2^127 - 1 and -2^127 pass, and one step beyond either
// fails.
TEST(ParseIntValue, CanonicalSigned128BitDecimalsOnly) {
  struct Case {
    std::string_view value;
    std::optional<std::string> parsed;  // printed back, for 128-bit values
  };
  const Case cases[] = {
      {"42", "42"},
      {"-7", "-7"},
      {"0", "0"},
      {"+7", std::nullopt},
      {"007", std::nullopt},
      {"-0", std::nullopt},
      {"-07", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"\xD9\xA1\xD9\xA2", std::nullopt},  // Arabic-Indic digits
      {"170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
      {"-170141183460469231731687303715884105728", "-170141183460469231731687303715884105728"},
      {"170141183460469231731687303715884105728", std::nullopt},
      {"-170141183460469231731687303715884105729", std::nullopt},
      {"999999999999999999999999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_int_value(c.value);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.value;
    // int128_text prints the value back, so every accepted case must round-trip to its own text.
    if (parsed) EXPECT_EQ(int128_text(*parsed), *c.parsed);
  }
  EXPECT_EQ(*parse_int_value("-7"), -7);
}

// Seconds count from 1970-01-01 without range checks and without applying the zone. For example,
// '1970-01-02 00:00:01' gives 86,400 + 1 = 86,401, and '1969-12-31T23:59:59-0100' gives -1, so the
// offset is only kept in zone. Out-of-range fields carry over: month 13 of 2024 lands on
// 2025-01-01 (1,735,689,600). Fractions, a lowercase 't', a trailing newline and a leading extra
// byte are rejected.
TEST(ParseTimestampValue, FieldsCountOnWithoutRangeChecks) {
  struct Case {
    std::string_view value;
    std::optional<std::int64_t> seconds;
    char separator;
    std::string_view zone;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 'T', "Z"},
      {"1970-01-02 00:00:01", 86401, ' ', ""},
      {"2000-03-01T00:00:00+05:30", 951868800, 'T', "+05:30"},
      {"1969-12-31T23:59:59-0100", -1, 'T', "-0100"},
      {"2024-13-01T00:00:00Z", 1735689600, 'T', "Z"},  // month 13: January 2025
      {"2024-02-30 00:00:00", 1709251200, ' ', ""},    // counts on to March 1
      {"2024-01-01T24:00:00Z", 1704153600, 'T', "Z"},  // hour 24: the next day
      {"2024-01-01T00:00:00.5Z", std::nullopt, 'T', ""},
      {"2024-01-01t00:00:00", std::nullopt, 'T', ""},
      {"2024-01-01T00:00:00Z\n", std::nullopt, 'T', ""},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-01-01T00:00:00Z", std::nullopt, 'T', ""},
      {"x2024-01-01T00:00:00Z", std::nullopt, 'T', ""},
  };
  for (const Case& c : cases) {
    const auto record = parse_timestamp_value(c.value);
    ASSERT_EQ(record.has_value(), c.seconds.has_value()) << c.value;
    if (!record) continue;
    EXPECT_EQ(record->seconds, *c.seconds) << c.value;
    EXPECT_EQ(record->separator, c.separator) << c.value;
    EXPECT_EQ(record->zone, c.zone) << c.value;
  }
}

// Values whose fields are in range render back to their exact text, separator and zone included,
// from year 1 to 9999. Others are rendered from the carried-over seconds: 2023 has no 29 February,
// so it becomes 2023-03-01, and second 60 becomes the next minute.
TEST(RenderTimestamp, GivesBackInRangeValuesAndNormalisesOthers) {
  for (std::string_view value :
       {"2024-01-01T00:00:20Z", "1999-12-31 23:59:59", "2024-02-29T12:00:00+0100",
        "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1900-03-01 00:00:00"}) {
    EXPECT_EQ(render_timestamp(*parse_timestamp_value(value)), value);
  }
  EXPECT_EQ(render_timestamp(*parse_timestamp_value("2024-02-30 00:00:00")), "2024-03-01 00:00:00");
  EXPECT_EQ(render_timestamp(*parse_timestamp_value("2023-02-29 00:00:00")), "2023-03-01 00:00:00");
  EXPECT_EQ(render_timestamp(*parse_timestamp_value("2024-01-01T00:00:60Z")),
            "2024-01-01T00:01:00Z");
}

// Column form puts every column once inside one pair of parentheses, joined by '; '. A constant
// column shows its single value. An evenly stepped column shows first..last, with ' step N' only
// when N is not 1. Any other column becomes a comma list. A range is used only when the result is
// strictly shorter: '(10..6 step -2)' has 15 characters against 12 for '(10) (8) (6)', and
// '(100..104 step 2)' ties '(100) (102) (104)' at 17, so both keep the list.
TEST(FoldValueRuns, ColumnFormsAndTheShorterRendering) {
  struct Case {
    const char* name;
    ValueRows rows;
    std::string expected;
  };
  // Values holding ',', ';' or '..', and ragged rows, force the row form. Timestamp ranges need
  // one separator and one zone throughout, and values that render back to themselves: the February
  // 30 column steps evenly by 86,400 s yet stays a list. Integer ranges need canonical values and
  // differences that fit in 128 bits.
  const Case cases[] = {
      {"constant and step 1", {{"1", "200"}, {"2", "200"}, {"3", "200"}}, "(1..3; 200)"},
      {"negative step", column_rows({"10", "8", "6", "4", "2"}), "(10..2 step -2)"},
      {"range not shorter", column_rows({"10", "8", "6"}), "(10) (8) (6)"},
      {"range as long", column_rows({"100", "102", "104"}), "(100) (102) (104)"},
      {"step -1", column_rows({"3", "2", "1", "0", "-1"}), "(3..-1 step -1)"},
      {"first step 0", column_rows({"1", "1", "2"}), "(1) (1) (2)"},
      {"irregular step", column_rows({"1", "2", "4", "5"}), "(1) (2) (4) (5)"},
      {"non-canonical", column_rows({"007", "008", "009"}), "(007) (008) (009)"},
      {"two rows", column_rows({"1", "2"}), "(1..2)"},
      {"constant text", column_rows({"abc", "abc", "abc"}), "(abc)"},
      {"one row", column_rows({"x"}), "(x)"},
      {"timestamps",
       column_rows({"2024-01-01T00:00:00Z", "2024-01-01T00:00:10Z", "2024-01-01T00:00:20Z"}),
       "(2024-01-01T00:00:00Z..2024-01-01T00:00:20Z step 10s)"},
      {"timestamps backwards over midnight",
       column_rows({"2024-01-02 00:00:30", "2024-01-02 00:00:00", "2024-01-01 23:59:30"}),
       "(2024-01-02 00:00:30..2024-01-01 23:59:30 step -30s)"},
      {"mixed separators",
       column_rows({"2024-01-01T00:00:00Z", "2024-01-01 00:00:10Z", "2024-01-01T00:00:20Z"}),
       "(2024-01-01T00:00:00Z) (2024-01-01 00:00:10Z) (2024-01-01T00:00:20Z)"},
      {"mixed zones",
       column_rows({"2024-01-01T00:00:00Z", "2024-01-01T00:00:10+00:00", "2024-01-01T00:00:20Z"}),
       "(2024-01-01T00:00:00Z) (2024-01-01T00:00:10+00:00) (2024-01-01T00:00:20Z)"},
      {"February 30",
       column_rows({"2024-02-28 00:00:00", "2024-02-29 00:00:00", "2024-02-30 00:00:00"}),
       "(2024-02-28 00:00:00) (2024-02-29 00:00:00) (2024-02-30 00:00:00)"},
      {"fraction",
       column_rows({"2024-01-01T00:00:00.1Z", "2024-01-01T00:00:00.2Z", "2024-01-01T00:00:00.3Z"}),
       "(2024-01-01T00:00:00.1Z) (2024-01-01T00:00:00.2Z) (2024-01-01T00:00:00.3Z)"},
      {"comma in a value", {{"a,b", "x"}, {"c", "x"}, {"d", "x"}}, "(a,b,x) (c,x) (d,x)"},
      {"semicolon in a value", {{"1;2", "x"}, {"3", "x"}, {"4", "x"}}, "(1;2,x) (3,x) (4,x)"},
      {"two dots in a value", {{"1..2", "x"}, {"3", "x"}, {"4", "x"}}, "(1..2,x) (3,x) (4,x)"},
      {"ragged rows", {{"1", "x"}, {"2"}, {"3", "x"}}, "(1,x) (2) (3,x)"},
      {"untold column listed", {{"a", "7"}, {"b", "7"}, {"c", "7"}}, "(a,b,c; 7)"},
      {"no rows", {}, ""},
      {"rows without values", {{}, {}}, "() ()"},
      {"Arabic-Indic digits", column_rows({"\xD9\xA1", "\xD9\xA2", "\xD9\xA3"}),
       "(\xD9\xA1) (\xD9\xA2) (\xD9\xA3)"},
      {"extremes of 128 bits",
       column_rows({"-170141183460469231731687303715884105728",
                    "-170141183460469231731687303715884105727",
                    "-170141183460469231731687303715884105726"}),
       "(-170141183460469231731687303715884105728..-170141183460469231731687303715884105726)"},
      // The differences do not fit in 128 bits: no range, however the subtraction would wrap.
      {"difference out of range",
       column_rows({"170141183460469231731687303715884105727",
                    "-170141183460469231731687303715884105728",
                    "-170141183460469231731687303715884105727"}),
       "(170141183460469231731687303715884105727) (-170141183460469231731687303715884105728) "
       "(-170141183460469231731687303715884105727)"},
      {"value out of range",
       column_rows({"170141183460469231731687303715884105726",
                    "170141183460469231731687303715884105727",
                    "170141183460469231731687303715884105728"}),
       "(170141183460469231731687303715884105726) (170141183460469231731687303715884105727) "
       "(170141183460469231731687303715884105728)"},
  };
  // Both overloads must give the same text for every case, empty and ragged rows included.
  for (const Case& c : cases) {
    EXPECT_EQ(summary(c.rows), c.expected) << c.name;
    EXPECT_EQ(flat_summary(c.rows), c.expected) << c.name;
  }
}

// One compact JSON object per line, with keys in the order kind, reason, count, sample. Quote,
// backslash and newline are escaped, while '/' and UTF-8 bytes pass through; parsing the line
// without its final newline restores the sample text.
TEST(MissedFoldLine, CompactJsonInKeyOrder) {
  MissedFold record{"unsupported_shape", 3, {"12:00:01", "a\"b\\c\n", "caf\xC3\xA9/"}};
  const std::string line = missed_fold_line(record);
  EXPECT_EQ(line,
            "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
            "[\"12:00:01\",\"a\\\"b\\\\c\\n\",\"caf\xC3\xA9/\"]}\n");
  auto parsed = json::parse(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(parsed.ok());
  const auto& sample = parsed->as_object().find("sample")->as_array();
  ASSERT_EQ(sample.size(), 3u);
  EXPECT_EQ(sample[1].as_string(), "a\"b\\c\n");
}

// One column of values and the exact record expected in missed_folds.jsonl, or nullopt when the
// file must not exist.
struct TelemetryCase {
  const char* name;
  std::vector<const char*> column;
  std::optional<std::string> record;  // the line written, none for no file
};

// Only time-like columns that fail to fold leave a record. Parsed timestamps with uneven steps
// give irregular_step; bare times, fractions and slashed dates give unsupported_shape. count is
// the number of values, while sample keeps the first five, as the seven-value case shows. A column
// holding any value that is not time-like, or one that folds into a range, writes nothing.
TEST(MissedFoldTelemetry, RecordsPerColumn) {
  const TelemetryCase cases[] = {
      {"times without dates",
       {"12:00:01", "12:00:05", "12:00:06"},
       "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
       "[\"12:00:01\",\"12:00:05\",\"12:00:06\"]}\n"},
      {"timestamps with an irregular step",
       {"2024-01-01 10:00:00", "2024-01-01 10:00:05", "2024-01-01 10:00:06"},
       "{\"kind\":\"missed_fold\",\"reason\":\"irregular_step\",\"count\":3,\"sample\":"
       "[\"2024-01-01 10:00:00\",\"2024-01-01 10:00:05\",\"2024-01-01 10:00:06\"]}\n"},
      {"sample of five",
       {"10:01", "10:03", "10:04", "10:08", "10:09", "10:10", "10:20"},
       "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":7,\"sample\":"
       "[\"10:01\",\"10:03\",\"10:04\",\"10:08\",\"10:09\"]}\n"},
      {"fractions are another shape",
       {"2024-01-01T00:00:00.1Z", "2024-01-01T00:00:00.2Z", "2024-01-01T00:00:00.3Z"},
       "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
       "[\"2024-01-01T00:00:00.1Z\",\"2024-01-01T00:00:00.2Z\",\"2024-01-01T00:00:00.3Z\"]}\n"},
      {"dates with slashes",
       {"1/2", "3/4", "5/16"},
       "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
       "[\"1/2\",\"3/4\",\"5/16\"]}\n"},
      {"not time-like", {"1", "22", "333"}, std::nullopt},
      {"one value not time-like", {"12:00:01", "soon", "12:00:06"}, std::nullopt},
      {"a told range writes nothing",
       {"2024-01-01T00:00:00Z", "2024-01-01T00:00:10Z", "2024-01-01T00:00:20Z"},
       std::nullopt},
  };
  for (const TelemetryCase& c : cases) {
    TempDir tmp;
    // The directory sits two levels below the temporary one and does not exist yet; the expected
    // records show that writing creates it.
    const std::optional<std::string> dir = (tmp.path() / "capture" / "nested").string();
    ValueRows rows;
    for (const char* v : c.column)
      rows.push_back({v});
    StderrCapture err;
    const std::string with = fold_value_runs(rows, TelemetryTarget{&dir});
    EXPECT_EQ(err.take(), "") << c.name;
    EXPECT_EQ(with, summary(rows)) << c.name;
    const auto file = std::filesystem::path(*dir) / "missed_folds.jsonl";
    if (c.record) {
      EXPECT_EQ(read_file(file), *c.record) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
  }
}

// Records are appended. The first call adds one line per unfolded time-like column in column order
// and skips the constant 'x' column; the second call adds a third line below them.
TEST(MissedFoldTelemetry, AppendsOneRecordPerUntoldTimeLikeColumn) {
  TempDir tmp;
  const std::optional<std::string> dir = tmp.path().string();
  const ValueRows rows = {
      {"12:00:01", "x", "1/2"}, {"12:00:05", "x", "3/4"}, {"12:00:06", "x", "5/6"}};
  const std::string first = fold_value_runs(rows, TelemetryTarget{&dir});
  EXPECT_EQ(first, "(12:00:01,12:00:05,12:00:06; x; 1/2,3/4,5/6)");
  fold_value_runs(column_rows({"09:00", "09:30", "09:31"}), TelemetryTarget{&dir});
  EXPECT_EQ(read_file(tmp.path() / "missed_folds.jsonl"),
            "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
            "[\"12:00:01\",\"12:00:05\",\"12:00:06\"]}\n"
            "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
            "[\"1/2\",\"3/4\",\"5/6\"]}\n"
            "{\"kind\":\"missed_fold\",\"reason\":\"unsupported_shape\",\"count\":3,\"sample\":"
            "[\"09:00\",\"09:30\",\"09:31\"]}\n");
}

TEST(MissedFoldTelemetry, NoDirectoryWritesNothing) {
  StderrCapture err;
  EXPECT_EQ(summary(column_rows({"12:00:01", "12:00:05", "12:00:06"})),
            "(12:00:01) (12:00:05) (12:00:06)");
  EXPECT_EQ(err.take(), "");
}

// The directory path runs through a regular file, so opening fails with ENOTDIR. Each of the two
// time-like columns tries on its own and prints one line, giving four lines over the two calls.
// Both summaries still match the telemetry-free one.
TEST(MissedFoldTelemetry, FailureIsReportedPerAttemptAndChangesNothing) {
  TempDir tmp;
  const std::string blocker = tmp.write("plain-file", "not a directory");
  const std::optional<std::string> dir = (std::filesystem::path(blocker) / "telemetry").string();
  const std::string path = (std::filesystem::path(*dir) / "missed_folds.jsonl").string();
  const std::string line = "quobrel: missed-fold telemetry failed (" + path +
                           "): " + std::system_category().message(ENOTDIR) + "\n";
  const ValueRows rows = {{"12:00:01", "1/2"}, {"12:00:05", "3/4"}, {"12:00:06", "5/6"}};
  StderrCapture err;
  const std::string first = fold_value_runs(rows, TelemetryTarget{&dir});
  const std::string second = fold_value_runs(rows, TelemetryTarget{&dir});
  EXPECT_EQ(err.take(), line + line + line + line);
  EXPECT_EQ(first, summary(rows));
  EXPECT_EQ(second, first);
}

// A directory in place of the record file makes opening fail with EISDIR, and the message names
// the full file path.
TEST(MissedFoldTelemetry, UnwritableFileIsReported) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "missed_folds.jsonl");  // a directory
  const std::optional<std::string> dir = tmp.path().string();
  StderrCapture err;
  fold_value_runs(column_rows({"12:00:01", "12:00:05", "12:00:06"}), TelemetryTarget{&dir});
  EXPECT_EQ(err.take(), "quobrel: missed-fold telemetry failed (" +
                            (tmp.path() / "missed_folds.jsonl").string() +
                            "): " + std::system_category().message(EISDIR) + "\n");
}

}  // namespace
}  // namespace quobrel
