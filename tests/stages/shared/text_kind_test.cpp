#include "stages/shared/text_kind.h"

#include "request/text_memo.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stages/shared/line_patterns.h"
#include "stages/shared/structured.h"

namespace quobrel {
namespace {

// Small excerpts of real files and outputs, each with the kind it must get.
struct Case {
  const char* label;
  std::string text;
  TextKind expected;
};

// Python's textwrap.py.
constexpr std::string_view kPython = R"(
        while chunks:

            # Start the list of chunks that will make up the current line.
            # cur_len is just the length of all the chunks in cur_line.
            cur_line = []
            cur_len = 0

            # Figure out which static string will prefix this line.
            if lines:
                indent = self.subsequent_indent
            else:
                indent = self.initial_indent

            # Maximum width for this line.
            width = self.width - len(indent)
)";

// zlib's examples/gzlog.c.
constexpr std::string_view kC = R"(local int log_lock(struct log *log)
{
    int fd;
    struct stat st;

    strcpy(log->end, ".lock");
    while ((fd = open(log->path, O_CREAT | O_EXCL, 0644)) < 0) {
        if (errno != EEXIST)
            return -1;
        if (stat(log->path, &st) == 0 && time(NULL) - st.st_mtime > PATIENCE) {
            unlink(log->path);
            continue;
        }
        sleep(2);       /* relinquish the CPU for two seconds while waiting */
    }
    close(fd);
)";

// Go's strings/compare.go.
constexpr std::string_view kGo = R"(// Compare is included only for symmetry with package bytes.
// It is usually clearer and always faster to use the built-in
// string comparison operators ==, <, >, and so on.
func Compare(a, b string) int {
	// NOTE(rsc): This function does NOT call the runtime cmpstring function,
	// because we do not want to provide any performance justification for
	// using strings.Compare. Basically no one should use strings.Compare.
	if a == b {
		return 0
	}
	if a < b {
		return -1
	}
	return +1
}
)";

// tree-sitter-go's grammar.js.
constexpr std::string_view kJavaScript = R"(const PREC = {
  primary: 7,
  unary: 6,
  multiplicative: 5,
  additive: 4,
  comparative: 3,
  and: 2,
  or: 1,
  composite_literal: -1,
};

const multiplicativeOperators = ['*', '/', '%', '<<', '>>', '&', '&^'];
const additiveOperators = ['+', '-', '|', '^'];
const newline = /\n/;
const terminator = choice(newline, ';', '\0');
)";

// Rust's alloc/src/string.rs.
constexpr std::string_view kRust =
    R"(    /// Appends a given string slice onto the end of this `String`.
    ///
    /// # Examples
    ///
    /// ```
    /// let mut s = String::from("foo");
    ///
    /// s.push_str("bar");
    /// ```
    #[cfg(not(no_global_oom_handling))]
    #[inline]
    #[stable(feature = "rust1", since = "1.0.0")]
    pub fn push_str(&mut self, string: &str) {
        self.vec.extend_from_slice(string.as_bytes())
    }
)";

// OpenJDK's java/util/Objects.java.
constexpr std::string_view kJava = R"(    public static String toString(Object o) {
        return String.valueOf(o);
    }

    /**
     * Returns the result of calling {@code toString} on the first
     * argument if the first argument is not {@code null} and returns
     * the second argument otherwise.
     *
     * @param o an object
     * @return the result of calling {@code toString} on the first
     * argument if it is not {@code null} and the second argument
     * otherwise.
     */
    public static String toString(Object o, String nullDefault) {
        return (o != null) ? o.toString() : nullDefault;
    }
)";

// A source file that reports errors on most lines is still code, not a log.
constexpr std::string_view kCodeWithErrors = R"(static int load(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "error: cannot open %s\n", path);
        return ERROR_OPEN;
    }
    if (fread(buf, 1, sizeof buf, f) == 0) {
        fprintf(stderr, "error: %s is empty\n", path);
        fclose(f);
        return ERROR_EMPTY;
    }
    if (ferror(f)) {
        fprintf(stderr, "fatal error while reading %s\n", path);
        return ERROR_READ;
    }
    return 0;
}
)";

