/*
 * Tests how a Settings record is assembled from an environment map and an optional parsed TOML
 * table, plus the helpers that normalize hosts, providers, modes, flags and name lists. For nearly
 * every key a usable environment value wins over the file, and each value type has its own rules
 * for parsing, rejecting input and falling back to the file. The loader tests check that any file
 * that cannot be read or parsed gives no table and prints nothing. The process-wide cached values
 * run in child processes, because they are computed once per process and later changes would not
 * be seen.
 */
#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/support.h"

namespace quobrel {
namespace {

using testing_support::fake_env;
using testing_support::in_child;
using testing_support::parse_toml;
using testing_support::StderrCapture;
using testing_support::TempDir;

using testing_support::Vars;
using Strings = std::vector<std::string>;

// Parses the TOML only when text is given, so std::nullopt models "no config file" as distinct
// from an empty file; the environment is the fake map, never the real process environment.
Settings settings_of(const Vars& vars, std::optional<std::string_view> toml = std::nullopt) {
  std::optional<toml::table> table;
  if (toml) table = parse_toml(*toml);
  return load_settings(fake_env(vars), table);
}

// No input at all must equal a default-constructed Settings, with sub_mode Always and no
// update-check opt-out, and must not write to stderr.
TEST(Settings, NothingGivesTheEmptyRecordWithoutMessages) {
  StderrCapture err;
  const Settings s = settings_of({});
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(telemetry_dir(s), std::nullopt);
  EXPECT_TRUE(s.extra_hosts.empty());
  EXPECT_TRUE(s.sub_tiers.empty());
  EXPECT_FALSE(s.no_update_check);
  EXPECT_EQ(s.sub_mode, SubMode::Always);
  EXPECT_EQ(err.take(), "");
}

// In this file db_path is an empty string and bind is an integer, which tests how empty and
// wrongly typed file values are treated.
TEST(Settings, PlainTextEnvironmentThenFile) {
  const char* file =
      "capture_dir = '/tmp/x'\nupstream_proxy = 'http://p'\ndb_path = ''\n"
      "bind = 7\ntheme = 'dark'\n";
  // An empty variable does not count: the file decides.
  Settings s = settings_of({{"QUOBREL_CAPTURE_DIR", ""}}, file);
  // telemetry_dir follows capture_dir whenever capture_dir is non-empty.
  EXPECT_EQ(s.capture_dir, "/tmp/x");
  EXPECT_EQ(telemetry_dir(s), "/tmp/x");
  EXPECT_EQ(s.upstream_proxy, "http://p");
  EXPECT_EQ(s.db_path, "");         // an empty file string is kept as a setting
  EXPECT_EQ(s.bind, std::nullopt);  // wrong type counts as missing
  EXPECT_EQ(s.theme, "dark");

  // The environment wins and is not trimmed.
  s = settings_of({{"QUOBREL_CAPTURE_DIR", " /y "},
                   {"QUOBREL_THEME", "light"},
                   {"QUOBREL_BIND", "0.0.0.0:1"},
                   {"QUOBREL_DB_PATH", "/d"},
                   {"QUOBREL_UPSTREAM_PROXY", "socks5://q"}},
                  file);
  // The surrounding spaces survive, unlike numbers and provider names, which are trimmed.
  EXPECT_EQ(s.capture_dir, " /y ");
  EXPECT_EQ(telemetry_dir(s), " /y ");
  EXPECT_EQ(s.theme, "light");
  EXPECT_EQ(s.bind, "0.0.0.0:1");
  EXPECT_EQ(s.db_path, "/d");
  EXPECT_EQ(s.upstream_proxy, "socks5://q");
}

TEST(Settings, EmptyCaptureDirMeansNoTelemetryDirectory) {
  // An empty directory would put the telemetry file in the working directory.
  const Settings s = settings_of({}, "capture_dir = ''");
  EXPECT_EQ(s.capture_dir, "");
  // The field keeps the empty string, but telemetry_dir reports none.
  EXPECT_EQ(telemetry_dir(s), std::nullopt);
}

// Any set variable turns the flag on, even "0", "" or "false", and then the file is not consulted;
// from the file only a TOML boolean true counts, so the string 'yes' is ignored.
TEST(Settings, PresenceFlag) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string_view> file;
    bool expected;
  };
  const Case cases[] = {
      {"0", std::nullopt, true},
      {"", std::nullopt, true},
      {"false", "no_update_check = false", true},
      {std::nullopt, "no_update_check = true", true},
      {std::nullopt, "no_update_check = false", false},
      {std::nullopt, "no_update_check = 'yes'", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Vars vars;
    // Inserting the key only when present is how these tables tell "unset" from "set to empty".
    if (c.env) vars["QUOBREL_NO_UPDATE_CHECK"] = *c.env;
    EXPECT_EQ(settings_of(vars, c.file).no_update_check, c.expected)
        << c.env.value_or("<unset>") << " / " << c.file.value_or("<no file>");
  }
}

// Environment values are trimmed, may carry one leading '+', need ASCII digits and must fit in 64
// bits; anything else falls back to the file. For example, "18446744073709551616" is one past the
// largest uint64, so the file's 5 is used. From the file only a non-negative TOML integer is
// taken: -3, 3.0 and '3' all give no value.
TEST(Settings, UnsignedNumber) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string_view> file;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {" 42 ", std::nullopt, 42},
      {"+7", "capture_max_mb = 9", 7},
      {"18446744073709551615", std::nullopt, 18446744073709551615ull},
      {"18446744073709551616", "capture_max_mb = 5", 5},  // overflow falls back
      {"-1", "capture_max_mb = 9", 9},
      {"4x", "capture_max_mb = 9", 9},
      {"+", "capture_max_mb = 9", 9},
      {"\xE3\x80\x80"
       "12\t",
       std::nullopt, 12},                  // Unicode white space is trimmed
      {"١٢", std::nullopt, std::nullopt},  // only ASCII digits
      {std::nullopt, "capture_max_mb = 0", 0},
      {std::nullopt, "capture_max_mb = -3", std::nullopt},
      {std::nullopt, "capture_max_mb = 3.0", std::nullopt},
      {std::nullopt, "capture_max_mb = '3'", std::nullopt},
  };
  for (const Case& c : cases) {
    Vars vars;
    if (c.env) vars["QUOBREL_CAPTURE_MAX_MB"] = *c.env;
    EXPECT_EQ(settings_of(vars, c.file).capture_max_mb, c.expected)
        << c.env.value_or("<unset>") << " / " << c.file.value_or("<no file>");
  }
}

