// The template folding against the earlier build kept in template_reference.h, and the ASCII
// template scan against the pattern engine, on generated tool outputs and random lines.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stages/shared/line_patterns.h"
#include "stages/toolout/template.h"
#include "stages/toolout/template_reference.h"
#include "stages/toolout/toolout_fixtures.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

const std::optional<std::string> NO_TELEMETRY;

// Lines made of pieces that sit on the edges of every alternative of the variable-token
// pattern: quotes, timestamps and their zones, UUID parts, 0x, hex runs, dotted quads, words.
std::string random_line(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "\"", "\"a b\"", "2024-01-02", "T", " ", "03:04:05", ".5", "Z", "+01:00", "-0130", "+01", ":",
      "550e8400", "-e29b", "-41d4", "-a716", "-446655440000", "0x", "0x1F", "1F", "deadbeef",
      "cafe", "babe12", "abcdef123456", "10.0.0", ".1", ".", "1234", "7", "0", "_", "x", "g", "G",
      "\t", "id=", "a", "F", "-", "  ", "{", "}", "9.99.", "255.255.255.255", "\r", "ok", "Error",
      "\v",
      // Beyond ASCII: symbols and punctuation the scan reads as the pattern does, and word
      // characters and digits it must leave to it.
      "\u00d7", "\u2026", "\u2192", "\u00a0", "\u3000", "\u00e9", "e\u0301", "\u0663", "\u00b2",
      "\u203f", "\u4e2d", "\U0001f680",
      // Word characters by a property other than their category: a circled letter (a symbol that
      // is Alphabetic), a letter number, joiners, a spacing mark; and a digit beyond the BMP.
      "\u24b6", "\u216b", "\u200d", "\u200c", "\u0903", "\U0001d7ce"};
  // Some lines run over several blocks of 64 bytes, so that tokens and spaces meet across them.
  std::uniform_int_distribution<std::size_t> count(0, rng() % 4 == 0 ? 60 : 12);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string line;
  for (std::size_t n = count(rng); n > 0; --n)
    line += pieces[pick(rng)];
  return line;
}

TEST(TemplateDifferential, AsciiScanGivesWhatThePatternGives) {
  std::mt19937 rng(20261213);
  std::vector<std::string> lines;
  for (int i = 0; i < 60000; ++i)
    lines.push_back(random_line(rng));
  // Tokens at every offset around the edges of blocks of 16 and 64 bytes, after a byte that is
  // or is not a word byte; hex tokens of letters alone need no digit to be found.
  std::vector<std::size_t> offsets;
  for (std::size_t at = 1; at <= 70; ++at)
    offsets.push_back(at);
  offsets.insert(offsets.end(), {127, 128});
  for (const std::size_t at : offsets) {
    for (const std::string token :
         {"abcdefabcdef", "\"q\"", "7", "deadbeef-0000-4000-8000-abcdefabcdef",
          "abcdefab-abcd-abcd-abcd-abcdefabcdef", "fadedbead"}) {
      lines.push_back(std::string(at - 1, 'x') + " " + token + " tail");
      lines.push_back(std::string(at, 'x') + token);
      lines.push_back(std::string(at - 1, 'x') + "  " + token + "\t");
    }
  }
  for (const std::string& text :
       {testing::git_log_p(60000), testing::grep_output(30000), testing::build_log(300)}) {
    for (std::string_view line : text_lines(text))
      lines.emplace_back(line);
  }
  std::size_t with_values = 0;
  std::string tmpl;
  std::vector<std::string_view> views;
  for (const std::string& line : lines) {
    auto fast = line_template(line);
    auto slow = line_template_by_pattern(line);
    auto has = has_variable_token(line);
    auto matches = variable_token_re().is_match(line);
    ASSERT_TRUE(has.ok() && matches.ok()) << line;
    ASSERT_EQ(*has, *matches) << line;
    ASSERT_TRUE(fast.ok() && slow.ok()) << line;
    ASSERT_EQ(fast->template_, slow->template_) << line;
    ASSERT_EQ(fast->values, slow->values) << line;
    ASSERT_TRUE(line_template_views(line, tmpl, views).ok());
    ASSERT_EQ(tmpl, slow->template_) << line;
    ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), slow->values) << line;
    // The same when the caller says whether the line is ASCII.
    ASSERT_TRUE(line_template_views(line, text::is_ascii(line), tmpl, views).ok());
    ASSERT_EQ(tmpl, slow->template_) << line;
    ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), slow->values) << line;
    with_values += slow->values.empty() ? 0 : 1;
    // A template's White_Space is single spaces: its tokens are the pieces between spaces.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    const std::string_view t = slow->template_;
    for (std::size_t at = t.find(' '); at != std::string_view::npos; at = t.find(' ', start)) {
      if (at > start) pieces.push_back(t.substr(start, at - start));
      start = at + 1;
    }
    if (t.size() > start) pieces.push_back(t.substr(start));
    ASSERT_EQ(pieces, text::split_white_space(t)) << line;
  }
  EXPECT_GT(with_values, lines.size() / 2);  // the lines do exercise the token alternatives
}

