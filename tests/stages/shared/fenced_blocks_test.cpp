/*
 * Checks fenced_blocks, which reports each fenced code block as byte offsets into the text plus
 * whether a closing fence was found. covered turns each block back into its text and marks
 * unclosed blocks with "<open>", so every case lists exactly the span a block covers.
 */
#include "stages/shared/fenced_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quobrel {
namespace {

// A block as the text it covers, so the cases read as what they keep.
std::vector<std::string> covered(const std::string& text) {
  std::vector<std::string> out;
  for (const FencedBlock& block : fenced_blocks(text))
    out.push_back(text.substr(block.begin, block.end - block.begin) +
                  (block.closed ? "" : "<open>"));
  return out;
}

TEST(FencedBlocks, OpeningAndClosingLines) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> blocks;
  };
  // In the CRLF case the block ends just before "\n", so the closing fence keeps its trailing
  // "\r".
  const Case cases[] = {
      {"none", "plain text\nwith `code` and ``two``\n", {}},
      {"backticks with info",
       "Intro\n```python\nx = 1\n\ny = 2\n```\nafter\n",
       {"```python\nx = 1\n\ny = 2\n```"}},
      {"tildes, indented, trailing blanks",
       "a\n  ~~~yaml\nk: v\n  ~~~  \nb",
       {"  ~~~yaml\nk: v\n  ~~~  "}},
      {"two blocks", "```\na\n```\ntext\n~~~\nb\n~~~\n", {"```\na\n```", "~~~\nb\n~~~"}},
      // A closing fence needs the same character, at least as many, and nothing after.
      {"other character does not close", "```\na\n~~~\nb\n```", {"```\na\n~~~\nb\n```"}},
      {"shorter run does not close",
       "````md\n```python\nx\n```\n````\nend",
       {"````md\n```python\nx\n```\n````"}},
      {"info string does not close", "```\na\n```js\nb\n```", {"```\na\n```js\nb\n```"}},
      {"unterminated runs to the end",
       "Intro\n```bash\nmake\nmake install\n",
       {"```bash\nmake\nmake install\n<open>"}},
      {"backticks in the info string: inline code", "```a``` is inline\nnext\n", {}},
      {"tilde info may hold backticks", "~~~ `x`\nbody\n~~~", {"~~~ `x`\nbody\n~~~"}},
      {"two characters are no fence", "``\nx\n``", {}},
      {"CRLF", "t\r\n```\r\nx\r\n```\r\nu", {"```\r\nx\r\n```\r"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(covered(c.text), c.blocks) << c.label;
}

}  // namespace
}  // namespace quobrel
