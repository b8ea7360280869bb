#pragma once

#include <optional>
#include <string>

#include "config/dense_config.h"
#include "config/env.h"
#include "error.h"

namespace quobrel {

// The outcome of resolving a call's configuration without a preset argument: the record to use
// and, when something was wrong with QUOBREL_PRESET or the configuration file, the error that
// made it fall back to the `auto` preset.
struct ResolvedConfig {
  DenseConfig config;
  std::optional<Error> problem;
};

// Resolves the configuration from QUOBREL_PRESET, else the configuration file, in `env`.
// Writes nothing.
ResolvedConfig resolve_config_record(const EnvLookup& env);

// The warning line for a configuration problem: "quobrel: {top message}; using the auto default"
// (control characters in the message escaped).
std::string config_warning_line(const Error& problem);

// Resolves the configuration from the process environment and file; a problem is reported with
// one warning line on standard error and gives the `auto` preset. Never fails.
DenseConfig resolve_dense_config();

}  // namespace quobrel