// Here a value that parses but is not positive gives no value without falling back, while
// unparseable text such as "abc" or an overflow does fall back. "-9223372036854775808" fits in
// int64, so it parses, is non-positive and yields nothing. From the file only an integer above
// zero counts, and true is rejected.
TEST(Settings, PositiveNumbers) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string_view> file;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"0", "max_rows = 10", std::nullopt},   // parsed: no fallback
      {"-5", "max_rows = 10", std::nullopt},  // parsed: no fallback
      {"abc", "max_rows = 10", 10},
      {" +12 ", std::nullopt, 12},
      {"9223372036854775807", std::nullopt, 9223372036854775807ll},
      {"9223372036854775808", "max_rows = 3", 3},  // overflow falls back
      {"-9223372036854775808", "max_rows = 3", std::nullopt},
      {std::nullopt, "max_rows = 0", std::nullopt},
      {std::nullopt, "max_rows = -2", std::nullopt},
      {std::nullopt, "max_rows = 4", 4},
      {std::nullopt, "max_rows = true", std::nullopt},
  };
  for (const Case& c : cases) {
    Vars vars;
    if (c.env) vars["QUOBREL_MAX_ROWS"] = *c.env;
    EXPECT_EQ(settings_of(vars, c.file).max_rows, c.expected)
        << c.env.value_or("<unset>") << " / " << c.file.value_or("<no file>");
  }
  // The other signed fields share these rules: the environment 3 beats the file's 1, the
  // unparseable "x" falls back to the file's 30, and 8 comes from the environment alone.
  const Settings s = settings_of({{"QUOBREL_BREAKDOWN_WINDOW", "3"},
                                  {"QUOBREL_RETENTION_DAYS", "x"},
                                  {"QUOBREL_MAX_BREAKDOWN_TURNS", "8"}},
                                 "retention_days = 30\nbreakdown_window = 1\n");
  EXPECT_EQ(s.breakdown_window, 3);
  EXPECT_EQ(s.retention_days, 30);
  EXPECT_EQ(s.max_breakdown_turns, 8);
}

