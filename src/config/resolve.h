#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

#include "config/config_file.h"
#include "config/dense_config.h"
#include "config/env.h"
#include "error.h"
#include "pipeline/provider.h"
#include "pipeline/stage.h"

namespace quobrel {

// The wider tool's top-level configuration keys, tolerated beside (or instead of) the
// DenseConfig keys. Compared byte for byte.
inline constexpr std::array<std::string_view, 17> TOOL_SETTING_KEYS = {"sub",
                                                                       "bind",
                                                                       "theme",
                                                                       "preset",
                                                                       "db_path",
                                                                       "compact",
                                                                       "max_rows",
                                                                       "extra_hosts",
                                                                       "capture_dir",
                                                                       "exclude_hosts",
                                                                       "upstream_proxy",
                                                                       "capture_max_mb",
                                                                       "retention_days",
                                                                       "no_update_check",
                                                                       "breakdown_window",
                                                                       "exclude_providers",
                                                                       "max_breakdown_turns"};

// Whether every top-level key of `table` is one of TOOL_SETTING_KEYS (true for an empty table).
bool has_only_tool_setting_keys(const toml::table& table);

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

// Compresses a request under the configuration resolved by resolve_dense_config: the result is
// run_pipeline's, unchanged. A configuration problem never fails the call.
Result<PipelineOutput> resolve_config(std::string_view request, std::optional<Provider> provider);

}  // namespace quobrel