// A git diff of code (this project's ChaCha change).
constexpr std::string_view kDiff = R"(diff --git a/src/text/chacha.cpp b/src/text/chacha.cpp
index 29afcce..b0899fb 100644
--- a/src/text/chacha.cpp
+++ b/src/text/chacha.cpp
@@ -1,21 +1,19 @@
 #include "text/chacha.h"
 
+#include <bit>
+
 namespace quobrel::text {
 namespace {
 
-constexpr std::uint32_t rotl(std::uint32_t x, int n) {
-  return (x << n) | (x >> (32 - n));
-}
-
 void quarter_round(ChaChaBlock& s, int a, int b, int c, int d) {
   s[a] += s[b];
-  s[d] = rotl(s[d] ^ s[a], 16);
+  s[d] = std::rotl(s[d] ^ s[a], 16);
)";

constexpr std::string_view kJsonList = R"([
  {
    "name": "tree-sitter-c",
    "version": "0.21.4",
    "error": null
  },
  {
    "name": "tree-sitter-go",
    "version": "0.21.2",
    "error": "peer dependency missing"
  }
]
)";

constexpr std::string_view kJsonObject =
    R"(  {"status": "failed", "errors": [{"line": 12, "message": "error: unexpected token"}]}  )";

constexpr std::string_view kMarkdown = R"(# Building

Install the compiler and the build tool first. On Debian:

```bash
sudo apt-get install g++ cmake ninja-build
```

Then configure and build. The configuration is read from `config.yaml`:

```yaml
build:
  type: Release
  jobs: 4
```

Run the tests with the script below; it exits non-zero when a test fails.

```python
import subprocess
subprocess.run(["ctest", "--output-on-failure"], check=True)
```

Pull requests are welcome. Please describe the change and how you tested it.
)";

constexpr std::string_view kDeployLog =
    R"(2024-03-02 10:14:01 INFO  deploy: starting rollout of web-7f9c to 3 hosts
2024-03-02 10:14:02 INFO  deploy: host web-1 drained
2024-03-02 10:14:05 ERROR deploy: Connection refused by remote host
2024-03-02 10:14:06 INFO  deploy: retrying web-2 in 5s
2024-03-02 10:14:11 ERROR deploy: Connection refused by remote host
2024-03-02 10:14:12 INFO  deploy: retrying web-2 in 10s
2024-03-02 10:14:22 ERROR deploy: Connection refused by remote host
2024-03-02 10:14:22 WARN  deploy: giving up on web-2 after 3 attempts
2024-03-02 10:14:23 ERROR deploy: Deployment aborted
)";

// Python's test runner on a test whose code raises inside the json module.
constexpr std::string_view kTraceback = R"(test_empty (test_rows.RowsTest.test_empty) ... ok
test_one_row (test_rows.RowsTest.test_one_row) ... ok
test_truncated_row (test_rows.RowsTest.test_truncated_row) ... ERROR
test_two_rows (test_rows.RowsTest.test_two_rows) ... ok

======================================================================
ERROR: test_truncated_row (test_rows.RowsTest.test_truncated_row)
----------------------------------------------------------------------
Traceback (most recent call last):
  File "/tmp/ut/test_rows.py", line 17, in test_truncated_row
    self.assertEqual(load_rows('{"a": 1}\n{"a": '), [{"a": 1}])
                     ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/tmp/ut/test_rows.py", line 6, in load_rows
    return [json.loads(line) for line in text.splitlines()]
           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3.11/json/__init__.py", line 346, in loads
    return _default_decoder.decode(s)
           ^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3.11/json/decoder.py", line 337, in decode
    obj, end = self.raw_decode(s, idx=_w(s, 0).end())
               ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^
  File "/usr/lib/python3.11/json/decoder.py", line 355, in raw_decode
    raise JSONDecodeError("Expecting value", s, err.value) from None
json.decoder.JSONDecodeError: Expecting value: line 1 column 7 (char 6)

----------------------------------------------------------------------
Ran 4 tests in 0.001s

FAILED (errors=1)
)";

// A JVM stack trace with its cause.
constexpr std::string_view kJavaTrace =
    R"(Exception in thread "main" java.lang.IllegalStateException: could not load rows
	at Trace.main(Trace.java:14)
