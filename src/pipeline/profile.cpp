/*
 * Builds and writes per-stage profiling lines. format_profile_line lays out the name, the elapsed
 * time and the token counts in fixed-width columns with locale-independent to_chars, and
 * write_profile_line passes the line without its newline to the shared standard-error writer.
 */
#include "pipeline/profile.h"

#include <charconv>

#include "stderr_line.h"

namespace quobrel {

namespace {

// Text at or past the width is never cut, so a long name pushes the later columns right.
void pad_left(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void pad_right(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// Returns a view into the caller's buffer, which must outlive it; 24 bytes hold the 20 digits of
// the largest 64-bit value.
std::string_view decimal(std::uint64_t n, char (&buffer)[24]) {
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

}  // namespace

std::string format_profile_line(std::string_view name, double elapsed_ms,
                                std::uint64_t tokens_before, std::uint64_t tokens_after,
                                bool applied) {
  char ms_buffer[64];
  const auto ms = std::to_chars(ms_buffer, ms_buffer + sizeof ms_buffer, elapsed_ms,
                                std::chars_format::fixed, 2);
  // Fixed notation of a huge elapsed value does not fit 64 bytes, and the column then shows "inf".
  const std::string_view ms_text =
      ms.ec == std::errc{}
          ? std::string_view(ms_buffer, static_cast<std::size_t>(ms.ptr - ms_buffer))
          : std::string_view("inf");
  char before_buffer[24];
  char after_buffer[24];

  std::string line;
  line.reserve(80);
  line += "quobrel profile: ";
  pad_left(line, name, 14);
  line += ' ';
  pad_left(line, ms_text, 7);
  line += " ms  ";
  pad_left(line, decimal(tokens_before, before_buffer), 6);
  line += " -> ";
  pad_right(line, decimal(tokens_after, after_buffer), 6);
  line += " tok";
  if (!applied) line += "  (reverted)";
  line += '\n';
  return line;
}

// Under the same standard-error lock as every other diagnostic line, so that lines of concurrent
// calls never interleave within a line.
void write_profile_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  write_stderr_line(line);
}

}  // namespace quobrel
