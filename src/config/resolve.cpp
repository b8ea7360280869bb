/*
 * Chooses the DenseConfig for a call. A non-empty QUOBREL_PRESET wins, else the configuration
 * file's `preset` string, else the file's fields read against the schema. With no path or no file
 * the `auto` preset is used with no problem. Every failure also gives `auto`, with the error
 * attached. Only resolve_dense_config reports that error, as one warning line on standard error.
 */
#include "config/resolve.h"

#include "config/config_file.h"
#include "config/presets.h"
#include "config/reader.h"
#include "stderr_line.h"

namespace quobrel {

namespace {

DenseConfig auto_preset() {
  // The dereference relies on "auto" always resolving.
  return *resolve_preset("auto");
}

ResolvedConfig fall_back(Error problem) {
  return {auto_preset(), std::move(problem)};
}

}  // namespace

ResolvedConfig resolve_config_record(const EnvLookup& env) {
  // An empty QUOBREL_PRESET counts as unset and falls through to the file.
  if (std::optional<std::string> name = env("QUOBREL_PRESET"); name && !name->empty()) {
    if (std::optional<DenseConfig> preset = resolve_preset(*name)) return {std::move(*preset), {}};
    return fall_back(Error("unknown QUOBREL_PRESET '" + *name +
                           "' (auto|safe|rag|agent|code|aggressive|cache|reasoning)"));
  }
  const std::optional<std::string> path = config_path(env);
  if (!path) return {auto_preset(), {}};
  Result<std::optional<toml::table>> loaded = load_config_file(*path);
  if (!loaded) return fall_back(std::move(loaded).error());
  // A path that names no file is not a problem.
  if (!loaded->has_value()) return {auto_preset(), {}};
  const toml::table& table = **loaded;

  // A `preset` key that is not a string is ignored, and the table is read as fields instead.
  if (const toml::node* preset = table.get("preset")) {
    if (const toml::value<std::string>* name = preset->as_string()) {
      if (std::optional<DenseConfig> config = resolve_preset(name->get())) {
        return {std::move(*config), {}};
      }
      return fall_back(
          Error("unknown preset '" + name->get() + "'").context("invalid config " + *path));
    }
  }
  // When has_only_tool_setting_keys holds for the table, the plain defaults are used rather than
  // `auto`.
  if (has_only_tool_setting_keys(table)) return {DenseConfig::defaults(), {}};
  Result<DenseConfig> read = read_dense_config(table);
  if (!read) {
    // The contexts wrap the schema error, with the file path outermost.
    return fall_back(std::move(read)
                         .error()
                         .context("config does not match the schema")
                         .context("invalid config " + *path));
  }
  return {std::move(*read), {}};
}

std::string config_warning_line(const Error& problem) {
  return "quobrel: " + escape_controls(problem.message()) + "; using the auto default";
}

DenseConfig resolve_dense_config() {
  ResolvedConfig resolved = resolve_config_record(process_env);
  if (resolved.problem) write_stderr_line(config_warning_line(*resolved.problem));
  return std::move(resolved.config);
}

}  // namespace quobrel