// Each comma-separated entry is normalized, and entries that fail are dropped (single, the IP, the
// wildcard, a..b). "Ab.Cd." and "ab.cd" both become "ab.cd" and are kept once. A usable
// environment list replaces the file list completely.
TEST(Settings, HostList) {
  Settings s =
      settings_of({{"QUOBREL_EXTRA_HOSTS", "Ab.Cd., x.ab.cd,single,10.0.0.1,*.ab.cd,a..b,ab.cd"}},
                  "extra_hosts = ['file.example']");
  EXPECT_EQ(s.extra_hosts, (Strings{"ab.cd", "x.ab.cd"}));

  // File lists are sorted and deduplicated after normalization, and non-string elements, including
  // the nested array, are skipped; "Z.example" and "z.example." collapse into one entry.
  s = settings_of({}, "extra_hosts = ['Z.example', 3, 'a.example', 'z.example.', ['b.c']]");
  EXPECT_EQ(s.extra_hosts, (Strings{"a.example", "z.example"}));

  // A plain string instead of an array gives an empty list.
  s = settings_of({}, "extra_hosts = 'a.example'");
  EXPECT_TRUE(s.extra_hosts.empty());
}

// Hosts are trimmed, including the multi-byte white space in the third case, lowercased, and
// stripped of trailing dots. They must have at least two labels made of ASCII letters, digits and
// hyphens, with no empty label and no leading hyphen. Dotted all-numeric addresses are rejected
// while "1.2.3.a" passes. Ports, userinfo, paths, queries, underscores and non-ASCII letters are
// refused, and punycode labels pass unchanged.
TEST(Settings, NormalizeHost) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"Api.Example.COM", "api.example.com"},
      {"  api.example.com...  ", "api.example.com"},
      {"\xE2\x80\x83host.example\xE2\x80\x83", "host.example"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"a-b.c-d", "a-b.c-d"},
      {"1.2.3.a", "1.2.3.a"},
      {"", std::nullopt},
      {"...", std::nullopt},
      {"localhost", std::nullopt},
      {"-a.example", std::nullopt},
      {".a.example", std::nullopt},
      {"a..example", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"*.example.com", std::nullopt},
      {"a b.example", std::nullopt},
      {"a\tb.example", std::nullopt},
      {"host.example:443", std::nullopt},
      {"user@host.example", std::nullopt},
      {"host.example/path", std::nullopt},
      {"host.example?q", std::nullopt},
      {"a_b.example", std::nullopt},
      {"bücher.example", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_host(c.in), c.out) << "'" << c.in << "'";
}

