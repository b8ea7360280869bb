#include "stages/toolout/generated.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "text/regex.h"

namespace quobrel {
namespace {

TEST(GeneratedPatterns, AreTheTextsOfTheirLengths) {
  EXPECT_EQ(GENERATED_HEADER_RE.size(), 103u);
  EXPECT_EQ(LOCK_ENTRY_RE.size(), 72u);
  EXPECT_EQ(PACKAGE_TABLE_RE.size(), 20u);
  EXPECT_EQ(BASE64_RUN_RE.size(), 19u);
}

std::size_t regex_count(std::string_view text) {
  static const text::Regex re = text::Regex::must(LOCK_ENTRY_RE);
  auto n = re.count(text);
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : 0;
}

TEST(CountLockEntries, AgreesWithThePatternOnCraftedTexts) {
  const std::string_view cases[] = {
      "",
      "resolved:",
      "  \"resolved\": \"https://x\"",
      "\"integrity\" = sha512",
      "integrity\n\n  :",
      "resolved \"x\":",
      "\"resolved:",
      "\"resolved\"x:",
      "checksum = \"abc\"",
      "checksum=\"abc\"",
      "x resolved:",
      "\n\n\n   \t resolved=",
      "resolved: resolved:\nresolved:",
      "\xC2\xA0\xE3\x80\x80resolved:",  // Unicode spaces count as \s
      "\xC2\x85resolved:",              // NEL
      "\xE2\x80\xA8resolved:",          // LINE SEPARATOR
      "\xE1\xA0\x8Eresolved:",          // MONGOLIAN VOWEL SEPARATOR (no longer a space)
      "\x1Cresolved:",
      "x\rresolved:",  // line starts follow line feeds only
      "x\xC2\x85resolved:",
      "x\xE2\x80\xA8resolved:",
      "\"resolved\":\"a\"\n\"resolved\":",
  };
  for (std::string_view text : cases)
    EXPECT_EQ(count_lock_entries(text), regex_count(text)) << text;

  const std::string_view pieces[] = {
      "resolved", "integrity",     "\"", ":",        "=",   " ", "\n",
      "\t",       "checksum = \"", "x",  "\xC2\xA0", "\r\n"};
  std::mt19937 rng(2024);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 14);
    for (int k = 0; k < n; ++k)
      text += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(count_lock_entries(text), regex_count(text)) << text;
  }
}

TEST(CountLockEntries, LinearOverRunsOfBlankLines) {
  std::string text(400000, '\n');
  text += "  resolved: x\n";
  EXPECT_EQ(count_lock_entries(text), 1u);
}

// The pattern's matches of at least `min_run` bytes, summed: what long_base64_run_bytes gives
// without the engine.
std::size_t regex_run_bytes(std::string_view text, std::size_t min_run) {
  std::size_t total = 0;
  Status scanned = base64_run_re().for_each_match(text, [&](const text::Match& m) {
    if (m.end() - m.begin() >= min_run) total += m.end() - m.begin();
    return true;
  });
  EXPECT_TRUE(scanned.ok());
  return total;
}

TEST(LongBase64RunBytes, AgreesWithThePatternOnRandomTexts) {
  // Runs of every length around the probe stride, split by bytes of other kinds.
  const std::string_view breaks[] = {" ", "\n", "-", "\xc3\xa9", "_", "\"", ""};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 8);
    for (int k = 0; k < pieces; ++k) {
      const std::size_t run = rng() % 3 == 0 ? 40 + rng() % 3 : rng() % 130;
      for (std::size_t i = 0; i < run; ++i)
        text += "Az09+/="[rng() % 7];
      text += breaks[rng() % std::size(breaks)];
    }
    for (const std::size_t min_run : {std::size_t{40}, std::size_t{41}, std::size_t{64}}) {
      EXPECT_EQ(long_base64_run_bytes(text, min_run), regex_run_bytes(text, min_run))
          << min_run << " " << text;
    }
  }
}

