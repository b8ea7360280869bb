// Fuzz target over the count of an edited text.
//
// The input, when it is valid UTF-8 (as every request text is), is split at its first separator
// "\x01\x02" into a text and an edit of it (no separator: the edit is the text with its lines
// reversed). Checked for every encoding: the spans between the text's cuts add up to its whole
// count, and recounting the edit from the text gives the edit's whole count.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.h"
#include "tokens/encoding.h"

namespace {

using namespace quobrel;
using namespace quobrel::tokens;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string reversed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    out += *it;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!text::is_valid_utf8(input)) return 0;
  const std::size_t sep = input.find("\x01\x02");
  const std::string_view before = input.substr(0, sep);
  const std::string after =
      sep == std::string_view::npos ? reversed_lines(input) : std::string(input.substr(sep + 2));
  for (EncodingId id : {EncodingId::O200kHarmony, EncodingId::O200kBase, EncodingId::Cl100kBase,
                        EncodingId::P50kBase, EncodingId::P50kEdit, EncodingId::R50kBase}) {
    const Encoding& enc = get_encoding(id);
    const std::uint64_t whole = enc.count(before);
    std::uint64_t sum = 0;
    std::size_t from = 0;
    for (std::size_t p = 1; p < before.size(); ++p) {
      if (!enc.is_cut(before, p)) continue;
      sum += enc.count_span(before, from, p);
      from = p;
    }
    sum += enc.count_span(before, from, before.size());
    check(sum == whole);
    check(enc.recount(before, whole, after) == enc.count(after));
  }
  return 0;
}