// read_sub_provider gives the trimmed, lowercased raw name; a set QUOBREL_SUB, even one that is
// only white space, stops the file from being read. In the file a top-level string `sub` is used,
// or in a [sub] table `active` before `provider`. A wrongly typed `active` yields nothing instead
// of falling back to `provider`. Settings.sub_provider then drops "off" and the empty name.
TEST(Settings, SubProvider) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string_view> file;
    std::optional<std::string> unfiltered;
    std::optional<std::string> provider;
  };
  const Case cases[] = {
      {"  OpenAI ", "sub = 'claude'", "openai", "openai"},
      {"off", std::nullopt, "off", std::nullopt},
      {"OFF", std::nullopt, "off", std::nullopt},
      {"   ", "sub = 'claude'", "", std::nullopt},  // white space only: the file is not read
      {std::nullopt, "sub = ' Claude '", "claude", "claude"},
      {std::nullopt, "sub = 'Off'", "off", std::nullopt},
      {std::nullopt, "sub = 3", std::nullopt, std::nullopt},
      {std::nullopt, "[sub]\nactive = 'Gemini'\nprovider = 'codex'", "gemini", "gemini"},
      {std::nullopt, "[sub]\nactive = 1\nprovider = 'codex'", std::nullopt, std::nullopt},
      {std::nullopt, "[sub]\nprovider = ' Codex'", "codex", "codex"},
      {std::nullopt, "[sub]\nprovider = true", std::nullopt, std::nullopt},
      {std::nullopt, "[sub]\nmode = 'always'", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Vars vars;
    if (c.env) vars["QUOBREL_SUB"] = *c.env;
    std::optional<toml::table> table;
    if (c.file) table = parse_toml(*c.file);
    // Both layers are checked against the same inputs, so each row shows where the filtering
    // changes the result.
    EXPECT_EQ(read_sub_provider(fake_env(vars), table), c.unfiltered)
        << c.env.value_or("<unset>") << " / " << c.file.value_or("<no file>");
    EXPECT_EQ(settings_of(vars, c.file).sub_provider, c.provider)
        << c.env.value_or("<unset>") << " / " << c.file.value_or("<no file>");
  }
}

// Tiers are read from sub.<raw provider>.tiers, keys are lowercased and non-string values are
// dropped. 'Fast' and 'fast' both fold to "fast", and the expectation keeps 'gpt-b'. The claude
// table is ignored because the provider is openai.
TEST(Settings, SubTiers) {
  const char* file =
      "[sub.openai.tiers]\nFast = 'gpt-a'\nfast = 'gpt-b'\nSlow = 'gpt-c'\nbad = 3\n"
      "[sub.claude.tiers]\nx = 'y'\n";
  Settings s = settings_of({{"QUOBREL_SUB", "OpenAI"}}, file);
  const std::map<std::string, std::string> expected = {{"fast", "gpt-b"}, {"slow", "gpt-c"}};
  EXPECT_EQ(s.sub_tiers, expected);
  // No provider: nothing to look up.
  EXPECT_TRUE(settings_of({}, file).sub_tiers.empty());
  // Tiers only come from the file and need tables all the way.
  EXPECT_TRUE(settings_of({{"QUOBREL_SUB", "openai"}}, "[sub]\nopenai = 'x'").sub_tiers.empty());
  EXPECT_TRUE(
      settings_of({{"QUOBREL_SUB", "openai"}}, "[sub.openai]\ntiers = 'x'").sub_tiers.empty());
  // "off" is still looked up: only the filtered provider drops it.
  EXPECT_EQ(settings_of({{"QUOBREL_SUB", "off"}}, "[sub.off.tiers]\nA = 'b'").sub_tiers,
            (std::map<std::string, std::string>{{"a", "b"}}));
}

// The value is trimmed and matched without regard to case. The old spellings map to Fallback with
// a notice quoting the trimmed text. Unknown or blank values map to Always, and the notice names
// the second argument as the origin.
TEST(Settings, ParseSubModeAndItsMessages) {
  struct Case {
    std::string_view value;
    SubMode mode;
    std::string message;
  };
  const Case cases[] = {
      {"always", SubMode::Always, ""},
      {" FallBack ", SubMode::Fallback, ""},
      {"On-Error", SubMode::Fallback,
       "quobrel: sub mode 'On-Error' is the old name for 'fallback' — run `quobrel sub mode "
       "fallback` to update the config\n"},
      {" on_error\t", SubMode::Fallback,
       "quobrel: sub mode 'on_error' is the old name for 'fallback' — run `quobrel sub mode "
       "fallback` to update the config\n"},
      {"ONERROR", SubMode::Fallback,
       "quobrel: sub mode 'ONERROR' is the old name for 'fallback' — run `quobrel sub mode "
       "fallback` to update the config\n"},
      {" sometimes ", SubMode::Always,
       "quobrel: unknown sub mode 'sometimes' in ORIGIN — using 'always' (expected "
       "always|fallback)\n"},
      {"  ", SubMode::Always,
       "quobrel: unknown sub mode '' in ORIGIN — using 'always' (expected always|fallback)\n"},
  };
  for (const Case& c : cases) {
    StderrCapture err;
    EXPECT_EQ(parse_sub_mode(c.value, "ORIGIN"), c.mode) << c.value;
    EXPECT_EQ(err.take(), c.message) << c.value;
  }
}