Caused by: java.lang.NumberFormatException: For input string: "x"
	at java.base/java.lang.NumberFormatException.forInputString(NumberFormatException.java:67)
	at java.base/java.lang.Integer.parseInt(Integer.java:668)
	at java.base/java.lang.Integer.parseInt(Integer.java:786)
	at Trace.parse(Trace.java:4)
	at Trace.load(Trace.java:7)
	at Trace.main(Trace.java:12)
)";

// GCC warnings quote the source lines they are about (too few level words for the log rule).
constexpr std::string_view kCompilerLog =
    R"(src/json/parse.cpp: In function 'bool parse_number(Reader&)':
src/json/parse.cpp:88:24: warning: conversion from 'long int' to 'int' may change value [-Wconversion]
   88 |     int digits = end - start;
      |                  ~~~~^~~~~~~
src/json/parse.cpp:102:9: warning: unused variable 'sign' [-Wunused-variable]
  102 |     int sign = 1;
      |         ^~~~
src/json/parse.cpp:140:31: error: 'value' was not declared in this scope
  140 |     out.push_back(std::move(value));
      |                             ^~~~~
)";

constexpr std::string_view kCsv = R"(name,version,licence,size
tree-sitter-c,0.21.4,MIT,1534
tree-sitter-cpp,0.22.3,MIT,4412
tree-sitter-go,0.21.2,MIT,1210
tree-sitter-python,0.21.0,MIT,2011
)";

constexpr std::string_view kProse =
    R"(The GNU General Public License is a free, copyleft license for software and other
kinds of works.

The licenses for most software and other practical works are designed to take away
your freedom to share and change the works. By contrast, the GNU General Public
License is intended to guarantee your freedom to share and change all versions of a
program--to make sure it remains free software for all its users.
)";

// A rendered manual page whose synopsis is C.
constexpr std::string_view kManPage =
    R"(STRLEN(3)                  Linux Programmer's Manual                 STRLEN(3)

NAME
       strlen - calculate the length of a string

SYNOPSIS
       #include <string.h>

       size_t strlen(const char *s);

DESCRIPTION
       The strlen() function calculates the length of the string pointed to by
       s, excluding the terminating null byte ('\0').
)";

std::string prose_with_json_line() {
  std::string json = R"({"items": [)";
  for (int i = 0; i < 60; ++i)
    json += std::string(i ? "," : "") + R"({"id": )" + std::to_string(i) + R"(, "ok": true})";
  json += "]}";
  return "Here is what the service returned when I called it this morning.\n" + json +
         "\nWhy does the second page of results repeat the first one? The ids look the same to "
         "me, and the cursor we pass should move forward.\n";
}

TEST(TextKind, TellsRealFixturesApart) {
  const Case cases[] = {
      {"python", std::string(kPython), TextKind::Code},
      {"c", std::string(kC), TextKind::Code},
      {"go", std::string(kGo), TextKind::Code},
      {"javascript", std::string(kJavaScript), TextKind::Code},
      {"rust", std::string(kRust), TextKind::Code},
      {"java", std::string(kJava), TextKind::Code},
      {"code that mentions errors", std::string(kCodeWithErrors), TextKind::Code},
      {"git diff of code", std::string(kDiff), TextKind::Diff},
      {"pretty-printed JSON list", std::string(kJsonList), TextKind::Json},
      {"JSON object", std::string(kJsonObject), TextKind::Json},
      {"Markdown guide with fences", std::string(kMarkdown), TextKind::Prose},
      {"log with a repeated error line", std::string(kDeployLog), TextKind::Log},
      {"Python traceback", std::string(kTraceback), TextKind::Log},
      {"Java stack trace", std::string(kJavaTrace), TextKind::Log},
      {"CSV", std::string(kCsv), TextKind::Structured},
      {"prose", std::string(kProse), TextKind::Prose},
      {"man page", std::string(kManPage), TextKind::Prose},
      // Neither code nor a JSON document; the pasted objects make it structured by
      // looks_structured's object-list rule.
      {"prose with one long JSON line", prose_with_json_line(), TextKind::Structured},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_kind_name(text_kind(c.text)), text_kind_name(c.expected)) << c.label;

  // Within a call's memo the answers are the same, asked once or again; long texts are kept.
  TextMemo memo;
  const TextMemoScope scope(memo);
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases)
      EXPECT_EQ(text_kind_name(text_kind(c.text)), text_kind_name(c.expected)) << c.label;
  EXPECT_GT(memo.size(), 0u);
  EXPECT_LE(memo.size(), std::size(cases));
}

