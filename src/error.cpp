/*
 * Renders an error chain as one line, outermost message first.
 */
#include "error.h"

namespace quobrel {

std::string Error::detail() const {
  // Two bytes per message cover each ": " separator.
  std::size_t size = 0;
  for (const auto& m : chain_)
    size += m.size() + 2;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace quobrel
