// Cuts and the count of an edited text: every cut is a token boundary of the whole text in all
// six encodings, the spans between cuts add up to the whole count, and recounting an edit from
// the blocks that changed gives the whole-text count (the differential test of the two paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.h"
#include "tokens/encoding.h"
#include "tokens/pretokenize.h"
#include "tokens/token_counter.h"

namespace quobrel::tokens {
namespace {

constexpr EncodingId kAll[] = {EncodingId::O200kHarmony, EncodingId::O200kBase,
                               EncodingId::Cl100kBase,   EncodingId::P50kBase,
                               EncodingId::P50kEdit,     EncodingId::R50kBase};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void collect_strings(const json::Value& v, std::vector<std::string>& out) {
  if (const std::string* s = v.if_string()) {
    if (s->find('\n') != std::string::npos) out.push_back(*s);
  } else if (const json::Array* a = v.if_array()) {
    for (const json::Value& e : *a)
      collect_strings(e, out);
  } else if (const json::Object* o = v.if_object()) {
    for (const auto& [key, value] : *o)
      collect_strings(value, out);
  }
}

// Real texts: the multi-line texts of the sample requests (build and test logs, diffs, grep
// output, JSON, prose, code), and a few source files of the library.
const std::vector<std::string>& real_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    const std::filesystem::path root = QUOBREL_SOURCE_DIR;
    for (const char* name : {"agent_chat.json", "code_google.json", "ops_responses.json",
                             "rag_anthropic.json", "sample_request.json"}) {
      auto parsed = json::parse(read_file(root / "examples" / name));
      if (parsed.ok()) collect_strings(parsed.value(), out);
    }
    for (const char* name : {"src/tokens/pretokenize.cpp", "src/text/word_break.cpp",
                             "tools/gen_bpe_data.py", "README.md", "CMakeLists.txt"})
      out.push_back(read_file(root / name));
    return out;
  }();
  return texts;
}

// Random texts made of the characters the cut rules turn on: every kind of white space and line
// break, letters of both cases and scripts, combining marks, digits, punctuation (with '/' and
// apostrophes of contractions), emoji and special tokens.
std::string random_text(std::mt19937& rng, std::size_t parts) {
  static const std::vector<std::string_view> atoms = {"\n",
                                                      "\n",
                                                      "\n",
                                                      "\r\n",
                                                      "\r",
                                                      " ",
                                                      "  ",
                                                      "\t",
                                                      "\xc2\xa0",
                                                      "\xe2\x80\xa8",
                                                      "\xe3\x80\x80",
                                                      "\x0b",
                                                      "\x0c",
                                                      "a",
                                                      "Word",
                                                      "UPPER",
                                                      "lower",
                                                      "x",
                                                      "\xc3\xa9t\xc3\xa9",
                                                      "\xce\xa9mega",
                                                      "\xcc\x81",
                                                      "e\xcc\x81",
                                                      "\xe4\xb8\xad\xe6\x96\x87",
                                                      "\xd0\x9f\xd1\x80\xd0\xb8",
                                                      "7",
                                                      "42",
                                                      "12345",
                                                      "\xd9\xa3",
                                                      "\xc2\xbd",
                                                      ".",
                                                      ",",
                                                      "/",
                                                      "//",
                                                      "'s",
                                                      "'LL",
                                                      "'",
                                                      "\"",
                                                      "{",
                                                      "}",
                                                      "(",
                                                      ")",
                                                      "-",
                                                      "->",
                                                      "#",
                                                      "*",
                                                      "\xe2\x80\xa6",
                                                      "\xc3\x97",
                                                      "\xf0\x9f\x98\x80",
                                                      "<",
                                                      "<|endoftext|>",
                                                      "<|fim_prefix|>",
                                                      "<|endofprompt|>",
                                                      "<|start|>",
                                                      "\x7f",
                                                      "\x01"};
  std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < parts; ++i)
    out += atoms[pick(rng)];
  return out;
}

std::vector<std::size_t> cuts_of(const Encoding& enc, std::string_view text) {
  std::vector<std::size_t> cuts;
  for (std::size_t p = 0; p <= text.size(); ++p)
    if (enc.is_cut(text, p)) cuts.push_back(p);
  return cuts;
}

