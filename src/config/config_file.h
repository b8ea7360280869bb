#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "config/env.h"
#include "error.h"

namespace quobrel {

// The largest configuration file that is read; anything bigger is a read failure.
inline constexpr std::size_t CONFIG_FILE_MAX_BYTES = 1u << 20;

// The location of the configuration file: `QUOBREL_CONFIG` as given (even empty), else
// `$XDG_CONFIG_HOME/quobrel/config.toml`, else `<home>/.config/quobrel/config.toml` with
// `HOME`, or `USERPROFILE` when `HOME` is unusable. A base directory that is empty or relative
// counts as unset, so the file is never looked up relative to the working directory. Nothing
// when no base is usable. Looks only at the environment, never at the file system.
std::optional<std::string> config_path(const EnvLookup& env);
std::optional<std::string> config_path();

// Reads the configuration file at `path`:
// - nothing exists there (its metadata cannot be read): nothing, without an error;
// - not a regular file, unreadable, over CONFIG_FILE_MAX_BYTES or not UTF-8:
//   "failed to read {path}" over the cause;
// - not a TOML document: "failed to parse {path}" over the parser's message;
// - otherwise the document's top-level table.
// Never blocks on FIFOs or devices.
Result<std::optional<toml::table>> load_config_file(const std::string& path);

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

}  // namespace quobrel
