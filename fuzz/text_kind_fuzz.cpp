// Fuzz target over the text-kind test. Checked: the JSON validator answers as the parser does on
// any bytes; on valid UTF-8 (as every request text is) the kind test and its rules never fail or
// read out of bounds, and the code rule's evidence counts no more lines than the text has.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/parse.h"
#include "json/validate.h"
#include "stages/shared/line_patterns.h"
#include "stages/shared/text_kind.h"
#include "text/unicode.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quobrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(json::is_valid(text) == json::parse(text).ok());
  if (!text::is_valid_utf8(text)) return 0;
  const TextKind kind = text_kind(text);
  check(!text_kind_name(kind).empty());
  const CodeEvidence e = code_evidence(text);
  check(e.code + e.text + e.comment + e.neither <= line_count(text));
  check(e.bytes <= text.size());
  if (kind == TextKind::Code) check(looks_like_code(text));
  return 0;
}