// The piece boundaries of the whole text's encoding (special tokens taken as whole pieces).
std::vector<std::size_t> piece_ends(const Encoding& enc, std::string_view text) {
  std::vector<std::size_t> ends;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = text.size(), len = 0;
    for (const auto& [special, rank] : enc.specials()) {
      const std::size_t hit = text.find(special, pos);
      if (hit < at || (hit == at && special.size() > len)) {
        at = hit;
        len = special.size();
      }
    }
    for (std::string_view piece : split_pieces(enc.family(), text.substr(pos, at - pos))) {
      pos += piece.size();
      ends.push_back(pos);
    }
    if (at >= text.size()) break;
    pos = at + len;
    ends.push_back(pos);
  }
  return ends;
}

void expect_cuts_hold(const Encoding& enc, std::string_view text) {
  const std::vector<std::size_t> cuts = cuts_of(enc, text);
  const std::vector<std::size_t> ends = piece_ends(enc, text);
  std::uint64_t sum = 0;
  std::size_t from = 0;
  // The suffix check costs a count of the rest of the text: a spread of cuts is enough.
  const std::size_t stride = cuts.size() / 40 + 1;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const std::size_t cut = cuts[k];
    ASSERT_TRUE(std::binary_search(ends.begin(), ends.end(), cut))
        << enc.name() << ": no boundary at cut " << cut;
    // Scanned alone, the text from a cut has the whole text's pieces from there.
    if (k % stride == 0) {
      EXPECT_EQ(enc.count(text.substr(cut)), enc.count_span(text, cut, text.size()))
          << enc.name() << " at " << cut;
    }
    sum += enc.count_span(text, from, cut);
    from = cut;
  }
  sum += enc.count_span(text, from, text.size());
  EXPECT_EQ(sum, enc.count(text)) << enc.name();
}

TEST(Cuts, AreTokenBoundariesOfRealTexts) {
  ASSERT_GE(real_texts().size(), 10u);
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    std::size_t cuts = 0;
    for (const std::string& text : real_texts()) {
      expect_cuts_hold(enc, text);
      cuts += cuts_of(enc, text).size();
    }
    EXPECT_GT(cuts, 1000u) << enc.name();
  }
}

TEST(Cuts, AreTokenBoundariesOfRandomTexts) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(rng, 10 + round % 150);
    for (EncodingId id : kAll)
      expect_cuts_hold(get_encoding(id), text);
  }
}

// Where a line feed followed by something else is not a cut, because the claim fails there.
TEST(Cuts, LineStartsThatAreNoCuts) {
  struct Case {
    EncodingId id;
    std::string_view text;
    std::size_t at;
    bool cut;
    bool boundary;  // whether the whole text's pieces have a boundary there
  };
  const Case cases[] = {
      // o200k's punctuation piece takes line breaks and '/' after it: ".\n/" is one piece.
      {EncodingId::O200kBase, "x.\n/y", 3, false, false},
      {EncodingId::Cl100kBase, "x.\n/y", 3, true, true},
      {EncodingId::O200kBase, "x.\ny", 3, true, true},
      // ... unless the line before ends in a letter, digit or blank: no punctuation piece there.
      {EncodingId::O200kBase, "ab\n/usr", 3, true, true},
      {EncodingId::O200kBase, "x9\n//c", 3, true, true},
      {EncodingId::O200kBase, "a \t\n/y", 4, true, true},
      {EncodingId::O200kBase, "a;\n/y", 3, false, false},
      {EncodingId::O200kBase, "a\n\n/y", 3, false, true},
      {EncodingId::O200kBase, "\xc3\xa9\n/y", 3, false, true},
      {EncodingId::O200kBase, "\n/y", 1, false, true},
      // Spaces after the line feed: r50k's run gives its last space to the next word.
      {EncodingId::R50kBase, "a\n  b", 2, false, false},
      {EncodingId::Cl100kBase, "a\n  b", 2, true, true},
      {EncodingId::O200kBase, "a\n\t b", 2, true, true},
      // A further line break in the run: the whitespace piece runs on to it.
      {EncodingId::Cl100kBase, "a\n  \nb", 2, false, false},
      {EncodingId::O200kBase, "a\n \r\nb", 2, false, false},
      {EncodingId::O200kBase, "a\n\nb", 2, false, false},
      // A carriage return alone is no line feed.
      {EncodingId::Cl100kBase, "a\rb", 2, false, true},
      {EncodingId::Cl100kBase, "a\r\nb", 3, true, true},
      // Letters, combining marks and digits right after the line feed.
      {EncodingId::O200kBase, "a\n\xcc\x81x", 2, true, true},
      {EncodingId::Cl100kBase, "it\n's", 3, true, true},
      {EncodingId::P50kBase, "1\n2", 2, true, true},
  };
  for (const Case& c : cases) {
    const Encoding& enc = get_encoding(c.id);
    SCOPED_TRACE(std::string(enc.name()) + " " + std::string(c.text));
    EXPECT_EQ(enc.is_cut(c.text, c.at), c.cut);
    const std::vector<std::size_t> ends = piece_ends(enc, c.text);
    EXPECT_EQ(std::binary_search(ends.begin(), ends.end(), c.at), c.boundary);
  }
}