std::string lines_of(std::size_t n, std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string lockfile(std::size_t entries, std::size_t total) {
  std::string out;
  for (std::size_t i = 0; i < total; ++i) {
    if (i < entries) {
      out += (i % 2 == 0 ? "    \"resolved\": \"https://registry.example/pkg-"
                         : "    \"integrity\": \"sha512-");
      out += std::to_string(i) + "\",\n";
    } else {
      out += "    \"version\": \"1.0." + std::to_string(i) + "\",\n";
    }
  }
  return out;
}

std::string cargo_lock(std::size_t tables, std::size_t padding) {
  std::string out;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i < tables) out += "[[package]]\n";
    out += "name = \"crate" + std::to_string(i) + "\"\nchecksum = \"abcdef" + std::to_string(i) +
           "\"\n";
  }
  out += lines_of(padding, "# padding line of the lockfile, no entries here");
  return out;
}

// One line of `chars` characters with `spaces` spaces and `punct` punctuation characters.
std::string minified(std::size_t chars, std::size_t spaces, std::size_t punct) {
  std::string line;
  for (std::size_t i = 0; i < chars; ++i) {
    if (i < spaces) {
      line += ' ';
    } else if (i < spaces + punct) {
      line += "(),.:;={}"[i % 9];
    } else {
      line += '_';
    }
  }
  return line + "\nafter\n";
}

TEST(IsGenerated, Rules) {
  struct Case {
    const char* name;
    std::string text;
    bool generated;
  };
  const Case cases[] = {
      {"yarn header", "# yarn lockfile v1\n" + lines_of(30, "left-pad@1.0.0:"), true},
      {"generated header", "x\n# This file is automatically @generated by Cargo.\n", true},
      {"npm lockfile", "{\n\"lockfileVersion\": 3,\n}", true},
      {"pnpm lockfile", "lockfileVersion: '6.0'\n", true},
      {"header not at a line start", "see # yarn lockfile v1\n", false},
      {"15 of 100 lock lines", lockfile(15, 100), true},
      {"14 of 100 lock lines", lockfile(14, 100), false},
      {"5 tables and 5 checksums", cargo_lock(5, 90), true},
      {"4 tables", cargo_lock(4, 90), false},
      {"11 lines of lock entries", lines_of(11, "  resolved: x"), false},
      {"12 lines of lock entries", lines_of(12, "  resolved: x"), true},
      {"minified at 5 % spaces", minified(2000, 100, 100), true},
      {"8 % spaces", minified(2000, 160, 100), false},
      {"3 % punctuation", minified(2000, 0, 60), false},
      {"1999 characters", minified(1999, 0, 200), false},
      {"base64 run of 1500", "data: " + std::string(1500, 'Q') + "\n", true},
      {"base64 run of 1499", "data: " + std::string(1499, 'Q') + "\n", false},
      {"short runs", lines_of(100, std::string(60, 'A')), false},
      // The minified lines and the base64 runs must hold at least half of the characters:
      // 2000 of 4000 (the line, its feed, 1999 more) and 1500 of 3000.
      {"minified line of half the text", minified(2000, 0, 100) + std::string(1992, 'x') + "\n",
       true},
      {"minified line of less than half", minified(2000, 0, 100) + std::string(1993, 'x') + "\n",
       false},
      {"two minified lines make the half",
       minified(2000, 0, 100) + minified(2000, 0, 100) + std::string(3985, 'x'), true},
      {"base64 run of half the text", std::string(1500, 'Q') + "\n" + std::string(1499, '.'), true},
      {"base64 run of less than half", std::string(1500, 'Q') + "\n" + std::string(1500, '.'),
       false},
      {"two base64 runs make the half",
       std::string(1500, 'Q') + "\n" + std::string(1500, 'Q') + "\n" + std::string(2998, '.'),
       true},
      {"short runs do not count toward the half",
       std::string(1500, 'Q') + "\n" + lines_of(40, std::string(39, '.') + std::string(60, 'Q')),
       false},
      {"prose", lines_of(100, "an ordinary line of text, with words: and punctuation."), false},
  };
  for (const Case& c : cases) {
    auto result = is_generated(c.text);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(*result, c.generated) << c.name;
  }
}

TEST(GeneratedReplacement, Text) {
  EXPECT_EQ(generated_replacement(25, 800), "[generated file elided: 25 lines, ~800 chars]");
}

}  // namespace
}  // namespace quobrel
