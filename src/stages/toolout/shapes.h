#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.h"
#include "text/seeded_hash.h"

// Recognising texts that repeat the line shape of an earlier text of the same request (the same
// tool run twice, numbers aside), so that only the first of them is condensed.
namespace quobrel {

// The fixed key of shape fingerprints, so that equal shapes compare equal however often the
// process is started.
inline constexpr SipKey SHAPE_FINGERPRINT_KEY{0x746f6f6c6f75742dULL, 0x7368617065732121ULL};

// SipHash-1-3, under SHAPE_FINGERPRINT_KEY, of the line templates of the text, each followed by
// a 0xFF byte; a text without lines hashes no input. Equal shapes give equal fingerprints in
// every call. Fails only when the template pattern reports an engine error.
Result<std::uint64_t> shape_fingerprint(std::string_view text);

// One text of the request, in request order, as the request brought it.
struct ShapeText {
  std::string_view pointer;
  std::string_view text;
  bool editable = false;
};

using PointerSet = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

// The editable pointers whose text has the fingerprint of an earlier text (editable or not). An
// editable text whose fingerprint cannot be computed is listed too, so it is only cleaned.
PointerSet repeated_shapes(std::span<const ShapeText> texts);

}  // namespace quobrel
