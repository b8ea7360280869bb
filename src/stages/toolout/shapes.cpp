#include "stages/toolout/shapes.h"

#include <cstring>

#include "stages/shared/line_patterns.h"

namespace quobrel {
namespace {

// Fixed, so that equal shapes compare equal however often the process is started.
constexpr SipKey kShapeKey{0x746f6f6c6f75742dULL, 0x7368617065732121ULL};

// Fingerprints are computable by anyone (the key is fixed), so the set that holds them hashes
// them again under the process key.
struct FingerprintHash {
  std::size_t operator()(std::uint64_t fingerprint) const noexcept {
    char bytes[sizeof fingerprint];
    std::memcpy(bytes, &fingerprint, sizeof fingerprint);
    return seeded_hash(std::string_view(bytes, sizeof bytes));
  }
};

}  // namespace

Result<std::uint64_t> shape_fingerprint(std::string_view text) {
  std::string templates;
  templates.reserve(text.size() + text.size() / 8);
  for (const std::string_view line : text_lines(text)) {
    Status appended = append_line_template(line, templates);
    if (!appended) return std::move(appended).error().context("shape fingerprint");
    templates.push_back('\xff');
  }
  return siphash(templates, kShapeKey, 1, 3);
}

PointerSet repeated_shapes(std::span<const ShapeText> texts) {
  PointerSet repeated;
  std::unordered_set<std::uint64_t, FingerprintHash> seen;
  for (const ShapeText& item : texts) {
    auto fingerprint = shape_fingerprint(item.text);
    if (!fingerprint) {
      if (item.editable) repeated.emplace(item.pointer);
      continue;
    }
    const bool first = seen.insert(*fingerprint).second;
    if (!first && item.editable) repeated.emplace(item.pointer);
  }
  return repeated;
}

}  // namespace quobrel