// A set but invalid QUOBREL_SUB_MODE is not rescued by the file's valid mode, and the notice names
// the variable. A file error is labelled "[sub] mode".
TEST(Settings, SubModeSourcesNameTheirOrigin) {
  {
    StderrCapture err;
    EXPECT_EQ(settings_of({{"QUOBREL_SUB_MODE", "sometimes"}}, "[sub]\nmode = 'fallback'").sub_mode,
              SubMode::Always);
    EXPECT_EQ(err.take(),
              "quobrel: unknown sub mode 'sometimes' in QUOBREL_SUB_MODE — using 'always' "
              "(expected always|fallback)\n");
  }
  {
    StderrCapture err;
    EXPECT_EQ(settings_of({}, "[sub]\nmode = 'bogus'").sub_mode, SubMode::Always);
    EXPECT_EQ(err.take(),
              "quobrel: unknown sub mode 'bogus' in [sub] mode — using 'always' (expected "
              "always|fallback)\n");
  }
  {
    StderrCapture err;
    // An empty variable falls through to the file. A non-string mode or a top-level `sub` string
    // is ignored without any notice.
    EXPECT_EQ(settings_of({{"QUOBREL_SUB_MODE", ""}}, "[sub]\nmode = 'Fallback'").sub_mode,
              SubMode::Fallback);
    EXPECT_EQ(settings_of({}, "[sub]\nmode = 1").sub_mode, SubMode::Always);
    EXPECT_EQ(settings_of({}, "sub = 'fallback'").sub_mode, SubMode::Always);
    EXPECT_EQ(err.take(), "");
  }
}

TEST(Settings, SubModeMessageCannotForgeLines) {
  StderrCapture err;
  // The value contains a newline and an escape sequence; the expected output shows them escaped,
  // so the notice stays on one line and sends no raw terminal control bytes.
  parse_sub_mode("x\nquobrel: forged\x1b[2J", "QUOBREL_SUB_MODE");
  const std::string out = err.take();
  EXPECT_EQ(out,
            "quobrel: unknown sub mode 'x\\nquobrel: forged\\x1b[2J' in QUOBREL_SUB_MODE — using "
            "'always' (expected always|fallback)\n");
}

TEST(Settings, SplitNameList) {
  // Splitting on commas, trimming and dropping empty pieces; only ASCII letters are lowercased,
  // and duplicates and order are kept.
  EXPECT_EQ(split_name_list(", ,"), Strings{});
  EXPECT_EQ(split_name_list(""), Strings{});
  EXPECT_EQ(split_name_list(" A, b ,,OpenAI,a "), (Strings{"a", "b", "openai", "a"}));
  EXPECT_EQ(split_name_list("Ünï"), Strings{"Ünï"});  // ASCII letters only are folded
}

// A non-empty QUOBREL_SUB_CHAIN wins even when it splits into nothing: ", ," gives an empty chain
// rather than falling back to QUOBREL_SUB. A file chain may be an array, whose string elements are
// split again and whose non-strings are skipped, or a string. An empty array or a wrongly typed
// chain falls back to the provider. "off" leaves the chain empty, but a white-space-only provider
// becomes one empty name.
TEST(Settings, Chain) {
  struct Case {
    Vars vars;
    std::optional<std::string_view> file;
    Strings expected;
  };
  const Case cases[] = {
      {{{"QUOBREL_SUB_CHAIN", ", ,"}, {"QUOBREL_SUB", "openai"}}, std::nullopt, {}},
      {{{"QUOBREL_SUB_CHAIN", "B,a"}}, "[sub]\nchain = 'x'", {"b", "a"}},
      {{}, "[sub]\nchain = ['A, b', 3, 'c']", {"a", "b", "c"}},
      {{}, "[sub]\nchain = ' X ,y'", {"x", "y"}},
      {{}, "[sub]\nprovider = 'OpenAI'\nchain = []", {"openai"}},
      {{}, "[sub]\nprovider = 'openai'\nchain = 5", {"openai"}},
      {{{"QUOBREL_SUB", "claude"}}, std::nullopt, {"claude"}},
      {{{"QUOBREL_SUB", "off"}}, "[sub]\nchain = []", {}},
      {{{"QUOBREL_SUB", " "}}, std::nullopt, {""}},  // an empty provider is kept
      {{}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings_of(c.vars, c.file).sub_provider_chain, c.expected)
        << c.file.value_or("<no file>");
  }
}