// What the memo holds is what the text is: a memo that remembers a wrong answer gives it back,
// so the memo is keyed by the text's bytes, and short texts are never looked up.
TEST(TextKind, MemoIsKeyedByTheText) {
  const std::string code(kC);
  ASSERT_GE(code.size(), 256u);
  TextMemo memo;
  const TextMemoScope scope(memo);
  memo.insert(code, static_cast<std::uint8_t>(TextKind::Prose));
  EXPECT_EQ(text_kind(code), TextKind::Prose);
  EXPECT_EQ(text_kind(code + "\n"), TextKind::Code);
  const std::string short_code = "int main() {\n  return 0;\n}\n";
  memo.insert(short_code, static_cast<std::uint8_t>(TextKind::Prose));
  EXPECT_EQ(text_kind(short_code), TextKind::Code);
}

// A two-step query answers as known_text_kind and then text_kind do: nothing known before the
// kind is taken, the kind once taken, a remembered answer (right or wrong) as it is, and the same
// without a memo; a short text is never looked up.
TEST(TextKind, TwoStepQueryAnswersAsTheTwoCalls) {
  const std::string code(kC);
  const std::string prose(kProse);
  const std::string diff(kDiff);
  const std::string short_code = "int main() {\n  return 0;\n}\n";
  {
    TextKindQuery outside(code);
    EXPECT_EQ(outside.known(), std::nullopt);
    EXPECT_EQ(outside.kind(), TextKind::Code);
  }
  TextMemo memo;
  const TextMemoScope scope(memo);
  memo.insert(diff, static_cast<std::uint8_t>(TextKind::Log));
  memo.insert(short_code, static_cast<std::uint8_t>(TextKind::Prose));
  const struct {
    const std::string& text;
    std::optional<TextKind> known_before;
    TextKind kind;
    std::optional<TextKind> known_after;
  } cases[] = {
      {code, std::nullopt, TextKind::Code, TextKind::Code},
      {prose, std::nullopt, TextKind::Prose, TextKind::Prose},
      {diff, TextKind::Log, TextKind::Log, TextKind::Log},
      {short_code, std::nullopt, TextKind::Code, std::nullopt},
  };
  for (const auto& c : cases) {
    TextKindQuery query(c.text);
    EXPECT_EQ(query.known(), c.known_before) << c.text.substr(0, 20);
    EXPECT_EQ(query.known(), known_text_kind(c.text)) << c.text.substr(0, 20);
    EXPECT_EQ(query.kind(), c.kind) << c.text.substr(0, 20);
    EXPECT_EQ(TextKindQuery(c.text).known(), c.known_after) << c.text.substr(0, 20);
    EXPECT_EQ(known_text_kind(c.text), c.known_after) << c.text.substr(0, 20);
    EXPECT_EQ(text_kind(c.text), c.kind) << c.text.substr(0, 20);
  }
}

// The code rule alone, also on the texts that an earlier rule claims.
TEST(TextKind, CodeRuleOnItsOwn) {
  EXPECT_TRUE(looks_like_code(kCodeWithErrors));
  auto log = looks_like_log(kCodeWithErrors);
  ASSERT_TRUE(log.ok());
  EXPECT_TRUE(*log) << "the fixture must be one the log rule would take";
  for (const std::string_view text :
       {kTraceback, kJavaTrace, kCompilerLog, kDeployLog, kMarkdown, kCsv, kProse, kManPage})
    EXPECT_FALSE(looks_like_code(text)) << text;
}

