#include "stages/shared/structured.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/parse.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

// A key/value line: its first '=' or ':' is neither its first nor its last byte, and the key
// before it, trimmed, is at most 40 characters without '?', '.' or '!'. Lines arrive trimmed, so
// a separator after byte 0 always leaves a non-empty key.
bool is_key_value_line(std::string_view line) {
  const std::size_t sep = line.find_first_of("=:");
  if (sep == std::string_view::npos || sep == 0 || sep + 1 >= line.size()) return false;
  const std::string_view key = text::trim(line.substr(0, sep));
  if (key.empty()) return false;
  if (key.find_first_of("?.!") != std::string_view::npos) return false;
  return text::count_code_points(key) <= 40;
}

bool passes_line_tests(std::string_view t) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    // Trimming also drops a carriage return before the line feed.
    const std::string_view line = text::trim(t.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  const std::size_t total = lines.size();
  if (total < 3) return false;

  static constexpr std::array<char, 4> kDelimiters = {',', '\t', '|', ';'};
  std::vector<std::size_t> counts(total);
  for (const char delimiter : kDelimiters) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < total; ++i) {
      std::size_t n = 0;
      for (const char c : lines[i])
        n += c == delimiter;
      counts[i] = n;
      if (n > most) most = n;
    }
    if (most == 0) continue;
    std::size_t matching = 0;
    for (const std::size_t n : counts)
      matching += n == most;
    if (4 * matching >= 3 * total) return true;
  }

  std::size_t key_value = 0;
  for (const std::string_view line : lines)
    key_value += is_key_value_line(line);
  return 4 * key_value >= 3 * total;
}

bool is_symbol_dense(std::string_view t) {
  std::uint64_t characters = 0;
  std::uint64_t symbols = 0;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const auto byte = static_cast<unsigned char>(t[pos]);
    if (byte < 0x80) {
      ++pos;
      if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) continue;
      ++characters;
      const bool letter_or_digit =
          (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
      symbols += !letter_or_digit;
      continue;
    }
    const char32_t cp = text::decode_utf8(t, pos);
    if (text::is_white_space(cp)) continue;
    ++characters;
    if (!text::is_alphanumeric(cp)) ++symbols;
  }
  return characters > 39 && 100 * symbols >= 22 * characters;
}

}  // namespace

bool looks_structured(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty()) return false;
  if ((t.front() == '{' || t.front() == '[') && json::parse(t).ok()) return true;
  if (t.find("},{") != std::string_view::npos || t.find("}, {") != std::string_view::npos)
    return true;
  if (passes_line_tests(t)) return true;
  return is_symbol_dense(t);
}

}  // namespace quobrel
