#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Fenced code blocks of Markdown text, found line by line so that a stage can keep each one whole.
namespace quobrel {

// One fenced block, whole lines: from the start of its opening fence line to the end of its
// closing fence line (the line feed after it not included), or to the end of the text when it
// never closes. Byte offsets into the text.
struct FencedBlock {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool closed = false;

  friend bool operator==(const FencedBlock&, const FencedBlock&) = default;
};

// The fenced blocks of a text, in text order, not overlapping.
//   Opening line: spaces or tabs, then three or more '`' or '~'; after a backtick run the rest of
//   the line holds no backtick (so "```a```" is inline code, not a fence).
//   Closing line: spaces or tabs, then a run of the opening character at least as long as the
//   opening run, then nothing but White_Space.
// Lines between are the block's content whatever they hold, other fence openings included.
// Linear in the text.
std::vector<FencedBlock> fenced_blocks(std::string_view text);

// The same blocks among lines already split: the index of each block's opening fence line and of
// its closing one, none when the block runs to the end.
struct FencedLines {
  std::size_t open = 0;
  std::optional<std::size_t> close;

  friend bool operator==(const FencedLines&, const FencedLines&) = default;
};
std::vector<FencedLines> fenced_line_blocks(std::span<const std::string_view> lines);

}  // namespace quobrel
