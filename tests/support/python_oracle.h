#pragma once

// Helpers for tests that check random inputs against a Python reference: a small seeded
// generator and a runner that feeds lines to a Python script.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace quobrel::testing {

// xorshift64: deterministic and cheap; the seed must not be zero.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `script` (reading argv[1], one input a line, and writing argv[2], one result a line) on
// `lines` with the configured Python; returns the result lines, none when the script failed.
inline std::vector<std::string> run_python(std::string_view script,
                                           const std::vector<std::string>& lines) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("quobrel_python_oracle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in.txt", std::ios::binary);
    for (const std::string& line : lines)
      in << line << '\n';
  }
  std::ofstream(dir / "oracle.py") << script;
  const std::string cmd = std::string(QUOBREL_PYTHON) + " " + (dir / "oracle.py").string() + " " +
                          (dir / "in.txt").string() + " " + (dir / "out.txt").string();
  const int rc = std::system(cmd.c_str());
  const std::string all = read_file(dir / "out.txt");
  std::filesystem::remove_all(dir);
  std::vector<std::string> out;
  if (rc != 0) return out;
  std::size_t pos = 0;
  for (std::size_t nl = all.find('\n'); nl != std::string::npos; nl = all.find('\n', pos)) {
    out.push_back(all.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

}  // namespace quobrel::testing