TEST(TextKind, EdgeCases) {
  const Case cases[] = {
      {"empty", "", TextKind::Prose},
      {"white space only", " \n\t\n  \r\n", TextKind::Prose},
      {"one line of prose", "Please look at the build.", TextKind::Prose},
      {"one short line of code", "x = compute(1);", TextKind::Prose},
      {"empty JSON array", " [] ", TextKind::Json},
      {"broken JSON", "[1, 2", TextKind::Prose},
      {"JSON scalar", "42", TextKind::Prose},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_kind_name(text_kind(c.text)), text_kind_name(c.expected)) << c.label;
}

// Linux's linux/acct.h: members aligned by tabs, each with a comment after it.
constexpr std::string_view kTabAlignedC =
    "struct acct\n{\n"
    "\tchar\t\tac_flag;\t\t/* Flags */\n"
    "\tchar\t\tac_version;\t\t/* Always set to ACCT_VERSION */\n"
    "\t/* for binary compatibility back until 2.0 */\n"
    "\t__u16\t\tac_uid16;\t\t/* LSB of Real User ID */\n"
    "\t__u16\t\tac_gid16;\t\t/* LSB of Real Group ID */\n"
    "\t__u16\t\tac_tty;\t\t\t/* Control Terminal */\n"
    "\tcomp_t\t\tac_utime;\t\t/* User Time */\n"
    "\tcomp_t\t\tac_stime;\t\t/* System Time */\n";

// Go's image/internal/imageutil/imageutil.go: a package clause under its documentation.
constexpr std::string_view kGoPackage =
    "// Copyright 2015 The Go Authors. All rights reserved.\n"
    "// Use of this source code is governed by a BSD-style\n"
    "// license that can be found in the LICENSE file.\n\n"
    "// Package imageutil contains code shared by image-related packages.\n"
    "package imageutil\n";

// A manual page whose title is too long for its header: the first name is cut short.
constexpr std::string_view kManHeaderCut =
    "Algorithm::Diff::XS(3pUser Contributed Perl DocumentatAlgorithm::Diff::XS(3pm)\n\n"
    "NAME\n       Algorithm::Diff::XS - Algorithm::Diff with XS core loop\n\n"
    "SYNOPSIS\n           # Drop-in replacement to Algorithm::Diff, but \"compact\" is faster\n"
    "           use Algorithm::Diff::XS qw( compact_diff LCSidx );\n"
    "           my @array1 = ( 1, 2, 3 );\n           my @array2 = ( 1, 2, 4 );\n"
    "           my $cdiff = compact_diff( \\@array1, \\@array2 );\n";

TEST(TextKind, CommentsAfterCodeAndPageHeaders) {
  EXPECT_TRUE(looks_like_code(kTabAlignedC));
  EXPECT_TRUE(looks_like_code(kGoPackage));
  EXPECT_TRUE(code_evidence(kManHeaderCut).manual);
  EXPECT_FALSE(looks_like_code(kManHeaderCut));
}

// A file that is all comments so far (a licence header) is code; the lines of a docstring count
// neither as code nor as text.
TEST(TextKind, CommentsAndDocstrings) {
  EXPECT_TRUE(
      looks_like_code("# Copyright 2001 the authors.\n# Licensed under the MIT licence.\n"
                      "# See LICENSE for the terms.\n"));
  const std::string docstring =
      "def wrap(text, width=70):\n    \"\"\"Wrap a single paragraph.\n\n"
      "    Reformat the single paragraph in 'text' so it fits in lines\n"
      "    of no more than 'width' columns, and return a list of lines.\n"
      "    By default, tabs in 'text' are expanded.\n    \"\"\"\n"
      "    w = TextWrapper(width=width, **kwargs)\n"
      "    return w.wrap(text)\n";
  EXPECT_TRUE(looks_like_code(docstring));
  const CodeEvidence e = code_evidence(docstring);
  EXPECT_EQ(e.text, 0u) << "docstring lines are not text";
  EXPECT_EQ(e.code, 3u);
}

