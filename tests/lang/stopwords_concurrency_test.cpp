// Its own program, so that no set exists yet when the threads start: the first calls race to
// build it.
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "lang/stopwords.h"

namespace quobrel {
namespace {

std::optional<DetectedLanguage> romanian_detector(std::string_view) {
  return DetectedLanguage{"ro", 1.0};
}

std::optional<DetectedLanguage> czech_detector(std::string_view) {
  return DetectedLanguage{"cs", 1.0};
}

TEST(StopWordSets, ConcurrentFirstCallsShareOneSetPerList) {
  constexpr int kThreads = 32;
  std::vector<const StopWordSet*> got(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads)
        std::this_thread::yield();
      // Half the threads ask for Romanian, half for Czech, interleaved.
      got[t] = &stopwords_for_text("x", t % 2 ? &czech_detector : &romanian_detector);
    });
  }
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(got[t], got[t % 2]) << t;
  EXPECT_NE(got[0], got[1]);
  EXPECT_EQ(got[0]->language(), "ro");
  EXPECT_EQ(got[0]->size(), 434u);
  EXPECT_EQ(got[1]->language(), "cs");
  EXPECT_EQ(got[1]->size(), 423u);
  EXPECT_EQ(got[0], &stopwords_for_language("ro"));
  EXPECT_EQ(got[1], &stopwords_for_language("cs"));
}

}  // namespace
}  // namespace quobrel
