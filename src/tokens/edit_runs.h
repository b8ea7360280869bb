#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// What an edit of a text left alone, found by blocks of lines: counters that add up per block
// recount only the rest.
namespace quobrel::tokens {

// A run of equal bytes: before's [b_begin, b_end) is after's [a_begin, a_end).
struct SameRun {
  std::uint32_t b_begin;
  std::uint32_t b_end;
  std::uint32_t a_begin;
  std::uint32_t a_end;
};

// Whether an offset of a text is a cut: a line start (the byte before it is a line feed) where a
// counter's count of the whole text splits into the counts of the text before and from it. A
// callable taken by reference, so the rule is not copied.
class CutTest {
 public:
  template <class F>
  CutTest(const F& rule)  // NOLINT(google-explicit-constructor): passed inline at call sites
      : rule_(&rule), call_([](const void* r, std::string_view text, std::size_t p) {
          return (*static_cast<const F*>(r))(text, p);
        }) {}
  bool operator()(std::string_view text, std::size_t p) const { return call_(rule_, text, p); }

 private:
  const void* rule_;
  bool (*call_)(const void*, std::string_view, std::size_t);
};

// The runs `before` and `after` share, in order and apart: their common head and tail, each
// trimmed to a cut of both (or a text's start or end), and the equal blocks of lines between cuts
// matched in the middles. Each run begins at 0 or a cut and ends at a cut or at the end of both
// texts, so what lies between two runs counts alone. Small middles are left as changed whole.
// False when the middles are made of so many short blocks that counting `after` whole costs
// less. Both texts are shorter than 4 GiB and differ. Blocks are matched only where before's
// middle is at most `most_eighths` eighths of after's (the default: eight times); beyond, counting
// after's middle costs less than splitting before's into blocks.
bool find_same_runs(std::string_view before, std::string_view after, CutTest is_cut,
                    std::vector<SameRun>& runs, std::size_t most_eighths = 64);

}  // namespace quobrel::tokens