// The sample is bounded: whatever follows it does not change the answer.
TEST(TextKind, DecidesOnABoundedSample) {
  std::string code;
  for (int i = 0; i < 400; ++i)
    code += "    total += weights[" + std::to_string(i) + "] * values[i];\n";
  std::string with_prose = code;
  for (int i = 0; i < 4000; ++i)
    with_prose += "And then the story goes on for a long while without any code at all.\n";
  EXPECT_TRUE(looks_like_code(code));
  EXPECT_TRUE(looks_like_code(with_prose));
  EXPECT_EQ(code_evidence(code).code, code_evidence(with_prose).code);
}

// Each rule a stage asks on its own answers as the rule itself does, whatever was asked of the
// text before in the same call and in whatever order: the answers a call keeps of one rule and
// those it derives from a kind must never differ from the rules.
TEST(TextKind, SingleRulesAgreeWithTheRulesInAnyOrder) {
  std::vector<std::string> texts;
  for (const std::string_view text :
       {kPython,         kC,         kGo,          kJavaScript, kRust,     kJava,
        kCodeWithErrors, kDiff,      kJsonList,    kJsonObject, kMarkdown, kDeployLog,
        kTraceback,      kJavaTrace, kCompilerLog, kCsv,        kProse,    kManPage,
        kTabAlignedC,    kGoPackage})
    texts.emplace_back(text);
  texts.push_back(prose_with_json_line());
  // Texts that look structured in each way, and short ones the memo never keeps.
  texts.push_back("name: a\nkind: b\nsize: c\n" + std::string(300, ' ') + "\nowner: d");
  texts.push_back(std::string(kCsv) + "\n" + std::string(kProse));
  texts.push_back("[{\"a\": 1},{\"b\": 2}]\nand a line of prose after the objects, " +
                  std::string(300, 'z'));
  texts.push_back("a,b\nc,d\ne,f");
  texts.push_back("x = compute(1);");
  // The kinds by the rules in their order, as the kind test is defined.
  std::vector<TextKind> kinds;
  for (const std::string& text : texts) {
    const Result<bool> log = looks_like_log(text);
    kinds.push_back(is_json_document(text)   ? TextKind::Json
                    : looks_like_diff(text)  ? TextKind::Diff
                    : looks_like_code(text)  ? TextKind::Code
                    : !log || *log           ? TextKind::Log
                    : looks_structured(text) ? TextKind::Structured
                                             : TextKind::Prose);
  }
  // Every kind is among the texts.
  EXPECT_GE(std::set<TextKind>(kinds.begin(), kinds.end()).size(), 6u);
  enum Ask { Kind, JsonOrDiff, Code, Log, Structured, Delimiters };
  const std::vector<std::vector<Ask>> orders = {
      {Kind, Code, Log, Structured, Delimiters, JsonOrDiff},
      {Code, Kind, Delimiters, Structured, Log},
      {Structured, Delimiters, Code, Kind, Log},
      {Delimiters, Structured, Kind, Code, Log},
      {Code, Structured, Kind, Delimiters, Log},
      {Log, Code, Kind, Structured, Delimiters},
      {JsonOrDiff, Code, Log, Structured, Delimiters, Kind},
      {Code, JsonOrDiff, Log, Delimiters, Kind, Structured}};
  int delimited = 0;
  for (const std::vector<Ask>& order : orders) {
    TextMemo memo;
    const TextMemoScope scope(memo);
    // Held or not: the request's texts are found by their address, others by their bytes.
    std::vector<std::shared_ptr<const std::string>> held;
    for (std::size_t i = 0; i < texts.size(); i += 2)
      held.push_back(std::make_shared<const std::string>(texts[i]));
    memo.hold_only(held);
    std::vector<std::string_view> views;
    for (std::size_t i = 0; i < texts.size(); ++i)
      views.push_back(i % 2 == 0 ? std::string_view(*held[i / 2]) : std::string_view(texts[i]));
    // Twice, with one query per question and with one query for all, so later questions meet
    // what earlier ones left in the memo.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < views.size(); ++i) {
        const std::string_view text = views[i];
        TextKindQuery shared_query(text);
        for (const Ask ask : order) {
          TextKindQuery own(text);
          TextKindQuery& query = round == 0 ? own : shared_query;
          switch (ask) {
            case Kind:
              ASSERT_EQ(text_kind_name(query.kind()), text_kind_name(kinds[i]))
                  << text.substr(0, 40);
              break;
            case Code:
              ASSERT_EQ(query.looks_like_code(), looks_like_code(text)) << text.substr(0, 40);
              break;
            case JsonOrDiff: {
              const std::optional<TextKind> leading = query.json_or_diff();
              const bool first_rules = kinds[i] == TextKind::Json || kinds[i] == TextKind::Diff;
              ASSERT_EQ(leading, first_rules ? std::optional(kinds[i]) : std::nullopt)
                  << text.substr(0, 40);
              break;
            }
            case Log: {
              const Result<bool> log = looks_like_log(text);
              ASSERT_EQ(query.looks_like_log(), !log || *log) << text.substr(0, 40);
              break;
            }
            case Structured:
              ASSERT_EQ(query.looks_structured(), looks_structured(text)) << text.substr(0, 40);
              break;
            case Delimiters:
              delimited += has_consistent_delimiters(text);
              ASSERT_EQ(query.consistent_delimiters(), has_consistent_delimiters(text))
                  << text.substr(0, 40);
              break;
          }
        }
      }
    }
    EXPECT_GT(memo.size(), texts.size() / 2);
  }
  EXPECT_GT(delimited, 0);
}

