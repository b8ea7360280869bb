#pragma once

// Realistic tool outputs for the tool-output tests and benchmarks.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quobrel::testing {

// One hunk of a source-code diff: `context` unchanged lines around `changed` changed ones.
inline std::string diff_hunk(std::size_t seed, std::size_t context, std::size_t changed) {
  const std::size_t before = context / 2;
  // Changed lines alternate removal and addition, from a removal at an even index.
  std::size_t removed = 0;
  for (std::size_t i = before; i < before + changed; ++i)
    removed += i % 2 == 0 ? 1 : 0;
  std::string out = "@@ -" + std::to_string(seed * 40 + 10) + "," +
                    std::to_string(context + removed) + " +" + std::to_string(seed * 40 + 12) +
                    "," + std::to_string(context + changed - removed) + " @@ fn handler_" +
                    std::to_string(seed) + "()\n";
  for (std::size_t i = 0; i < context + changed; ++i) {
    const std::size_t n = seed * 131 + i;
    if (i >= before && i < before + changed) {
      out += (i % 2 == 0 ? "-" : "+");
      out += "    let value_" + std::to_string(n) + " = compute(" + std::to_string(n % 97) +
             ", &config.limits);\n";
    } else {
      out += "     // keeps request " + std::to_string(n) + " within its budget\n";
    }
  }
  return out;
}

// One git file of `hunks` hunks.
inline std::string git_diff_file(std::size_t seed, std::size_t hunks, std::size_t context = 6,
                                 std::size_t changed = 2) {
  const std::string name =
      "src/module_" + std::to_string(seed) + "/file_" + std::to_string(seed * 7 % 13) + ".rs";
  std::string out = "diff --git a/" + name + " b/" + name + "\nindex " +
                    std::to_string(1000000 + seed) + "..." + std::to_string(2000000 + seed) +
                    " 100644\n--- a/" + name + "\n+++ b/" + name + "\n";
  for (std::size_t h = 0; h < hunks; ++h)
    out += diff_hunk(seed * 11 + h, context, changed + (seed + h) % 3);
  return out;
}

// A git diff of `files` files of `hunks` hunks each.
inline std::string git_diff(std::size_t files, std::size_t hunks, std::size_t context = 6,
                            std::size_t changed = 2) {
  std::string out;
  for (std::size_t f = 0; f < files; ++f)
    out += git_diff_file(f, hunks, context, changed);
  return out;
}

// `git log -p` of at least `bytes` bytes: commits of three files each.
inline std::string git_log_p(std::size_t bytes) {
  std::string out;
  for (std::size_t c = 0; out.size() < bytes; ++c) {
    out += "commit " + std::to_string(0xabcdef1234ULL + c * 7919) + "\nAuthor: Dev " +
           std::to_string(c % 5) + " <dev" + std::to_string(c % 5) +
           "@example.com>\nDate:   Mon Jan 1 10:00:00 2024 +0000\n\n    Change " +
           std::to_string(c) + " of the handler\n\n";
    for (std::size_t f = 0; f < 3; ++f)
      out += git_diff_file(c * 3 + f, 2 + (c + f) % 3);
  }
  return out;
}

// grep -rn output of at least `bytes` bytes.
inline std::string grep_output(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += "src/module_" + std::to_string(i / 25) + "/file.rs:" + std::to_string(10 + i % 400) +
           ":    let handler = registry.lookup(\"route_" + std::to_string(i) + "\")?;\n";
  }
  return out;
}

// A build log of `lines` lines with a failure near its end.
inline std::string build_log(std::size_t lines) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    if (i + 5 == lines) {
      out += "2024-01-02T03:04:05Z ERROR test handler_" + std::to_string(i) + " failed\n";
    } else {
      out += "2024-01-02T03:04:" + std::to_string(10 + i % 50) + "Z INFO compiling crate_" +
             std::to_string(i) + " v0." + std::to_string(i % 9) + ".0\n";
    }
  }
  return out;
}

}  // namespace quobrel::testing
