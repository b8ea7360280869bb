#pragma once

#include <memory>
#include <string>
#include <string_view>

// Snowball stemming (libstemmer underneath).
namespace quobrel {

// One Snowball stemmer for one algorithm over UTF-8. A stemmer holds per-word state, so an
// instance serves one thread at a time; build one per call that needs it.
class Stemmer {
 public:
  // The Snowball algorithm name ("english", "german", ...); absent when libstemmer does not
  // know it or cannot allocate it.
  static std::unique_ptr<Stemmer> create(std::string_view algorithm);

  Stemmer(const Stemmer&) = delete;
  Stemmer& operator=(const Stemmer&) = delete;
  ~Stemmer();

  // The stem of a lower-cased word. A word the stemmer cannot process (allocation failure) comes
  // back unchanged.
  std::string stem(std::string_view word);

 private:
  struct Handle;
  explicit Stemmer(Handle* handle) : handle_(handle) {}
  Handle* handle_;
};

}  // namespace quobrel