// A special token after a line feed ends the ordinary text there, which the pieces before it can
// see: in r50k "a\n\n" before "<|endoftext|>" ends in the piece "\n\n", before "<x" in two.
TEST(Cuts, NoCutWhereASpecialTokenStarts) {
  const Encoding& enc = get_encoding(EncodingId::R50kBase);
  const std::string special = "a\n\n<|endoftext|>";
  const std::string plain = "a\n\n<x";
  EXPECT_FALSE(enc.is_cut(special, 3));
  EXPECT_TRUE(enc.is_cut(plain, 3));
  EXPECT_EQ(enc.count(special), enc.count("a\n\n") + 1);
  EXPECT_NE(enc.count_span(plain, 0, 3), enc.count("a\n\n"));
}

// An edit of a text: lines replaced, deleted, inserted, moved, re-indented, line ends changed.
std::string edit(std::mt19937& rng, const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  if (lines.empty()) lines.emplace_back();
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const std::size_t i = rng() % lines.size();
    switch (rng() % 9) {
      case 0:
        lines[i] = random_text(rng, 1 + rng() % 12) + "\n";
        break;
      case 1:
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                    lines.begin() +
                        static_cast<std::ptrdiff_t>(std::min(lines.size(), i + 1 + rng() % 20)));
        if (lines.empty()) lines.emplace_back();
        break;
      case 2:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), random_text(rng, 8));
        break;
      case 3:
        lines[i] = "  " + lines[i];
        break;
      case 4:
        while (!lines[i].empty() && (lines[i].back() == '\n' || lines[i].back() == ' '))
          lines[i].pop_back();
        lines[i] += " \r\n";
        break;
      case 5:
        lines.push_back(lines[rng() % lines.size()]);
        break;
      case 6:
        std::swap(lines[i], lines[rng() % lines.size()]);
        break;
      case 7:
        lines[i].insert(0, rng() % 2 ? "/" : "<|endoftext|>");
        break;
      default:
        lines[i] = lines[i].substr(0, lines[i].size() / 2);
        break;
    }
  }
  std::string out;
  for (const std::string& line : lines)
    out += line;
  return out;
}

// Every mark of a tally is a cut of its text, in order and spaced, holding the tokens before it.
void expect_tally_holds(const Encoding& enc, std::string_view text, const CutTally& tally) {
  ASSERT_TRUE(tally.kept);
  std::size_t last = 0;
  std::uint64_t tokens = 0;
  for (const CutTally::Mark& m : tally.marks) {
    ASSERT_GE(m.at, last + kTallyStride) << enc.name();
    ASSERT_TRUE(enc.is_cut(text, m.at)) << enc.name() << " at " << m.at;
    tokens += enc.count_span(text, last, m.at);
    ASSERT_EQ(m.tokens, tokens) << enc.name() << " at " << m.at;
    last = m.at;
  }
}

