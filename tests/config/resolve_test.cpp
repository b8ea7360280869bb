/*
 * Tests how the effective dense configuration is resolved from the environment and an optional
 * TOML file, and the one-line warning printed when that goes wrong. A known, non-empty
 * QUOBREL_PRESET decides on its own. Otherwise the file path comes from QUOBREL_CONFIG, then
 * XDG_CONFIG_HOME, HOME and USERPROFILE, and a missing path or file gives the auto preset
 * silently. A file that cannot be read or parsed, or that holds invalid values, also gives auto,
 * but with a problem whose chain starts with a message naming the path. Only that top message
 * reaches the warning line.
 */
#include "config/resolve.h"
#include "config/config_file.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "config/presets.h"
#include "config/settings.h"
#include "config/support.h"

namespace quobrel {
namespace {

using testing_support::fake_env;
using testing_support::in_child;
using testing_support::TempDir;
using testing_support::Vars;

// The text that follows an unknown QUOBREL_PRESET value in the problem and in the warning.
const char* const PRESET_LIST = " (auto|safe|rag|agent|code|aggressive|cache|reasoning)";

// value() throws on an unknown name, so the tests pass only real preset names.
DenseConfig preset(std::string_view name) {
  return resolve_preset(name).value();
}

DenseConfig with_hygiene_off() {
  DenseConfig c = DenseConfig::defaults();
  c.hygiene = false;
  return c;
}

// --- config_path ---------------------------------------------------------------------------------

TEST(ConfigPath, SourcesInOrder) {
  struct Case {
    Vars vars;
    std::optional<std::string> path;
  };
  // QUOBREL_CONFIG wins whenever it is set, even empty or relative. The other bases must be
  // non-empty absolute paths; a trailing slash is absorbed and the fixed subpath is appended. With
  // no usable source the result is empty.
  const Case cases[] = {
      {{{"QUOBREL_CONFIG", "/etc/q.toml"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
       "/etc/q.toml"},
      // Used as given, even relative or empty.
      {{{"QUOBREL_CONFIG", "rel/q.toml"}, {"HOME", "/h"}}, "rel/q.toml"},
      {{{"QUOBREL_CONFIG", ""}, {"XDG_CONFIG_HOME", "/x"}}, ""},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/quobrel/config.toml"},
      {{{"XDG_CONFIG_HOME", "/x/"}}, "/x/quobrel/config.toml"},
      {{{"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/h/.config/quobrel/config.toml"},
      {{{"USERPROFILE", "/u"}}, "/u/.config/quobrel/config.toml"},
      {{}, std::nullopt},
      // An empty or relative base counts as unset, so nothing is looked up relative to the
      // working directory.
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/quobrel/config.toml"},
      {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/h"}}, "/h/.config/quobrel/config.toml"},
      {{{"HOME", ""}, {"USERPROFILE", "/u"}}, "/u/.config/quobrel/config.toml"},
      {{{"HOME", "home"}, {"USERPROFILE", "/u"}}, "/u/.config/quobrel/config.toml"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", ""}, {"USERPROFILE", ""}}, std::nullopt},
      {{{"XDG_CONFIG_HOME", "."}, {"HOME", "./h"}, {"USERPROFILE", "u"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels the case with its variables for the failure message.
    std::string label;
    for (const auto& [k, v] : c.vars)
      label += k + "='" + v + "' ";
    EXPECT_EQ(config_path(fake_env(c.vars)), c.path) << label;
  }
}

// --- resolution -------------------------------------------------------------------------------

class Resolve : public ::testing::Test {
 protected:
  // Resolves with QUOBREL_CONFIG naming `relative` inside the temporary directory.
  ResolvedConfig with_file(const std::string& relative, Vars vars = {}) {
    // The test file is named through QUOBREL_CONFIG, which takes precedence over the other path
    // variables.
    vars["QUOBREL_CONFIG"] = path(relative);
    return resolve_config_record(fake_env(vars));
  }
  std::string path(const std::string& relative) const { return (dir.path() / relative).string(); }
  std::string write(const std::string& relative, std::string_view content) {
    return dir.write(relative, content);
  }

  TempDir dir;
};

TEST_F(Resolve, PresetVariableComesFirstAndTheFileIsNotRead) {
  // A file that cannot parse shows that the file is never read when the variable names a known
  // preset, in any ASCII case.
  write("broken.toml", "= =");
  for (std::string_view name : {"Agent", "lossless", "frugal", "RAG"}) {
    const ResolvedConfig r = with_file("broken.toml", {{"QUOBREL_PRESET", std::string(name)}});
    EXPECT_EQ(r.config, preset(name)) << name;
    EXPECT_FALSE(r.problem) << name;
  }
}

TEST_F(Resolve, AnEmptyPresetVariableIsIgnored) {
  write("c.toml", "hygiene = false");
  // The empty variable is passed over, so the file decides and turns hygiene off.
  const ResolvedConfig r = with_file("c.toml", {{"QUOBREL_PRESET", ""}});
  EXPECT_EQ(r.config, with_hygiene_off());
  EXPECT_FALSE(r.problem);
}

TEST_F(Resolve, AnUnknownPresetVariableFallsBackWithItsValue) {
  write("c.toml", "hygiene = false");
  // Padded, full-width and unknown names fall back to auto with a single-message problem. The
  // file's hygiene = false does not appear, so the file is not read.
  for (std::string name : {" ", "rag ", "ｒａｇ", "nope"}) {
    const ResolvedConfig r = with_file("c.toml", {{"QUOBREL_PRESET", name}});
    EXPECT_EQ(r.config, preset("auto"));
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->chain(),
              std::vector<std::string>{"unknown QUOBREL_PRESET '" + name + "'" + PRESET_LIST});
  }
}

TEST_F(Resolve, NoPathOrNoFileGivesAutoSilently) {
  // With no variables there is no path, and auto is chosen with no problem.
  ResolvedConfig r = resolve_config_record(fake_env({}));
  EXPECT_EQ(r.config, preset("auto"));
  EXPECT_TRUE(r.config.auto_);
  EXPECT_FALSE(r.problem);

  r = with_file("missing.toml");
  EXPECT_EQ(r.config, preset("auto"));
  EXPECT_FALSE(r.problem);

  // An empty QUOBREL_CONFIG names nothing; XDG_CONFIG_HOME is not consulted.
  write("xdg/quobrel/config.toml", "= =");
  // Even a broken file under XDG_CONFIG_HOME is never reached.
  r = resolve_config_record(fake_env({{"QUOBREL_CONFIG", ""}, {"XDG_CONFIG_HOME", path("xdg")}}));
  EXPECT_EQ(r.config, preset("auto"));
  EXPECT_FALSE(r.problem);
}

TEST_F(Resolve, EachPathSourceIsUsed) {
  write("xdg/quobrel/config.toml", "preset = 'rag'");
  write("home/.config/quobrel/config.toml", "preset = 'code'");
  write("profile/.config/quobrel/config.toml", "preset = 'cache'");
  struct Case {
    Vars vars;
    std::string expected;
  };
  // Each case exercises one fallback step; an empty earlier base is skipped in favour of the next.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", path("xdg")}, {"HOME", path("home")}}, "rag"},
      {{{"HOME", path("home")}, {"USERPROFILE", path("profile")}}, "code"},
      {{{"USERPROFILE", path("profile")}}, "cache"},
      {{{"HOME", ""}, {"USERPROFILE", path("profile")}}, "cache"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", path("home")}}, "code"},
  };
  for (const Case& c : cases) {
    const ResolvedConfig r = resolve_config_record(fake_env(c.vars));
    EXPECT_EQ(r.config, preset(c.expected)) << c.expected;
    EXPECT_FALSE(r.problem);
  }
}

TEST_F(Resolve, ARelativeBaseIsNeverSearchedInTheWorkingDirectory) {
  // A config file in the working directory must not decide anything for an empty HOME.
  write(".config/quobrel/config.toml", "preset = 'aggressive'");
  // The working directory is switched to where the decoy file lies, and it is restored before any
  // check can stop the test.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const ResolvedConfig empty_home = resolve_config_record(fake_env({{"HOME", ""}}));
  const ResolvedConfig dot_home = resolve_config_record(fake_env({{"HOME", "."}}));
  const ResolvedConfig empty_xdg = resolve_config_record(fake_env({{"XDG_CONFIG_HOME", ""}}));
  std::filesystem::current_path(before);
  EXPECT_EQ(empty_home.config, preset("auto"));
  EXPECT_EQ(dot_home.config, preset("auto"));
  EXPECT_EQ(empty_xdg.config, preset("auto"));
}

TEST_F(Resolve, UnreadableFilesFailToRead) {
  std::filesystem::create_directories(path("adir"));
  write("utf8.toml", "theme = \"\xFF\"\n");
  // The padding alone equals CONFIG_FILE_MAX_BYTES, so with the key text the file exceeds the cap.
  write("big.toml", "theme = '" + std::string(CONFIG_FILE_MAX_BYTES, 'x') + "'\n");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // A directory, invalid UTF-8, an oversized file and a FIFO each give a two-entry chain under the
  // failed-to-read message.
  for (const std::string name : {"adir", "utf8.toml", "big.toml", "fifo"}) {
    const ResolvedConfig r = with_file(name);
    EXPECT_EQ(r.config, preset("auto")) << name;
    ASSERT_TRUE(r.problem) << name;
    EXPECT_EQ(r.problem->message(), "failed to read " + path(name));
    EXPECT_EQ(r.problem->chain().size(), 2u) << r.problem->detail();
  }
  // A device never ends; it is refused, not read.
  const ResolvedConfig r = resolve_config_record(fake_env({{"QUOBREL_CONFIG", "/dev/zero"}}));
  ASSERT_TRUE(r.problem);
  EXPECT_EQ(r.problem->message(), "failed to read /dev/zero");
}

// Opening a FIFO wakes a writer waiting on it and then breaks its pipe, and opening a device can
// act on the device; a path that is no regular file is refused before it is opened.
TEST_F(Resolve, ANonRegularFileIsNotEvenOpened) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Non-blocking, so the read below returns at once with EAGAIN when no open event was queued
  // instead of waiting.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_OPEN records any opening of the FIFO, whether by resolution or by load_config_table.
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  const ResolvedConfig r = with_file("fifo");
  ASSERT_TRUE(r.problem);
  EXPECT_EQ(r.problem->message(), "failed to read " + fifo);
  // The lower-level loader refuses the FIFO as well, returning an empty optional.
  EXPECT_EQ(load_config_table(fifo), std::nullopt);
  // The buffer is aligned for the inotify_event records a read would place in it.
  alignas(inotify_event) char events[4096];
  const ssize_t n = ::read(watch, events, sizeof events);
  // errno is saved before close can change it.
  const int err = errno;
  ::close(watch);
  EXPECT_EQ(n, -1) << "the FIFO was opened";
  EXPECT_EQ(err, EAGAIN);
}

TEST_F(Resolve, AFileJustUnderTheCapIsRead) {
  // The prefix, then x padding to one byte short of the cap, then a newline make a file of exactly
  // CONFIG_FILE_MAX_BYTES bytes, with the padding inside a comment. So a file at the cap is still
  // read.
  std::string content = "hygiene = false\n#";
  content.resize(CONFIG_FILE_MAX_BYTES - 1, 'x');
  content += "\n";
  write("c.toml", content);
  const ResolvedConfig r = with_file("c.toml");
  // gtest evaluates the streamed detail only when the check fails, so problem is dereferenced only
  // when it is set.
  EXPECT_FALSE(r.problem) << r.problem->detail();
  EXPECT_EQ(r.config, with_hygiene_off());
}

TEST_F(Resolve, InvalidTomlFailsToParse) {
  // A syntax error and a repeated key each fail in parsing, giving the failed-to-parse message
  // over the parser's own.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"syntax.toml", "hygiene = \n"}, {"twice.toml", "hygiene = true\nhygiene = false\n"}}) {
    write(name, text);
    const ResolvedConfig r = with_file(name);
    EXPECT_EQ(r.config, preset("auto"));
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->message(), "failed to parse " + path(name));
    EXPECT_EQ(r.problem->chain().size(), 2u);
  }
}

TEST_F(Resolve, DeepNestingFailsToParseWithoutCrashing) {
  // A key 400000 levels deep must end in a parse failure and the auto preset, not a crash.
  std::string deep;
  for (int i = 0; i < 400000; ++i)
    deep += "a.";
  deep += "b = 1\n";
  write("deep.toml", deep);
  const ResolvedConfig r = with_file("deep.toml");
  EXPECT_EQ(r.config, preset("auto"));
  ASSERT_TRUE(r.problem);
  EXPECT_EQ(r.problem->message(), "failed to parse " + path("deep.toml"));
}

TEST_F(Resolve, PresetKeyOfTheFile) {
  // A string preset in the file decides alone; the invalid hygiene value beside it is not checked.
  write("rag.toml", "preset = 'rag'\nhygiene = 'not a boolean'\n");
  ResolvedConfig r = with_file("rag.toml");
  EXPECT_EQ(r.config, preset("rag"));
  EXPECT_FALSE(r.problem);

  write("bad.toml", "preset = 'turbo'\n");
  r = with_file("bad.toml");
  EXPECT_EQ(r.config, preset("auto"));
  ASSERT_TRUE(r.problem);
  // An unknown preset name in the file yields a two-message chain under invalid config.
  EXPECT_EQ(r.problem->chain(), (std::vector<std::string>{"invalid config " + path("bad.toml"),
                                                          "unknown preset 'turbo'"}));

  // A preset key that is not a string is passed over.
  write("five.toml", "preset = 5\n");
  // A non-string preset is skipped and the rest of the file goes through the reader. The result is
  // the plain defaults with auto_ off, not the auto preset.
  r = with_file("five.toml");
  EXPECT_EQ(r.config, DenseConfig::defaults());
  EXPECT_FALSE(r.problem);
  write("five_more.toml", "preset = 5\nhygiene = false\n");
  r = with_file("five_more.toml");
  EXPECT_EQ(r.config, with_hygiene_off());
  EXPECT_FALSE(r.problem);
}

TEST_F(Resolve, ToolKeysOnlyGiveThePlainDefaults) {
  // A file holding nothing, only tool-setting keys, or a key that differs in case from a field
  // gives the plain defaults, never auto. This holds even when the tool values have odd types.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"empty.toml", ""},
           {"tool.toml", "theme = 'dark'\n[sub]\nmode = 'x'\n"},
           {"all.toml",
            "sub = 1\nbind = 1\ntheme = 1\npreset = 1\ndb_path = 1\ncompact = 1\nmax_rows = 'x'\n"
            "extra_hosts = 1\ncapture_dir = 1\nexclude_hosts = 1\nupstream_proxy = 1\n"
            "capture_max_mb = 1\nretention_days = 1\nno_update_check = 1\n"
            "breakdown_window = 1\nexclude_providers = 1\nmax_breakdown_turns = 1\n"},
           {"case.toml", "Hygiene = false\n"}}) {
    write(name, text);
    const ResolvedConfig r = with_file(name);
    EXPECT_EQ(r.config, DenseConfig::defaults()) << name;
    EXPECT_FALSE(r.config.auto_);
    EXPECT_FALSE(r.problem) << name;
  }
  EXPECT_EQ(TOOL_SETTING_KEYS.size(), 17u);
  // The key check is case-sensitive, so Theme is not a tool setting.
  EXPECT_TRUE(has_only_tool_setting_keys(testing_support::parse_toml("theme = 1")));
  EXPECT_FALSE(has_only_tool_setting_keys(testing_support::parse_toml("Theme = 1")));
}

TEST_F(Resolve, TheReaderDecidesForDenseConfigKeys) {
  write("good.toml", "hygiene = false\ntheme = 'dark'\n");
  ResolvedConfig r = with_file("good.toml");
  EXPECT_EQ(r.config, with_hygiene_off());
  EXPECT_FALSE(r.problem);

  // A wrong kind gives three messages: invalid config with the path, the schema mismatch, and the
  // reader's key-prefixed message.
  write("bad.toml", "hygiene = 0\n");
  r = with_file("bad.toml");
  EXPECT_EQ(r.config, preset("auto"));
  ASSERT_TRUE(r.problem);
  ASSERT_EQ(r.problem->chain().size(), 3u);
  EXPECT_EQ(r.problem->chain()[0], "invalid config " + path("bad.toml"));
  EXPECT_EQ(r.problem->chain()[1], "config does not match the schema");
  EXPECT_EQ(r.problem->chain()[2].rfind("hygiene: ", 0), 0u);
}

// --- the warning line -------------------------------------------------------------------------

TEST(ConfigWarning, PrintsOnlyTheTopMessage) {
  // Only the top message appears, between the quobrel prefix and the fixed fallback suffix;
  // context layers hide the causes beneath it.
  EXPECT_EQ(config_warning_line(Error("unknown QUOBREL_PRESET 'x'" + std::string(PRESET_LIST))),
            "quobrel: unknown QUOBREL_PRESET 'x' (auto|safe|rag|agent|code|aggressive|cache|"
            "reasoning); using the auto default");
  EXPECT_EQ(config_warning_line(Error("io").context("failed to read /a b")),
            "quobrel: failed to read /a b; using the auto default");
  EXPECT_EQ(config_warning_line(Error("at line 1").context("failed to parse /c.toml")),
            "quobrel: failed to parse /c.toml; using the auto default");
  EXPECT_EQ(config_warning_line(Error("unknown preset 'p'").context("invalid config /c.toml")),
            "quobrel: invalid config /c.toml; using the auto default");
}

TEST(ConfigWarning, InterpolatedValuesCannotForgeLines) {
  // Control characters in the preset value are escaped as backslash sequences, so the value cannot
  // start a new line or send terminal codes.
  const ResolvedConfig r =
      resolve_config_record(fake_env({{"QUOBREL_PRESET", "x\nquobrel: forged\r\x1b]0;t\x07"}}));
  ASSERT_TRUE(r.problem);
  EXPECT_EQ(config_warning_line(*r.problem),
            "quobrel: unknown QUOBREL_PRESET 'x\\nquobrel: forged\\r\\x1b]0;t\\x07'" +
                std::string(PRESET_LIST) + "; using the auto default");
  TempDir dir;
  const std::string odd = (dir.path() / "a\nb\xC2\x9B").string();
  std::filesystem::create_directories(odd);
  const ResolvedConfig d = resolve_config_record(fake_env({{"QUOBREL_CONFIG", odd}}));
  ASSERT_TRUE(d.problem);
  EXPECT_EQ(config_warning_line(*d.problem), "quobrel: failed to read " + dir.path().string() +
                                                 "/a\\nb\\u{9b}; using the auto default");
}

TEST(ConfigWarningDeathTest, TheProcessResolutionWritesOneLine) {
  TempDir dir;
  const std::string bad = dir.write("c.toml", "hygiene = 'yes'\n");
  // Each block runs through in_child with the given variables and must return true. Here
  // resolve_dense_config must return auto and write exactly one warning line ending in a newline.
  in_child({{"QUOBREL_CONFIG", bad}}, [&] {
    testing_support::RawStderrCapture err;
    const DenseConfig c = resolve_dense_config();
    return c == *resolve_preset("auto") &&
           err.take() == "quobrel: invalid config " + bad + "; using the auto default\n";
  });
  in_child({{"QUOBREL_PRESET", "bogus"}}, [&] {
    testing_support::RawStderrCapture err;
    const DenseConfig c = resolve_dense_config();
    return c == *resolve_preset("auto") &&
           err.take() ==
               "quobrel: unknown QUOBREL_PRESET 'bogus' (auto|safe|rag|agent|code|aggressive|"
               "cache|reasoning); using the auto default\n";
  });
  // A known preset variable keeps the broken file out of play, so nothing is written.
  in_child({{"QUOBREL_PRESET", "code"}, {"QUOBREL_CONFIG", bad}}, [&] {
    testing_support::RawStderrCapture err;
    return resolve_dense_config() == *resolve_preset("code") && err.take().empty();
  });
  // Read afresh on every call.
  const std::string good = dir.write("g.toml", "hygiene = false\n");
  in_child({{"QUOBREL_CONFIG", good}}, [&] {
    // first records the result before the file is rewritten; the second call must see the new
    // content.
    const bool first = !resolve_dense_config().hygiene;
    dir.write("g.toml", "hygiene = true\n");
    return first && resolve_dense_config().hygiene;
  });
}

}  // namespace
}  // namespace quobrel
