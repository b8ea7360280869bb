/*
 * Reads every .json file in the directory named by QUOBREL_BENCH_SET once per process, sorted by
 * path, and keeps each file's name and raw bytes; set_bytes sums those bytes so the benchmarks can
 * report throughput over the whole set.
 */
#pragma once

// The bench set's requests (bench/make_bench_set.py), read once from the directory
// QUOBREL_BENCH_SET names; empty when it names none.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quobrel::bench {

struct Request {
  std::string name;
  std::string body;
};

inline const std::vector<Request>& bench_set() {
  static const std::vector<Request> set = [] {
    std::vector<Request> out;
    const char* dir = std::getenv("QUOBREL_BENCH_SET");
    // An unset variable yields an empty set, which the benchmarks check before running.
    if (dir == nullptr) return out;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".json") paths.push_back(entry.path());
    // directory_iterator order is unspecified, so sorting keeps the request order the same from
    // run to run.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      out.push_back({path.filename().string(), buffer.str()});
    }
    return out;
  }();
  return set;
}

inline std::int64_t set_bytes() {
  std::int64_t total = 0;
  for (const Request& request : bench_set())
    total += static_cast<std::int64_t>(request.body.size());
  return total;
}

}  // namespace quobrel::bench
