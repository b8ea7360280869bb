/*
 * Checks that escape_controls rewrites only control characters and invalid UTF-8 while leaving
 * valid text alone, and that write_stderr_line keeps each line whole when eight threads write to
 * captured stderr at once.
 */
#include "stderr_line.h"

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quobrel {
namespace {

TEST(EscapeControls, OnlyControlsAndBrokenBytesChange) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"plain /path/to C:\\Users\\me", "plain /path/to C:\\Users\\me"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string_view("\0\x01\x1b[31m\x7f", 8), "\\x00\\x01\\x1b[31m\\x7f"},
      {"\xC2\x85"
       "\xC2\x9B"
       "\xC2\xA0",
       "\\u{85}\\u{9b}\xC2\xA0"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"\xFF\xC3", "\\xff\\xc3"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a surrogate is not UTF-8
  };
  for (const Case& c : cases)
    EXPECT_EQ(escape_controls(c.in), c.out);
}

TEST(WriteStderrLine, ConcurrentLinesStayWhole) {
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        // Each line carries 300 copies of its thread's letter, so interleaved writes would show up
        // as mixed or split lines.
        write_stderr_line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                          std::string(300, static_cast<char>('a' + t)));
      }
    });
  }
  for (std::thread& th : threads)
    th.join();
  const std::string out = ::testing::internal::GetCapturedStderr();
  std::istringstream in(out);
  std::set<std::string> lines;
  std::string line;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    ++count;
    lines.insert(line);
  }
  // 8 threads times 200 lines gives 1600; any split or merged line changes this count.
  EXPECT_EQ(count, 1600u);
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 200; ++i) {
      const std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                   " " + std::string(300, static_cast<char>('a' + t));
      EXPECT_TRUE(lines.count(expected)) << expected.substr(0, 20);
    }
  }
}

}  // namespace
}  // namespace quobrel
