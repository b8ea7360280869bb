/*
 * Checks the per-stage profile lines: format_profile_line against exact expected text, its
 * independence from the global locale, and whole pipeline runs in which the QUOBREL_PROFILE
 * environment variable decides whether those lines reach standard error. The ProfileRun fixture
 * wires stub services with two fixed stages and captures standard error around run_pipeline_with.
 * Its TearDown unsets the variable so no test passes it on to the next.
 */
#include <cstdlib>
#include <locale>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/pointer.h"
#include "pipeline/driver.h"
#include "pipeline/pipeline_test_support.h"
#include "pipeline/profile.h"

namespace quobrel {
namespace {

using testing::CountingCounter;
using testing::CountLog;
using testing::FnStage;
using testing::TestAdapter;

// The expected lines fix the layout: the name right-aligned in 14 columns, milliseconds with two
// decimals in at least 7, the before count right-aligned in 7, the after count left-aligned in 6,
// then "tok", and "  (reverted)" when not applied. Wider values push later columns out instead of
// being cut.
TEST(ProfileLine, ExactShape) {
  struct Case {
    const char* name;
    double ms;
    std::uint64_t before;
    std::uint64_t after;
    bool applied;
    const char* line;
  };
  // Rounding cases: 0.004999 ms prints as 0.00, and 999.996 rounds up to 1000.00, which fills the
  // seven columns exactly.
  const Case cases[] = {
      {"dedup", 1.5, 120, 80, true,
       "quobrel profile:          dedup    1.50 ms     120 -> 80     tok\n"},
      {"toolout", 0.0, 0, 0, false,
       "quobrel profile:        toolout    0.00 ms       0 -> 0      tok  (reverted)\n"},
      {"serialize-toon", 0.004999, 7, 7, true,
       "quobrel profile: serialize-toon    0.00 ms       7 -> 7      tok\n"},
      {"a-stage-name-over-14", 12345.678, 1234567, 12345678, false,
       "quobrel profile: a-stage-name-over-14 12345.68 ms  1234567 -> 12345678 tok  (reverted)\n"},
      {"x", 999.996, 999999, 1000000, true,
       "quobrel profile:              x 1000.00 ms  999999 -> 1000000 tok\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_profile_line(c.name, c.ms, c.before, c.after, c.applied), c.line);
  }
}

// A numeric punctuation that writes a decimal comma and groups thousands.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ProfileLine, IndependentOfTheGlobalLocale) {
  // The global locale now writes a decimal comma and groups digits by three, so a formatter that
  // followed it would print 1234.5 as "1.234,50" and 12345 as "12.345". The locale constructor
  // takes ownership of the new facet.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  const std::string line = format_profile_line("hygiene", 1234.5, 12345, 6789, true);
  // Restored before checking, so the rest of the test binary runs under the previous locale
  // whatever the result.
  std::locale::global(previous);
  EXPECT_EQ(line, "quobrel profile:        hygiene 1234.50 ms   12345 -> 6789   tok\n");
}

class ProfileRun : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("QUOBREL_PROFILE"); }

  // Runs two stages, one kept and one reverted, and returns what went to standard error.
  std::string run_capturing() {
    std::array<TestAdapter, 3> adapters;
    auto log = std::make_shared<CountLog>();
    PipelineServices services;
    services.adapter_for = [&adapters](Provider p) { return &adapters[provider_id(p)]; };
    services.select_tokenizer = [log](Provider, std::optional<std::string_view>) {
      return std::unique_ptr<TokenCounter>(std::make_unique<CountingCounter>(log));
    };
    services.build_stages = [](const DenseConfig&) {
      StageList stages;
      auto setter = [](const char* text) {
        return [text](StageContext& context, const ProviderAdapter&, Extras&) {
          json::pointer_replace(context.body, "/messages/0/content", json::Value(text));
          return ok_status();
        };
      };
      // Both stages replace the first message's content. "a b c" becomes "a b", which the expected
      // line shows as 3 -> 2. The second stage then writes "a b c d e", which the expected line
      // shows reverted with the count back at 2.
      stages.push_back(std::make_unique<FnStage>("shrink", 0, 2, false, setter("a b")));
      stages.push_back(
          std::make_unique<FnStage>("a-very-long-stage", 0, 2, false, setter("a b c d e")));
      return stages;
    };
    ::testing::internal::CaptureStderr();
    Result<PipelineOutput> out =
        run_pipeline_with(R"({"messages":[{"role":"user","content":"a b c"}]})", Provider::OpenAi,
                          DenseConfig::defaults(), services);
    // Everything written to standard error between the two capture calls lands in captured, so any
    // other output would break the matches below.
    std::string captured = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.ok());
    return captured;
  }
};

TEST_F(ProfileRun, EmptyValueTurnsProfilingOn) {
  // An empty value still counts: the variable being set is what turns profiling on.
  ASSERT_EQ(setenv("QUOBREL_PROFILE", "", 1), 0);
  const std::string captured = run_capturing();
  // Times vary from run to run, so only their shape is matched; names and counts are fixed.
  const std::regex shape(
      "quobrel profile:         shrink +[0-9]+\\.[0-9]{2} ms       3 -> 2      tok\n"
      "quobrel profile: a-very-long-stage +[0-9]+\\.[0-9]{2} ms       2 -> 2      tok"
      "  \\(reverted\\)\n");
  EXPECT_TRUE(std::regex_match(captured, shape)) << captured;
  // The time field is seven characters wide at least.
  const std::size_t ms = captured.find(" ms");
  ASSERT_NE(ms, std::string::npos);
  // ms - 8 is the column just before a seven-wide time field. With a narrower field it would fall
  // inside the stage name instead of on the separating space.
  EXPECT_EQ(captured.substr(ms - 8, 1), " ");
}

TEST_F(ProfileRun, AnyValueTurnsProfilingOn) {
  // Even "0" turns profiling on; two line ends mean one line for each stage.
  ASSERT_EQ(setenv("QUOBREL_PROFILE", "0", 1), 0);
  const std::string captured = run_capturing();
  EXPECT_EQ(std::count(captured.begin(), captured.end(), '\n'), 2) << captured;
}

TEST_F(ProfileRun, UnsetWritesNothing) {
  unsetenv("QUOBREL_PROFILE");
  EXPECT_EQ(run_capturing(), "");
}

}  // namespace
}  // namespace quobrel
