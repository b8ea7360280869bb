/*
 * Wraps one libstemmer instance in Handle, created for an algorithm name over UTF-8; create
 * returns nullptr when libstemmer gives no instance. stem hands the word over with an int length
 * and copies the result out, taking its length from sb_stemmer_length.
 */
#include "lang/stemmer.h"

#include <climits>
#include <string>

#include <libstemmer.h>

namespace quobrel {

// Owns one libstemmer instance.
struct Stemmer::Handle {
  explicit Handle(sb_stemmer* s) : stemmer(s) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { sb_stemmer_delete(stemmer); }
  sb_stemmer* stemmer;
};

std::unique_ptr<Stemmer> Stemmer::create(std::string_view algorithm) {
  // The C API wants a NUL-terminated name, which a string_view does not promise.
  const std::string name(algorithm);
  sb_stemmer* stemmer = sb_stemmer_new(name.c_str(), "UTF_8");
  if (stemmer == nullptr) return nullptr;
  auto handle = std::make_unique<Handle>(stemmer);
  return std::unique_ptr<Stemmer>(new Stemmer(handle.release()));
}

Stemmer::~Stemmer() {
  delete handle_;
}

std::string Stemmer::stem(std::string_view word) {
  // libstemmer takes an int length; nothing that long is a word worth stemming.
  if (word.size() > static_cast<std::size_t>(INT_MAX)) return std::string(word);
  const sb_symbol* out =
      sb_stemmer_stem(handle_->stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                      static_cast<int>(word.size()));
  if (out == nullptr) return std::string(word);
  const int length = sb_stemmer_length(handle_->stemmer);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

}  // namespace quobrel