// Both ways of recounting equal the whole-text count: from the changed blocks of both texts, and
// from before's tally (which the recount hands on as after's, checked mark by mark; a recount
// from that tally of the edit undone gives the count back too).
// Returns whether the recount handed on a tally.
bool expect_recount(const Encoding& enc, const std::string& before, const std::string& after) {
  SCOPED_TRACE(std::string(enc.name()) + "\n--- before\n" + before.substr(0, 400) +
               "\n--- after\n" + after.substr(0, 400));
  const std::uint64_t whole = enc.count(after);
  CutTally before_tally;
  const std::uint64_t before_count = enc.count(before, before_tally);
  EXPECT_EQ(before_count, enc.count(before));
  expect_tally_holds(enc, before, before_tally);
  EXPECT_EQ(enc.recount(before, before_count, after), whole);
  CutTally after_tally;
  EXPECT_EQ(enc.recount(before, before_count, before_tally, after, after_tally), whole);
  if (!after_tally.kept) return false;
  expect_tally_holds(enc, after, after_tally);
  CutTally back;
  EXPECT_EQ(enc.recount(after, whole, after_tally, before, back), before_count);
  return true;
}

TEST(Recount, EqualsTheWholeTextCountAfterEditsOfRealTexts) {
  std::mt19937 rng(31);
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    for (const std::string& text : real_texts()) {
      for (int round = 0; round < 6; ++round) {
        const std::string after = edit(rng, text);
        expect_recount(enc, text, after);
        expect_recount(enc, after, text);
      }
    }
  }
}

TEST(Recount, EqualsTheWholeTextCountAfterEditsOfRandomTexts) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string text = random_text(rng, 20 + rng() % 2000);
    const std::string after = edit(rng, text);
    for (EncodingId id : kAll)
      expect_recount(get_encoding(id), text, after);
  }
}

// Long texts whose edits leave most of them alone take the block diff.
TEST(Recount, LongLogWithScatteredEdits) {
  std::mt19937 rng(5);
  std::string log;
  for (int i = 0; i < 3000; ++i)
    log += "2026-12-13T00:" + std::to_string(10 + i % 50) + " INFO worker " +
           std::to_string(i % 7) + " done /tmp/x" + std::to_string(i) + "\n" +
           (i % 5 == 0 ? "  at frame " + std::to_string(i) + "\n" : "");
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    for (int round = 0; round < 5; ++round)
      EXPECT_TRUE(expect_recount(enc, log, edit(rng, log)));
    std::string trimmed = log;
    trimmed.erase(trimmed.size() / 3, 4000);
    expect_recount(enc, log, trimmed);
    expect_recount(enc, log, log + "tail\n");
    expect_recount(enc, log, "head\n" + log);
    expect_recount(enc, log, "");
    expect_recount(enc, "", log);
  }
}

// Texts of one-character lines are counted whole rather than cut into a block per line; the
// count is the same either way.
TEST(Recount, VeryShortLines) {
  std::string lines;
  for (int i = 0; i < 20000; ++i)
    lines += i % 7 == 0 ? "b\n" : "a\n";
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    std::string edited = lines;
    edited.replace(lines.size() / 2, 2, "c\n");
    EXPECT_TRUE(expect_recount(enc, lines, edited));
    std::string shorter = lines;
    shorter.erase(lines.size() / 3, 600);
    EXPECT_TRUE(expect_recount(enc, lines, shorter));
    expect_recount(enc, lines, std::string(30000, '\n'));
  }
}

// Grep output: every line starts with '/', and only lines ending in a letter, digit or blank
// leave a cut before the next one in o200k.
TEST(Recount, GrepOutputOfPaths) {
  std::mt19937 rng(11);
  std::string grep;
  const char* ends[] = {"();", "x", " {", "42", "", "  ", "*/", "\\"};
  for (int i = 0; i < 2500; ++i)
    grep += "/usr/include/c++/12/bits/f" + std::to_string(i % 97) + ".h:" + std::to_string(i) +
            ":  call_" + std::to_string(i % 13) + ends[i % 8] + "\n";
  for (EncodingId id : kAll) {
    const Encoding& enc = get_encoding(id);
    for (int round = 0; round < 5; ++round)
      expect_recount(enc, grep, edit(rng, grep));
    std::string first_and_last = grep;
    first_and_last.insert(0, "[header]\n");
    first_and_last += "[footer]";
    expect_recount(enc, grep, first_and_last);
    // Lines left out, a marker in place of each run (what condensing tool output does): some,
    // and most of them.
    for (const std::size_t keep : {12, 3}) {
      std::string kept;
      std::size_t line = 0;
      for (std::size_t start = 0; start < grep.size(); ++line) {
        const std::size_t end = grep.find('\n', start) + 1;
        if (line % 40 < keep) kept.append(grep, start, end - start);
        if (line % 40 == keep) kept += "[\xe2\x80\xa6 lines omitted \xe2\x80\xa6]\n";
        start = end;
      }
      expect_recount(enc, grep, kept);
    }
  }
}

