/*
 * Finds Markdown fenced code blocks by feeding lines one at a time to a small state machine that
 * remembers the opening fence run of the block it is in. fence_run reads the fence run after a
 * line's indentation, FenceWalk turns each line into an opening, a closing or nothing, and the two
 * public functions share that walk. One reports byte ranges over raw text, the other reports line
 * indices over lines already split.
 */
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
  // Runs shorter than three, such as "``", are not fences; a length of 0 stands for no run.
  if (end - pos < 3) return {};
  return {c, end - pos, line.substr(end)};
}

// Follows the fences line by line: the opening run of the block the walk is in, if any.
class FenceWalk {
 public:
  enum class Step { None, Opens, Closes };
  Step step(std::string_view line) {
    const FenceRun run = fence_run(line);
    if (open_.length == 0) {
      // Only tested while no block is open. A tilde run opens whatever follows it, while a
      // backtick run opens only if no backtick follows on the line.
      if (run.length > 0 && (run.c == '~' || run.rest.find('`') == std::string_view::npos)) {
        open_ = run;
        return Step::Opens;
      }
    } else if (run.c == open_.c && run.length >= open_.length && text::trim(run.rest).empty()) {
      open_ = {};
      return Step::Closes;
    }
    return Step::None;
  }
  bool inside() const { return open_.length > 0; }

 private:
  FenceRun open_;
};

}  // namespace

std::vector<FencedBlock> fenced_blocks(std::string_view text) {
  std::vector<FencedBlock> blocks;
  FenceWalk walk;
  std::size_t begin = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    switch (walk.step(text.substr(start, end - start))) {
      case FenceWalk::Step::Opens:
        begin = start;
        break;
      case FenceWalk::Step::Closes:
        // end is the line's end before its line feed.
        blocks.push_back({begin, end, true});
        break;
      case FenceWalk::Step::None:
        break;
    }
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  // A block still open at the end runs to the text's end, unclosed.
  if (walk.inside()) blocks.push_back({begin, text.size(), false});
  return blocks;
}

std::vector<FencedLines> fenced_line_blocks(std::span<const std::string_view> lines) {
  std::vector<FencedLines> blocks;
  FenceWalk walk;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    switch (walk.step(lines[i])) {
      case FenceWalk::Step::Opens:
        blocks.push_back({i, std::nullopt});
        break;
      case FenceWalk::Step::Closes:
        // Closes is returned only after an Opens, so blocks.back() is that block.
        blocks.back().close = i;
        break;
      case FenceWalk::Step::None:
        break;
    }
  }
  return blocks;
}

}  // namespace quobrel