// parse_effort trims and lowercases, and treats "none" and blank input as no effort.
TEST(Settings, Effort) {
  EXPECT_EQ(parse_effort(" High "), "high");
  EXPECT_EQ(parse_effort("None"), std::nullopt);
  EXPECT_EQ(parse_effort(" \t"), std::nullopt);
  EXPECT_EQ(parse_effort("x-HIGH"), "x-high");

  const char* file = "[sub.openai]\neffort = ' High '\n";
  // The variable wins even when it means "none", so the file's ' High ' is not used.
  EXPECT_EQ(
      settings_of({{"QUOBREL_CODEX_EFFORT", "None"}, {"QUOBREL_SUB", "openai"}}, file).codex_effort,
      std::nullopt);
  EXPECT_EQ(settings_of({{"QUOBREL_SUB", "openai"}}, file).codex_effort, "high");
  // The variable applies with no provider set; the file value is read only from
  // sub.<provider>.effort and only as a string.
  EXPECT_EQ(settings_of({{"QUOBREL_CODEX_EFFORT", "Low"}}, file).codex_effort, "low");
  EXPECT_EQ(settings_of({}, file).codex_effort, std::nullopt);  // no provider
  EXPECT_EQ(settings_of({{"QUOBREL_SUB", "claude"}}, file).codex_effort, std::nullopt);
  EXPECT_EQ(settings_of({{"QUOBREL_SUB", "openai"}}, "[sub.openai]\neffort = 3").codex_effort,
            std::nullopt);
}

// parse_flag accepts exactly 1, on, yes and true, after trimming and without regard to case;
// anything else, near misses included, is false.
TEST(Settings, ContinuationFlag) {
  for (std::string_view yes : {"1", "on", "YES", " True "})
    EXPECT_TRUE(parse_flag(yes)) << yes;
  for (std::string_view no : {"", "0", "off", "y", "truee", "enabled"}) {
    EXPECT_FALSE(parse_flag(no)) << no;
  }
  struct Case {
    Vars vars;
    std::optional<std::string_view> file;
    bool expected;
  };
  // A non-empty variable decides the result. An empty one falls through to the file. If
  // previous_response_id is present in [sub.codex], it decides even when it is not a flag, so the
  // integer 1 gives false. [sub.chatgpt] is consulted only when [sub] has no codex entry at all,
  // even a non-table one.
  const Case cases[] = {
      {{}, "[sub.codex]\nprevious_response_id = 'yes'", true},
      {{}, "[sub.codex]\nprevious_response_id = false\ncontinuation = true", false},
      {{}, "[sub.codex]\nprevious_response_id = 1\ncontinuation = true", false},
      {{}, "[sub.codex]\ncontinuation = 'on'", true},
      {{}, "[sub.chatgpt]\ncontinuation = true", true},
      {{}, "[sub]\ncodex = 'x'\n[sub.chatgpt]\ncontinuation = true", false},
      {{}, "[sub.codex]\nother = 1\n[sub.chatgpt]\ncontinuation = true", false},
      {{}, "sub = 'codex'", false},
      {{{"QUOBREL_CODEX_PREVIOUS_RESPONSE_ID", "no"}}, "[sub.codex]\ncontinuation = true", false},
      {{{"QUOBREL_CODEX_PREVIOUS_RESPONSE_ID", "On"}}, std::nullopt, true},
      {{{"QUOBREL_CODEX_PREVIOUS_RESPONSE_ID", ""}}, "[sub.codex]\ncontinuation = true", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settings_of(c.vars, c.file).codex_previous_response_id, c.expected)
        << c.file.value_or("<no file>");
  }
}

