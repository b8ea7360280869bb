#include "stages/toolout/shapes.h"

#include <cstring>
#include <optional>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/template.h"

namespace quobrel {
namespace {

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
  std::optional<Error> failed;
  for_each_line(text, [&](std::string_view line) {
    if (failed) return;
    // One reading of the line tells whether it is its own template, and what building its
    // template needs to know.
    const LineFacts facts = line_facts(line);
    Status appended = ok_status();
    if (facts.verbatim) {
      templates.append(line);
    } else if (facts.ascii) {
      appended = append_line_template(line, AsciiLineShape{facts.lone_spaces, facts.may_hold_token},
                                      templates);
    } else {
      appended = append_line_template(line, templates);
    }
    if (!appended) failed = std::move(appended).error().context("shape fingerprint");
    templates.push_back('\xff');
  });
  if (failed) return std::move(*failed);
  return siphash(templates, SHAPE_FINGERPRINT_KEY, 1, 3);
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