// Texts of repeated line shapes, so that both passes have runs and clusters to fold.
std::string random_output(std::mt19937& rng) {
  static const std::vector<std::string> shapes = {
      "GET /api/{} 200 {}ms", "worker {} done in {}s", "id {} state=ok", "{} {} {}",
      "retry {} of 5", "ts={} level=info msg=\"x {}\"", "\u00e9t\u00e9 {} \u00d7 {}",
      "[\u00d7{} seen]", "", "   ", "line {}\r", "{}}", "plain words here", "ERROR code {} at 0x{}",
      // White_Space and bytes a line's template
      // does not keep as they stand, beside lines it
      // does.
      " lead and  two spaces {}", "trail {} ", "tab\there", "fadedbead cafe {}", "{a} x{ }y",
      "plain words here ",
      // Other ASCII White_Space, and control bytes that are none.
      "vt\v{} ff\f{}", "fs\x1c{} us\x1f {}"};
  std::uniform_int_distribution<std::size_t> lines(0, 200);
  std::uniform_int_distribution<std::size_t> shape(0, shapes.size() - 1);
  std::uniform_int_distribution<std::size_t> repeat(1, 6);
  std::uniform_int_distribution<int> number(0, 2000);
  std::string out;
  for (std::size_t n = lines(rng); n > 0;) {
    const std::string& s = shapes[shape(rng)];
    for (std::size_t r = std::min(n, repeat(rng)); r > 0; --r, --n) {
      for (std::size_t at = 0; at < s.size(); ++at) {
        if (s.compare(at, 2, "{}") == 0 && rng() % 8 != 0) {
          out += std::to_string(number(rng));
          ++at;
        } else {
          out += s[at];
        }
      }
      out += rng() % 10 == 0 ? "\r\n" : "\n";
    }
  }
  if (rng() % 2 == 0 && !out.empty()) out.pop_back();
  return out;
}

// Long lines of a few near-equal shapes, one shape at a time or mixed: few templates for the
// text's bytes, so their signatures are held from the first signing.
std::string long_line_output(std::mt19937& rng) {
  static const std::vector<std::string> heads = {"request {} served", "request {} queued",
                                                 "request {} served late", "job {} served"};
  const std::string tail =
      " from the primary replica of the cluster in the eastern region with the cache warm and "
      "the connection pool at its usual size after {} attempts";
  std::string out;
  const std::size_t n = 20 + rng() % 200;
  const bool runs = rng() % 2 == 0;
  std::size_t head = rng() % heads.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!runs || rng() % 8 == 0) head = rng() % heads.size();
    const std::string s = heads[head] + tail;
    for (std::size_t at = 0; at < s.size(); ++at) {
      if (s.compare(at, 2, "{}") == 0) {
        out += std::to_string(rng() % 5000);
        ++at;
      } else {
        out += s[at];
      }
    }
    out += '\n';
  }
  return out;
}

TEST(FoldDifferential, SameOutputAsTheReference) {
  std::vector<std::string> texts = {
      testing::git_log_p(200000),
      testing::grep_output(100000),
      testing::git_diff(20, 4),
      testing::build_log(3000),
      std::string(5000, '\n'),
      "a\nb\nc",
      "",
      "x\n",
      "1\n2\n",
      "\n\n\n",
      "\r\n\r\n\r\n",
      // Lines that keep a carriage return, and empty last lines, each around folded runs.
      "job 1 done\r\r\njob 2 done\r\r\njob 3 done\r\r\nend\r\r\n",
      "job 1 done\njob 2 done\njob 3 done\n\n",
      "job 1 done\njob 2 done\njob 3 done\n\n\n",
      "start\r\r\njob 1 done\njob 2 done\njob 3 done\r",
  };
  std::string short_lines;
  for (int i = 0; i < 5000; ++i)
    short_lines += "a\n";
  texts.push_back(short_lines);
  std::string numbers;
  for (int i = 0; i < 3000; ++i)
    numbers += std::to_string(i * 7 % 1000) + "\n";
  texts.push_back(numbers);
  std::mt19937 rng(31);
  for (int i = 0; i < 400; ++i)
    texts.push_back(random_output(rng));
  for (int i = 0; i < 60; ++i)
    texts.push_back(long_line_output(rng));
  // Lines of many shapes whose templates fill several hundred kilobytes, with lines longer than
  // that among them and runs of one template between them.
  std::string many_shapes;
  for (int part = 0; part < 4; ++part) {
    for (int i = 0; i < 9000; ++i)
      many_shapes += random_line(rng) + "\n";
    many_shapes += "long " + std::to_string(part);
    for (int i = 0; i < 40000; ++i)
      many_shapes += " w" + std::to_string(i % (7 + part)) + "=" + std::to_string(i);
    many_shapes += "\n";
    for (int i = 0; i < 20; ++i)
      many_shapes +=
          "job " + std::to_string(i * 37 % 101) + " finished in " + std::to_string(i) + " ms\n";
  }
  texts.push_back(many_shapes);
  std::size_t folded = 0;
  for (const std::string& text : texts) {
    const FoldResult want =
        reference::reference_fold_templates(text, TelemetryTarget{&NO_TELEMETRY});
    const FoldResult got = fold_templates(text, TelemetryTarget{&NO_TELEMETRY});
    ASSERT_EQ(got.folded, want.folded) << text;
    ASSERT_EQ(got.text, want.text) << text;
    // The lines form reads as the text does, and writes it back.
    const FoldedLines lines = fold_template_lines(text, TelemetryTarget{&NO_TELEMETRY});
    ASSERT_EQ(lines.folded, want.folded) << text;
    if (want.folded) {
      ASSERT_EQ(lines.text(), want.text) << text;
      ASSERT_EQ(lines.lines(), text_lines(want.text)) << text;
    } else {
      ASSERT_TRUE(lines.lines().empty()) << text;
    }
    folded += want.folded ? 1 : 0;
  }
  EXPECT_GT(folded, texts.size() / 4);  // folding happened, in both passes' cases
}

}  // namespace
}  // namespace quobrel