// Random texts for the character-class estimate: the atoms above, and the white space, invalid
// and truncated bytes it reads on its own (U+0085 is white space; a lead byte cut short by a line
// feed is one character, the line feed another).
std::string approx_random_text(std::mt19937& rng, std::size_t parts) {
  static const std::string_view extras[] = {"\xc2\x85", "\n\xc2\x85", "\xff", "\xe2\x80",
                                            "\n ",      "\n\t",       "   ",  "abcdefghij"};
  std::string out;
  for (std::size_t i = 0; i < parts; ++i) {
    if (rng() % 4 == 0) {
      out += extras[rng() % std::size(extras)];
    } else {
      out += random_text(rng, 1);
    }
  }
  return out;
}

// At every cut the estimate's sum splits into the sums of the two sides.
void expect_approx_cuts_hold(std::string_view text, std::size_t& cuts) {
  const std::uint64_t whole = approx_raw_cost(text);
  std::uint64_t sum = 0;
  std::size_t from = 0;
  for (std::size_t p = 0; p <= text.size(); ++p) {
    if (!is_approx_cut(text, p)) continue;
    ++cuts;
    sum += approx_raw_cost(text.substr(from, p - from));
    from = p;
  }
  sum += approx_raw_cost(text.substr(from));
  EXPECT_EQ(sum, whole) << text.substr(0, 200);
}

TEST(ApproxCuts, SplitTheSumOfRealAndRandomTexts) {
  std::size_t cuts = 0;
  for (const std::string& text : real_texts())
    expect_approx_cuts_hold(text, cuts);
  EXPECT_GT(cuts, 1000u);
  std::mt19937 rng(85);
  for (int round = 0; round < 400; ++round)
    expect_approx_cuts_hold(approx_random_text(rng, 10 + round % 200), cuts);
}

// Line starts of white space are no cuts: the run of the line feed goes on there, and the sums
// of the two sides would differ from the whole's.
TEST(ApproxCuts, LineStartsThatAreNoCuts) {
  struct Case {
    std::string_view text;
    std::size_t at;
    bool cut;
  };
  const Case cases[] = {
      {"a\nb", 2, true},
      {"a\n.b", 2, true},
      {"a\n\xe4\xb8\xad", 2, true},
      {"a\n\xff", 2, true},
      {"\xe2\x80\nb", 3, true},
      {"a\n b", 2, false},
      {"a\n\tb", 2, false},
      {"a\n\nb", 2, false},
      {"a\n\xc2\x85"
       "b",
       2, false},
      {"a\n\xe3\x80\x80"
       "b",
       2, false},
      {"ab", 1, false},
      {"a\rb", 2, false},
      {"\nb", 0, false},
      {"a\n", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_approx_cut(c.text, c.at), c.cut);
    // At a line start the sums add up exactly where it is a cut.
    if (c.at > 0 && c.at < c.text.size() && c.text[c.at - 1] == '\n')
      EXPECT_EQ(approx_raw_cost(c.text.substr(0, c.at)) + approx_raw_cost(c.text.substr(c.at)) ==
                    approx_raw_cost(c.text),
                c.cut);
  }
}

// Every mark of an estimate's tally is a cut of its text, in order and spaced, holding the sum
// before it.
void expect_approx_tally_holds(std::string_view text, const CutTally& tally) {
  ASSERT_TRUE(tally.kept);
  EXPECT_EQ(tally.raw, approx_raw_cost(text));
  std::size_t last = 0;
  std::uint64_t sum = 0;
  for (const CutTally::Mark& m : tally.marks) {
    ASSERT_GE(m.at, last + kTallyStride);
    ASSERT_TRUE(is_approx_cut(text, m.at)) << "at " << m.at;
    sum += approx_raw_cost(text.substr(last, m.at - last));
    ASSERT_EQ(m.tokens, sum) << "at " << m.at;
    last = m.at;
  }
}

