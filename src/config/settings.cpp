/*
 * Builds the tool's Settings from an environment lookup and an optional configuration table. Each
 * field takes its QUOBREL_* variable when that is set, non-empty and usable, else the matching
 * file key, else nothing or a default. The table helpers give nothing for missing or wrongly typed
 * nodes, so a bad file value is skipped rather than reported. Of the code here, only
 * parse_sub_mode writes warnings. load_settings reads the sub provider first, since the tiers,
 * chain and effort are looked up under its name. The process-wide forms go through the Lazy values
 * CONFIG_TABLE, SETTINGS and TELEMETRY_DIR, so each is built once.
 */
#include "config/settings.h"

#include <algorithm>
#include <limits>

#include "config/config_file.h"
#include "stderr_line.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

// Only bytes A-Z change, so UTF-8 sequences pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// An environment variable that counts: set, valid UTF-8 and not empty.
std::optional<std::string> env_value(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  // An empty value is treated as unset, so the file key is used instead.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// With no table every key is missing, which lets callers skip checking for the table.
const toml::node* find(const std::optional<toml::table>& table, std::string_view key) {
  return table ? table->get(key) : nullptr;
}

// Null-tolerant at both steps, so lookups can be chained, as sub_tiers does.
const toml::table* find_table(const toml::table* table, std::string_view key) {
  if (table == nullptr) return nullptr;
  const toml::node* node = table->get(key);
  return node ? node->as_table() : nullptr;
}

// The pointer points into the table and stays valid only while the table does.
const std::string* as_string(const toml::node* node) {
  if (node == nullptr) return nullptr;
  const toml::value<std::string>* s = node->as_string();
  return s ? &s->get() : nullptr;
}

std::optional<std::int64_t> as_integer(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  const toml::value<std::int64_t>* i = node->as_integer();
  if (i == nullptr) return std::nullopt;
  return i->get();
}

// Digits only (at least one) into an unsigned 64-bit value; nothing on overflow.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // n*10+d fits exactly when n <= (max-d)/10 in integer division. For example,
    // "18446744073709551615" passes at its last digit, since n = 1844674407370955161 equals
    // (max-5)/10. "…616" fails, since (max-6)/10 is one less.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  s = text::trim(s);
  // Only one '+' is allowed, and it must come after the trim, so "+ 5" and "-5" both give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return parse_digits(s);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  s = text::trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::optional<std::uint64_t> magnitude = parse_digits(s);
  if (!magnitude) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // A magnitude one above the int64 maximum is allowed only when negative. It becomes INT64_MIN
    // directly, because negating it as an int64 is impossible, so "-9223372036854775808" parses.
    if (*magnitude > max + 1) return std::nullopt;
    return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::string> plain_text(const EnvLookup& env, const std::optional<toml::table>& table,
                                      std::string_view var, std::string_view key) {
  // A file value that is not a string is ignored. An empty file string is returned as it is.
  if (std::optional<std::string> v = env_value(env, var)) return v;
  if (const std::string* s = as_string(find(table, key))) return *s;
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_number(const EnvLookup& env,
                                             const std::optional<toml::table>& table,
                                             std::string_view var, std::string_view key) {
  if (std::optional<std::string> v = env_value(env, var)) {
    // A variable that does not parse, such as "abc", falls back to the file key instead of giving
    // nothing.
    if (std::optional<std::uint64_t> n = parse_u64(*v)) return n;
  }
  std::optional<std::int64_t> n = as_integer(find(table, key));
  // A negative file integer gives nothing.
  if (n && *n >= 0) return static_cast<std::uint64_t>(*n);
  return std::nullopt;
}

std::optional<std::int64_t> positive_number(const EnvLookup& env,
                                            const std::optional<toml::table>& table,
                                            std::string_view var, std::string_view key) {
  std::optional<std::int64_t> n;
  if (std::optional<std::string> v = env_value(env, var)) n = parse_i64(*v);
  // The file is used only when the variable is unset or unparsable. A parsed value of 0 or less is
  // kept and then rejected, so QUOBREL_MAX_ROWS=0 gives nothing even when the file sets max_rows =
  // 100.
  if (!n) n = as_integer(find(table, key));
  if (n && *n > 0) return n;
  return std::nullopt;
}

std::vector<std::string> host_list(const EnvLookup& env, const std::optional<toml::table>& table) {
  std::vector<std::string> raw;
  // The variable replaces the file list entirely. It is split at every comma, and empty pieces are
  // kept here and dropped by normalize_host.
  if (std::optional<std::string> v = env_value(env, "QUOBREL_EXTRA_HOSTS")) {
    std::string_view rest = *v;
    for (;;) {
      const std::size_t comma = rest.find(',');
      raw.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (const toml::node* node = find(table, "extra_hosts")) {
    if (const toml::array* items = node->as_array()) {
      for (const toml::node& item : *items) {
        // Array items that are not strings are skipped.
        if (const std::string* s = as_string(&item)) raw.push_back(*s);
      }
    }
  }
  std::vector<std::string> hosts;
  hosts.reserve(raw.size());
  for (const std::string& item : raw) {
    if (std::optional<std::string> host = normalize_host(item)) hosts.push_back(std::move(*host));
  }
  // The result is sorted and deduplicated, so the input order is not kept and "A.com" and "a.com."
  // collapse into one entry.
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

bool presence_flag(const EnvLookup& env, const std::optional<toml::table>& table) {
  // Uses env rather than env_value, so any set value, even empty or "0", gives true. A value that
  // is not valid UTF-8 does not count.
  if (env("QUOBREL_NO_UPDATE_CHECK")) return true;
  if (const toml::node* node = find(table, "no_update_check")) {
    // A file value that is not a boolean gives false.
    if (const toml::value<bool>* b = node->as_boolean()) return b->get();
  }
  return false;
}

const toml::table* sub_table(const std::optional<toml::table>& table) {
  const toml::node* node = find(table, "sub");
  return node ? node->as_table() : nullptr;
}

std::map<std::string, std::string> sub_tiers(const toml::table* sub,
                                             const std::optional<std::string>& provider) {
  std::map<std::string, std::string> tiers;
  if (!provider) return tiers;
  // Tiers live under [sub.<provider>.tiers]. The provider here is the unfiltered name, so it may
  // be "off".
  const toml::table* tier_table = find_table(find_table(sub, *provider), "tiers");
  if (tier_table == nullptr) return tiers;
  // toml::table iterates in sorted key order, so of two keys that fold together the later
  // one's value is the one kept.
  for (const auto& [key, value] : *tier_table) {
    // Keys are ASCII-lower-cased, and values that are not strings are skipped.
    if (const std::string* s = as_string(&value)) tiers[ascii_lower(key.str())] = *s;
  }
  return tiers;
}

SubMode sub_mode(const EnvLookup& env, const toml::table* sub) {
  // Once the variable is set, it alone decides. An unknown value warns and gives Always without
  // consulting the file.
  if (std::optional<std::string> v = env_value(env, "QUOBREL_SUB_MODE")) {
    return parse_sub_mode(*v, "QUOBREL_SUB_MODE");
  }
  if (sub != nullptr) {
    if (const std::string* s = as_string(sub->get("mode"))) return parse_sub_mode(*s, "[sub] mode");
  }
  return SubMode::Always;
}

std::vector<std::string> sub_chain(const EnvLookup& env, const toml::table* sub,
                                   const std::optional<std::string>& provider) {
  // The variable replaces the file's chain.
  if (std::optional<std::string> v = env_value(env, "QUOBREL_SUB_CHAIN")) {
    return split_name_list(*v);
  }
  std::vector<std::string> chain;
  if (sub != nullptr) {
    if (const toml::node* node = sub->get("chain")) {
      if (const std::string* s = as_string(node)) {
        chain = split_name_list(*s);
      } else if (const toml::array* items = node->as_array()) {
        for (const toml::node& item : *items) {
          if (const std::string* piece = as_string(&item)) {
            std::vector<std::string> names = split_name_list(*piece);
            chain.insert(chain.end(), std::make_move_iterator(names.begin()),
                         std::make_move_iterator(names.end()));
          }
        }
      }
    }
  }
  // An empty chain defaults to the provider alone, unless the provider is "off".
  if (chain.empty() && provider && *provider != "off") chain.push_back(*provider);
  return chain;
}

std::optional<std::string> codex_effort(const EnvLookup& env, const toml::table* sub,
                                        const std::optional<std::string>& provider) {
  if (std::optional<std::string> v = env_value(env, "QUOBREL_CODEX_EFFORT")) {
    // The variable decides even when it gives nothing (e.g. "none"), and the file is then not
    // consulted.
    return parse_effort(*v);
  }
  if (!provider) return std::nullopt;
  const toml::table* provider_table = find_table(sub, *provider);
  if (provider_table == nullptr) return std::nullopt;
  if (const std::string* s = as_string(provider_table->get("effort"))) return parse_effort(*s);
  return std::nullopt;
}

bool continuation_flag(const EnvLookup& env, const toml::table* sub) {
  if (std::optional<std::string> v = env_value(env, "QUOBREL_CODEX_PREVIOUS_RESPONSE_ID")) {
    return parse_flag(*v);
  }
  if (sub == nullptr) return false;
  // A `codex` key wins over `chatgpt` whenever present, even when it is not a table, which gives
  // false.
  const toml::node* entry = sub->contains("codex") ? sub->get("codex") : sub->get("chatgpt");
  const toml::table* codex = entry ? entry->as_table() : nullptr;
  if (codex == nullptr) return false;
  // previous_response_id wins over continuation whenever present.
  const toml::node* value = codex->contains("previous_response_id")
                                ? codex->get("previous_response_id")
                                : codex->get("continuation");
  if (value == nullptr) return false;
  if (const toml::value<bool>* b = value->as_boolean()) return b->get();
  // A string value is read with parse_flag's rules, so "yes" counts as true.
  if (const std::string* s = as_string(value)) return parse_flag(*s);
  return false;
}

std::vector<std::string> model_list(const std::optional<toml::table>& table) {
  std::vector<std::string> models;
  // Comes from the file only, with no variable. Names are trimmed, and empty names and repeats are
  // dropped, keeping first-seen order.
  const toml::node* compact = find(table, "compact");
  const toml::table* compact_table = compact ? compact->as_table() : nullptr;
  if (compact_table == nullptr) return models;
  const toml::node* node = compact_table->get("models");
  const toml::array* items = node ? node->as_array() : nullptr;
  if (items == nullptr) return models;
  for (const toml::node& item : *items) {
    const std::string* s = as_string(&item);
    if (s == nullptr) continue;
    const std::string_view name = text::trim(*s);
    if (name.empty() || std::find(models.begin(), models.end(), name) != models.end()) continue;
    models.emplace_back(name);
  }
  return models;
}

}  // namespace

std::optional<toml::table> load_config_table(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  Result<std::optional<toml::table>> loaded = load_config_file(*path);
  // A load error is dropped here and is seen the same as a missing file.
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

std::optional<toml::table> load_config_table() {
  return load_config_table(config_path());
}

Settings load_settings(const EnvLookup& env, const std::optional<toml::table>& table) {
  Settings s;
  const toml::table* sub = sub_table(table);
  // Read before the fields that depend on it.
  const std::optional<std::string> provider = read_sub_provider(env, table);
  s.extra_hosts = host_list(env, table);
  s.upstream_proxy = plain_text(env, table, "QUOBREL_UPSTREAM_PROXY", "upstream_proxy");
  s.capture_dir = plain_text(env, table, "QUOBREL_CAPTURE_DIR", "capture_dir");
  s.db_path = plain_text(env, table, "QUOBREL_DB_PATH", "db_path");
  s.no_update_check = presence_flag(env, table);
  s.bind = plain_text(env, table, "QUOBREL_BIND", "bind");
  s.capture_max_mb = unsigned_number(env, table, "QUOBREL_CAPTURE_MAX_MB", "capture_max_mb");
  s.breakdown_window = positive_number(env, table, "QUOBREL_BREAKDOWN_WINDOW", "breakdown_window");
  s.retention_days = positive_number(env, table, "QUOBREL_RETENTION_DAYS", "retention_days");
  s.max_rows = positive_number(env, table, "QUOBREL_MAX_ROWS", "max_rows");
  s.max_breakdown_turns =
      positive_number(env, table, "QUOBREL_MAX_BREAKDOWN_TURNS", "max_breakdown_turns");
  s.theme = plain_text(env, table, "QUOBREL_THEME", "theme");
  // Only sub_provider is filtered for empty and "off". The tiers, chain and effort still get the
  // unfiltered provider.
  if (provider && !provider->empty() && *provider != "off") s.sub_provider = provider;
  s.sub_tiers = sub_tiers(sub, provider);
  s.sub_mode = sub_mode(env, sub);
  s.sub_provider_chain = sub_chain(env, sub, provider);
  s.codex_effort = codex_effort(env, sub, provider);
  s.codex_previous_response_id = continuation_flag(env, sub);
  s.compact_models = model_list(table);
  return s;
}

Settings load_settings() {
  // Forces CONFIG_TABLE, which is read once and shared by every call.
  const std::optional<toml::table>& table = *CONFIG_TABLE;
  return load_settings(process_env, table);
}

std::optional<std::string> telemetry_dir(const Settings& settings) {
  // An empty capture_dir gives nothing, just as an absent one does.
  if (!settings.capture_dir || settings.capture_dir->empty()) return std::nullopt;
  return settings.capture_dir;
}

std::optional<std::string> load_telemetry_dir() {
  // Forcing this forces SETTINGS, and with it CONFIG_TABLE.
  return telemetry_dir(*SETTINGS);
}

const std::optional<std::string>& telemetry_dir() {
  return *TELEMETRY_DIR;
}

std::optional<std::string> normalize_host(std::string_view item) {
  std::string_view s = text::trim(item);
  while (!s.empty() && s.back() == '.')
    s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::string host = ascii_lower(s);
  if (host.front() == '-' || host.front() == '.') return std::nullopt;
  if (host.find('.') == std::string::npos) return std::nullopt;
  // Spaces, tabs and the characters of wildcards, ports, paths, queries and user info are rejected
  // before the label scan.
  if (host.find_first_of("\t *:/?@") != std::string::npos) return std::nullopt;
  bool all_numeric = true;
  std::string_view rest = host;
  for (;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty()) return std::nullopt;
    bool digits_only = true;
    for (char c : label) {
      const bool letter = c >= 'a' && c <= 'z';
      if (!letter && !is_ascii_digit(c) && c != '-') return std::nullopt;
      if (!is_ascii_digit(c)) digits_only = false;
    }
    // A host is refused only when every label is all digits, so "1.example" passes.
    all_numeric = all_numeric && digits_only;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (all_numeric) return std::nullopt;
  return host;
}

std::optional<std::string> read_sub_provider(const EnvLookup& env,
                                             const std::optional<toml::table>& table) {
  // The variable wins. In the file, `sub` may be a plain string or a table.
  if (std::optional<std::string> v = env_value(env, "QUOBREL_SUB")) {
    return ascii_lower(text::trim(*v));
  }
  const toml::node* node = find(table, "sub");
  if (node == nullptr) return std::nullopt;
  if (const std::string* s = as_string(node)) return ascii_lower(text::trim(*s));
  const toml::table* sub = node->as_table();
  if (sub == nullptr) return std::nullopt;
  // When `active` is present but not a string, `provider` is not tried and the result is nothing.
  const toml::node* name = sub->contains("active") ? sub->get("active") : sub->get("provider");
  if (const std::string* s = as_string(name)) return ascii_lower(text::trim(*s));
  return std::nullopt;
}

SubMode parse_sub_mode(std::string_view value, std::string_view origin) {
  const std::string_view trimmed = text::trim(value);
  // The warnings quote the trimmed text in its original case, while the match uses the lower-cased
  // copy.
  const std::string mode = ascii_lower(trimmed);
  if (mode == "always") return SubMode::Always;
  if (mode == "fallback") return SubMode::Fallback;
  // The three old spellings are still accepted as Fallback, each with a warning.
  if (mode == "on_error" || mode == "on-error" || mode == "onerror") {
    write_stderr_line("quobrel: sub mode '" + escape_controls(trimmed) +
                      "' is the old name for 'fallback' — run `quobrel sub mode fallback` to "
                      "update the config");
    return SubMode::Fallback;
  }
  // escape_controls keeps control characters from the value or its origin out of the warning line.
  write_stderr_line("quobrel: unknown sub mode '" + escape_controls(trimmed) + "' in " +
                    escape_controls(origin) + " — using 'always' (expected always|fallback)");
  return SubMode::Always;
}

// For example, " A, ,b," gives ["a", "b"].
std::vector<std::string> split_name_list(std::string_view list) {
  std::vector<std::string> names;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view piece = text::trim(list.substr(0, comma));
    if (!piece.empty()) names.push_back(ascii_lower(piece));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

std::optional<std::string> parse_effort(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  std::string effort = ascii_lower(trimmed);
  // The match comes after lower-casing, so "NONE" also gives nothing.
  if (effort == "none") return std::nullopt;
  return effort;
}

bool parse_flag(std::string_view value) {
  const std::string flag = ascii_lower(text::trim(value));
  // Every other text, including "0", "false" and the empty text, gives false.
  return flag == "1" || flag == "on" || flag == "yes" || flag == "true";
}

}  // namespace quobrel