// Entries are trimmed, empty strings and non-strings are dropped, and the repeated "a" is kept
// once. A top-level array or a plain string for models gives nothing.
TEST(Settings, CompactModels) {
  EXPECT_EQ(settings_of({}, "[compact]\nmodels = [' a ', 'a', '', 5, 'b']").compact_models,
            (Strings{"a", "b"}));
  EXPECT_TRUE(settings_of({}, "compact = ['a']").compact_models.empty());
  EXPECT_TRUE(settings_of({}, "[compact]\nmodels = 'a'").compact_models.empty());
}

TEST(Settings, EverySettingFromTheFile) {
  // The chain is given as a string and split, the hosts come back sorted, `active` picks codex,
  // and therefore the tiers and effort are read under sub.codex.
  const Settings s = settings_of({}, R"(
extra_hosts = ["b.example", "a.example"]
upstream_proxy = "http://proxy:8080"
capture_dir = "/var/capture"
db_path = "/var/db.sqlite"
no_update_check = true
bind = "127.0.0.1:9000"
capture_max_mb = 64
breakdown_window = 7
retention_days = 30
max_rows = 1000
max_breakdown_turns = 12
theme = "dark"
[sub]
active = "codex"
mode = "fallback"
chain = "codex, claude"
[sub.codex]
effort = "medium"
previous_response_id = true
[sub.codex.tiers]
fast = "m1"
[compact]
models = ["m2"]
)");
  // The record is built field by field, so a single EXPECT_EQ checks that no field differs.
  Settings expected;
  expected.extra_hosts = {"a.example", "b.example"};
  expected.upstream_proxy = "http://proxy:8080";
  expected.capture_dir = "/var/capture";
  expected.db_path = "/var/db.sqlite";
  expected.no_update_check = true;
  expected.bind = "127.0.0.1:9000";
  expected.capture_max_mb = 64;
  expected.breakdown_window = 7;
  expected.retention_days = 30;
  expected.max_rows = 1000;
  expected.max_breakdown_turns = 12;
  expected.theme = "dark";
  expected.sub_provider = "codex";
  expected.sub_tiers = {{"fast", "m1"}};
  expected.sub_mode = SubMode::Fallback;
  expected.sub_provider_chain = {"codex", "claude"};
  expected.codex_effort = "medium";
  expected.codex_previous_response_id = true;
  expected.compact_models = {"m2"};
  EXPECT_EQ(s, expected);
}

// --- the table loader -------------------------------------------------------------------------

TEST(ConfigTable, LoadsAValidFile) {
  TempDir dir;
  // The loader does not validate the mode 'x'; it only returns the parsed table.
  const std::string path = dir.write("config.toml", "capture_dir = '/c'\n[sub]\nmode = 'x'\n");
  const std::optional<toml::table> table = load_config_table(path);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->get("capture_dir")->value<std::string>(), "/c");
  EXPECT_TRUE(table->get("sub")->is_table());
}

// The files are created before stderr is captured, so any output could only come from the loader.
// The big file is 2 + 1048576 + 1 = 1048579 bytes, which is all a comment, yet it must still be
// refused.
TEST(ConfigTable, AnythingUnusableGivesNoTableSilently) {
  TempDir dir;
  const std::string bad_toml = dir.write("bad.toml", "a = \n");
  const std::string bad_utf8 = dir.write("utf8.toml", "theme = \"\xC3\x28\"\n");
  const std::string big = dir.write("big.toml", "# " + std::string(1 << 20, 'x') + "\n");
  const std::string subdir = (dir.path() / "adir").string();
  std::filesystem::create_directories(subdir);
  const std::string fifo = (dir.path() / "fifo").string();
  // The named pipe has no writer, so a blocking open or read would hang here; the ASSERT stops the
  // test if the pipe cannot be made.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  StderrCapture err;
  // No path, a missing path and an empty path all give no table, just like the unparseable files.
  EXPECT_EQ(load_config_table(std::nullopt), std::nullopt);
  EXPECT_EQ(load_config_table((dir.path() / "missing.toml").string()), std::nullopt);
  EXPECT_EQ(load_config_table(std::string()), std::nullopt);
  EXPECT_EQ(load_config_table(bad_toml), std::nullopt);
  EXPECT_EQ(load_config_table(bad_utf8), std::nullopt);
  EXPECT_EQ(load_config_table(big), std::nullopt);
  EXPECT_EQ(load_config_table(subdir), std::nullopt);
  // Neither blocks nor reads forever.
  EXPECT_EQ(load_config_table(fifo), std::nullopt);
  EXPECT_EQ(load_config_table(std::string("/dev/zero")), std::nullopt);
  EXPECT_EQ(err.take(), "");
}

