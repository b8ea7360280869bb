// A FIFO in place of the telemetry file must not hold the call: CTest gives this executable a
// short time limit (tests/CMakeLists.txt), so a blocking open fails the run instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/support.h"
#include "stages/toolout/value_runs.h"

namespace quobrel {
namespace {

using testing_support::StderrCapture;
using testing_support::TempDir;

const ValueRows UNTOLD = {{"12:00:01"}, {"12:00:05"}, {"12:00:06"}};
const char* const UNTOLD_SUMMARY = "(12:00:01) (12:00:05) (12:00:06)";

std::string refused_line(const std::filesystem::path& file) {
  return "quobrel: missed-fold telemetry failed (" + file.string() + "): not a regular file\n";
}

TEST(TelemetryFifo, WithoutReaderTheCallReturnsWithOneLine) {
  TempDir tmp;
  const auto file = tmp.path() / "missed_folds.jsonl";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const std::optional<std::string> dir = tmp.path().string();
  StderrCapture err;
  EXPECT_EQ(fold_value_runs(UNTOLD, TelemetryTarget{&dir}), UNTOLD_SUMMARY);
  EXPECT_EQ(err.take(), refused_line(file));
}

TEST(TelemetryFifo, WithReaderNothingIsWrittenIntoIt) {
  TempDir tmp;
  const auto file = tmp.path() / "missed_folds.jsonl";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::optional<std::string> dir = tmp.path().string();
  StderrCapture err;
  EXPECT_EQ(fold_value_runs(UNTOLD, TelemetryTarget{&dir}), UNTOLD_SUMMARY);
  EXPECT_EQ(err.take(), refused_line(file));
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);  // no record reached the FIFO
  ::close(reader);
}

TEST(TelemetryFifo, RegularFileStillGetsTheRecord) {
  TempDir tmp;
  const std::optional<std::string> dir = tmp.path().string();
  StderrCapture err;
  fold_value_runs(UNTOLD, TelemetryTarget{&dir});
  EXPECT_EQ(err.take(), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() / "missed_folds.jsonl"));
  EXPECT_GT(std::filesystem::file_size(tmp.path() / "missed_folds.jsonl"), 0u);
}

}  // namespace
}  // namespace quobrel
