#pragma once

// The process's telemetry directory, for code outside config/ that writes telemetry: the
// settings (and the configuration-file reader behind them) stay out of sight.

#include <optional>
#include <string>

namespace quobrel {

// The `capture_dir` setting of the process when present and not empty; read once, on the first
// call (forces the process settings), and never re-read.
const std::optional<std::string>& telemetry_dir();

}  // namespace quobrel