// A kind the call took answers the single rules it implies: what the memo holds is used (a wrong
// record is given back), and a kind that implies nothing leaves the rule to be worked out.
TEST(TextKind, SingleRulesTakeWhatAKindImplies) {
  const std::string prose(kProse);
  const std::string code(kC);
  const std::string csv = std::string(kCsv) + "\n" + std::string(kCsv) + "\n" + std::string(kCsv);
  for (const std::string* text : {&prose, &code, &csv})
    ASSERT_GE(text->size(), 256u) << "the memo keeps only longer texts";
  TextMemo memo;
  const TextMemoScope scope(memo);
  memo.insert(prose, static_cast<TextMemo::Fact>(TextKind::Structured));
  memo.insert(code, static_cast<TextMemo::Fact>(TextKind::Prose));
  memo.insert(csv, static_cast<TextMemo::Fact>(TextKind::Diff));
  EXPECT_TRUE(TextKindQuery(prose).looks_structured());
  EXPECT_FALSE(TextKindQuery(prose).looks_like_code());
  EXPECT_FALSE(TextKindQuery(prose).looks_like_log());
  EXPECT_FALSE(TextKindQuery(code).looks_like_code());
  EXPECT_FALSE(TextKindQuery(code).looks_like_log());
  EXPECT_FALSE(TextKindQuery(code).looks_structured());
  // A diff says nothing of the later rules: they are read from the text, and then kept.
  EXPECT_TRUE(TextKindQuery(csv).looks_structured());
  EXPECT_TRUE(TextKindQuery(csv).consistent_delimiters());
  EXPECT_EQ(TextKindQuery(csv).kind(), TextKind::Diff);
  memo.insert(code, static_cast<TextMemo::Fact>(TextKind::Json));
  EXPECT_TRUE(TextKindQuery(code).looks_structured());
  EXPECT_TRUE(TextKindQuery(code).looks_like_code());
  // The log rule: a Log kind answers yes, a later kind no; a kind before it says nothing of it.
  const std::string log(kDeployLog);
  ASSERT_GE(log.size(), 256u);
  ASSERT_TRUE(looks_like_log(log).value());
  memo.insert(prose, static_cast<TextMemo::Fact>(TextKind::Log));
  EXPECT_TRUE(TextKindQuery(prose).looks_like_log());
  memo.insert(log, static_cast<TextMemo::Fact>(TextKind::Structured));
  EXPECT_FALSE(TextKindQuery(log).looks_like_log());
  memo.insert(log, static_cast<TextMemo::Fact>(TextKind::Code));
  EXPECT_TRUE(TextKindQuery(log).looks_like_log());
  memo.insert(log, static_cast<TextMemo::Fact>(TextKind::Diff));
  EXPECT_TRUE(TextKindQuery(log).looks_like_log());
  EXPECT_EQ(TextKindQuery(log).kind(), TextKind::Diff);
}

