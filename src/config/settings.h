#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "config/env.h"
#include "config/lazy.h"
#include "config/telemetry.h"

namespace quobrel {

enum class SubMode : std::uint8_t { Always, Fallback };

// The wider tool's settings, each from its QUOBREL_* environment variable when usable, else
// from the configuration file. Only `capture_dir` is used by this library.
struct Settings {
  std::vector<std::string> extra_hosts;
  std::optional<std::string> upstream_proxy;
  std::optional<std::string> capture_dir;
  std::optional<std::string> db_path;
  bool no_update_check = false;
  std::optional<std::string> bind;
  std::optional<std::uint64_t> capture_max_mb;
  std::optional<std::int64_t> breakdown_window;
  std::optional<std::int64_t> retention_days;
  std::optional<std::int64_t> max_rows;
  std::optional<std::int64_t> max_breakdown_turns;
  std::optional<std::string> theme;
  std::optional<std::string> sub_provider;
  std::map<std::string, std::string> sub_tiers;
  SubMode sub_mode = SubMode::Always;
  std::vector<std::string> sub_provider_chain;
  std::optional<std::string> codex_effort;
  bool codex_previous_response_id = false;
  std::vector<std::string> compact_models;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The configuration file's top-level table for the settings, or nothing when there is no path,
// no file, or the file cannot be read or parsed. Writes nothing.
std::optional<toml::table> load_config_table(const std::optional<std::string>& path);
// The same for the process: the file at config_path().
std::optional<toml::table> load_config_table();

// The settings from an environment and a configuration table. Writes the sub-mode warnings.
Settings load_settings(const EnvLookup& env, const std::optional<toml::table>& table);
// The settings for the process: its environment and CONFIG_TABLE (forced first).
Settings load_settings();

// The telemetry directory the settings give: `capture_dir`, unchanged, unless it is absent or
// empty (an empty directory would mean the working directory).
std::optional<std::string> telemetry_dir(const Settings& settings);
std::optional<std::string> load_telemetry_dir();

// Process-wide, built on first use and never rebuilt.
inline constexpr Lazy<std::optional<toml::table>, &load_config_table> CONFIG_TABLE{};
inline constexpr Lazy<Settings, &load_settings> SETTINGS{};
inline constexpr Lazy<std::optional<std::string>, &load_telemetry_dir> TELEMETRY_DIR{};

// The rules the settings are read with, each usable on its own.

// A host name from one entry of a host list: trimmed, trailing dots removed, ASCII-lower-cased;
// nothing when it is not a dotted name of letters, digits and '-' (or is all-digit labels).
std::optional<std::string> normalize_host(std::string_view item);

// The unfiltered sub provider name: QUOBREL_SUB, else the file's `sub` string or its
// `[sub]` `active` / `provider` keys; trimmed and ASCII-lower-cased.
std::optional<std::string> read_sub_provider(const EnvLookup& env,
                                             const std::optional<toml::table>& table);

// The sub mode named by `value`; `origin` names where it came from for the warning.
SubMode parse_sub_mode(std::string_view value, std::string_view origin);

// Splits at ',', trims each piece, drops empty ones, ASCII-lower-cases the rest; order kept.
std::vector<std::string> split_name_list(std::string_view list);

// A reasoning effort: trimmed and ASCII-lower-cased; empty and "none" give nothing.
std::optional<std::string> parse_effort(std::string_view value);

// True exactly for "1", "on", "yes" and "true" (trimmed, any ASCII case).
bool parse_flag(std::string_view value);

}  // namespace quobrel