// The estimate recounted from before's tally equals the whole-text estimate, and hands on a tally
// that recounts the edit undone. Returns after's sum as the recount found it.
std::uint64_t expect_approx_recount(const ApproxTokenCounter& counter, const std::string& before,
                                    const std::string& after) {
  SCOPED_TRACE("--- before\n" + before.substr(0, 400) + "\n--- after\n" + after.substr(0, 400));
  CutTally before_tally;
  const std::uint64_t before_count = counter.count_tallied(before, before_tally);
  EXPECT_EQ(before_count, approx_token_count(before));
  expect_approx_tally_holds(before, before_tally);
  CutTally after_tally;
  EXPECT_EQ(counter.recount_tallied(before, before_count, before_tally, after, after_tally),
            approx_token_count(after));
  expect_approx_tally_holds(after, after_tally);
  CutTally back;
  EXPECT_EQ(counter.recount_tallied(after, approx_token_count(after), after_tally, before, back),
            before_count);
  return after_tally.raw;
}

TEST(ApproxRecount, EqualsTheWholeTextEstimateAfterEdits) {
  const ApproxTokenCounter anthropic("approx(anthropic)");
  const ApproxTokenCounter google("approx(google)");
  std::mt19937 rng(72);
  for (const std::string& text : real_texts()) {
    for (int round = 0; round < 6; ++round) {
      const std::string after = edit(rng, text);
      expect_approx_recount(anthropic, text, after);
      expect_approx_recount(google, after, text);
    }
  }
  for (int round = 0; round < 400; ++round) {
    const std::string text = approx_random_text(rng, 20 + rng() % 3000);
    expect_approx_recount(round % 2 ? anthropic : google, text, edit(rng, text));
  }
}

// A long text edited in a few places is recounted from before's tally: a tally whose sums are
// all off by some amount gives a recount off by as much, which counting the text whole would not.
TEST(ApproxRecount, ReadsBeforesSumForScatteredEdits) {
  const ApproxTokenCounter counter("approx(anthropic)");
  std::mt19937 rng(9);
  std::string log;
  for (int i = 0; i < 3000; ++i)
    log += "2026-12-13T00:" + std::to_string(10 + i % 50) + " INFO worker " +
           std::to_string(i % 7) + " done /tmp/x" + std::to_string(i) + "\n" +
           (i % 5 == 0 ? "  at frame " + std::to_string(i) + "\n" : "");
  std::string edited = log;
  edited.replace(log.size() / 2, 40, "[\xe2\x80\xa6 lines omitted \xe2\x80\xa6]\n  ");
  edited.insert(log.size() / 5, "extra line\n");
  // Most lines left out, a marker in place of each run of them (what condensing does): the
  // blocks left out are read from before's marks, not counted.
  std::string condensed;
  std::size_t line = 0;
  for (std::size_t start = 0; start < log.size(); ++line) {
    const std::size_t end = log.find('\n', start) + 1;
    if (line % 40 < 8) condensed.append(log, start, end - start);
    if (line % 40 == 8) condensed += "[\xe2\x80\xa6 lines omitted \xe2\x80\xa6]\n";
    start = end;
  }
  for (const std::string& after :
       {edited, condensed, edit(rng, log), log + "tail\n", "head\n" + log}) {
    expect_approx_recount(counter, log, after);
    CutTally off;
    counter.count_tallied(log, off);
    off.raw += 1000;
    for (CutTally::Mark& m : off.marks)
      m.tokens += 1000;
    CutTally after_tally;
    counter.recount_tallied(log, approx_token_count(log), off, after, after_tally);
    EXPECT_EQ(after_tally.raw, approx_raw_cost(after) + 1000);
  }
  // Texts of one-character lines are estimated whole; the estimate is the same.
  std::string lines;
  for (int i = 0; i < 20000; ++i)
    lines += i % 7 == 0 ? "b\n" : "a\n";
  std::string changed = lines;
  changed.replace(lines.size() / 2, 2, "c\n");
  expect_approx_recount(counter, lines, changed);
}

}  // namespace
}  // namespace quobrel::tokens