// A held text is found by its address: its facts are kept without a key, go when the text is let
// go, and are not found for a copy of it elsewhere (which is then asked again).
TEST(TextKind, HeldTextsAreFoundByAddress) {
  auto held = std::make_shared<const std::string>(kC);
  TextMemo memo;
  const TextMemoScope scope(memo);
  memo.hold_only({held});
  EXPECT_EQ(TextKindQuery(*held).known(), std::nullopt);
  EXPECT_EQ(text_kind(*held), TextKind::Code);
  EXPECT_EQ(known_text_kind(*held), TextKind::Code);
  EXPECT_EQ(memo.size(), 1u);
  // Neither a copy nor a view of a part of the text is the held text.
  const std::string copy = *held;
  EXPECT_EQ(known_text_kind(copy), std::nullopt);
  EXPECT_EQ(known_text_kind(std::string_view(*held).substr(0, held->size() - 1)), std::nullopt);
  // Held again, the text keeps its facts; let go, it loses them.
  memo.hold_only({held});
  EXPECT_EQ(known_text_kind(*held), TextKind::Code);
  memo.hold_only({});
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(known_text_kind(*held), std::nullopt);
}

}  // namespace
}  // namespace quobrel

namespace quobrel {
namespace {

// The log rule read line by line from the text gives what it gives on the list of its lines, and
// the streamed non-blank lines are that list.
TEST(TextKind, LogRuleOnTheTextAgreesWithItsLines) {
  const std::vector<std::string> pool = {"2024-01-02 10:00:01 INFO started worker",
                                         "ERROR: disk full",
                                         "Traceback (most recent call last):",
                                         "warning: unused variable",
                                         "plain words here",
                                         "",
                                         "   ",
                                         "\xE3\x80\x80",
                                         "\t",
                                         "DEBUG tick",
                                         "FAILED tests/a_test.py::t - AssertionError",
                                         "ok"};
  std::mt19937 rng(5);
  std::size_t logs = 0;
  std::size_t others = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t n = rng() % (trial % 20 == 0 ? 300 : 30);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text += pool[rng() % pool.size()];
      if (i + 1 < n || rng() % 2) text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    std::vector<std::string_view> streamed;
    for_each_non_blank_line(text, [&](std::string_view line) {
      streamed.push_back(line);
      return true;
    });
    const std::vector<std::string_view> lines = non_blank_lines(text);
    ASSERT_EQ(streamed, lines) << text;
    const Result<bool> got = looks_like_log(text);
    const Result<bool> want = looks_like_log_lines(lines);
    ASSERT_TRUE(got && want);
    ASSERT_EQ(*got, *want) << text;
    ++(*got ? logs : others);
  }
  EXPECT_GT(logs, 100u);
  EXPECT_GT(others, 100u);
}

}  // namespace
// The diff rule looks for its line starts by their first byte; the same answers as searching for
// the line feed and the start together.
TEST(TextKind, DiffRuleAgreesWithPlainSearch) {
  const auto by_search = [](std::string_view text) {
    std::size_t skip = 0;
    while (skip < text.size() && (text[skip] == ' ' || (text[skip] >= '\t' && text[skip] <= '\r')))
      ++skip;
    const std::string_view t = text.substr(skip);
    if (t.starts_with("diff --git ")) return true;
    const bool hunk = t.starts_with("@@ ") || t.find("\n@@ ") != std::string_view::npos;
    if (!hunk) return false;
    return t.starts_with("--- ") || t.find("\n--- ") != std::string_view::npos ||
           t.find("\n+++ ") != std::string_view::npos;
  };
  const std::vector<std::string> pieces = {"@@ ", "@@",   "@",           "--- ",       "---",
                                           "-",   "+++ ", "++",          "\n",         "\n\n",
                                           " ",   "x",    "diff --git ", "@@ -1 +1 @@"};
  std::mt19937 rng(17);
  std::size_t diffs = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text;
    const std::size_t n = rng() % 12;
    for (std::size_t i = 0; i < n; ++i)
      text += pieces[rng() % pieces.size()];
    const bool want = by_search(text);
    ASSERT_EQ(looks_like_diff(text), want) << text;
    diffs += want;
  }
  EXPECT_GT(diffs, 500u);
}

}  // namespace quobrel