// --- the process-wide values: each case in its own process -----------------------------------

TEST(ProcessSettingsDeathTest, TelemetryDirIsComputedOnceFromEnvironmentAndFile) {
  TempDir dir;
  const std::string path = dir.write("c.toml", "capture_dir = '/from/file'\n");
  // After the first call the environment changes and the file is deleted, yet the second call must
  // return the same object with the same value. SETTINGS and CONFIG_TABLE must agree, which shows
  // that all three come from the one cached load.
  in_child({{"QUOBREL_CONFIG", path}}, [&] {
    const std::optional<std::string>& first = telemetry_dir();
    ::setenv("QUOBREL_CAPTURE_DIR", "/later", 1);
    ::unlink(path.c_str());
    const std::optional<std::string>& second = telemetry_dir();
    return first == "/from/file" && &first == &second && second == "/from/file" &&
           SETTINGS->capture_dir == "/from/file" && CONFIG_TABLE->has_value();
  });
  // In a fresh process the environment variable beats the file's capture_dir.
  in_child({{"QUOBREL_CONFIG", path}, {"QUOBREL_CAPTURE_DIR", "/env"}},
           [&] { return telemetry_dir() == "/env"; });
  // A missing config file leaves both the table and the telemetry directory empty.
  in_child({{"QUOBREL_CONFIG", (dir.path() / "none.toml").string()}},
           [&] { return telemetry_dir() == std::nullopt && !CONFIG_TABLE->has_value(); });
}

// Eight threads race on the first call. All must get the same address and the value "/t", and the
// bogus-mode notice must appear exactly once.
TEST(ProcessSettingsDeathTest, ConcurrentFirstUseSeesOneValueAndOneMessage) {
  TempDir dir;
  const std::string path = dir.write("c.toml", "capture_dir = '/t'\n[sub]\nmode = 'bogus'\n");
  in_child({{"QUOBREL_CONFIG", path}}, [&] {
    testing_support::RawStderrCapture err;
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    // Each thread writes only its own slot, and the slots are read after join, so nothing else
    // needs to order them.
    const std::optional<std::string>* seen[8] = {};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        seen[i] = &telemetry_dir();
        if (**seen[i] == "/t") ++same;
      });
    }
    for (std::thread& t : threads)
      t.join();
    for (int i = 1; i < 8; ++i) {
      if (seen[i] != seen[0]) return false;
    }
    (void)telemetry_dir();
    const std::string out = err.take();
    return same == 8 &&
           out ==
               "quobrel: unknown sub mode 'bogus' in [sub] mode — using 'always' (expected "
               "always|fallback)\n";
  });
}

// Reads the real environment: a valid UTF-8 value, including the empty one, is returned as is. An
// invalid byte sequence gives nothing, the same as an unset variable, and the variable is removed
// again at the end.
TEST(ProcessEnv, CountsOnlyValidUtf8Values) {
  const char* name = "QUOBREL_TEST_PROCESS_ENV_VALUE";
  ::setenv(name, "caf\xC3\xA9", 1);
  EXPECT_EQ(process_env(name), "caf\xC3\xA9");
  ::setenv(name, "", 1);
  EXPECT_EQ(process_env(name), "");
  ::setenv(name, "caf\xE9", 1);
  EXPECT_EQ(process_env(name), std::nullopt);
  ::unsetenv(name);
  EXPECT_EQ(process_env(name), std::nullopt);
}

}  // namespace
}  // namespace quobrel
