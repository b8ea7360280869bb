#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quobrel::bench {

// The console reporter that also keeps every benchmark's real time, so that a benchmark program
// can print ratios between runs of one process after the usual output (override Finalize, call
// the base, then use time_of or print_ratio).
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Plain runs, or the medians when repetitions are asked for.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration)
        times_.emplace(run.benchmark_name(), run.GetAdjustedRealTime());
      else if (run.aggregate_name == "median")
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }

 protected:
  // The real time of the benchmark of that full name; -1 when it did not run or failed.
  double time_of(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second;
  }
  // Prints "what = a / b" with a note, when both ran.
  void print_ratio(const char* what, const std::string& a, const std::string& b,
                   const char* note) const {
    const double x = time_of(a);
    const double y = time_of(b);
    if (x <= 0 || y <= 0) return;
    std::printf("%-55s = %6.2fx   (%s)\n", what, x / y, note);
  }

 private:
  std::map<std::string, double> times_;
};

// The body of a benchmark program's main that reports through `Reporter`.
template <class Reporter>
int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace quobrel::bench
