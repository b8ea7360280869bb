#include "stages/shared/fenced_blocks.h"

#include "text/unicode.h"

namespace quobrel {
namespace {

// The fence run a line starts with after its indentation: its character and length, or length 0.
struct FenceRun {
  char c = 0;
  std::size_t length = 0;
  std::string_view rest;  // the line after the run
};

FenceRun fence_run(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
    ++pos;
  if (pos >= line.size() || (line[pos] != '`' && line[pos] != '~')) return {};
  const char c = line[pos];
  std::size_t end = pos;
  while (end < line.size() && line[end] == c)
    ++end;
  if (end - pos < 3) return {};
  return {c, end - pos, line.substr(end)};
}

}  // namespace

std::vector<FencedBlock> fenced_blocks(std::string_view text) {
  std::vector<FencedBlock> blocks;
  FenceRun open;
  std::size_t begin = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    const std::string_view line = text.substr(start, end - start);
    const FenceRun run = fence_run(line);
    if (open.length == 0) {
      if (run.length > 0 && (run.c == '~' || run.rest.find('`') == std::string_view::npos)) {
        open = run;
        begin = start;
      }
    } else if (run.c == open.c && run.length >= open.length && text::trim(run.rest).empty()) {
      blocks.push_back({begin, end, true});
      open = {};
    }
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  if (open.length > 0) blocks.push_back({begin, text.size(), false});
  return blocks;
}

}  // namespace quobrel
