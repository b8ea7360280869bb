// The hygiene steps against independent references: Python's json module for the compact form
// of snippets, Python's repr for rounded numbers, the stage's own patterns run by the regex engine
// for the hand-written scans, and random texts for robustness.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "stages/hygiene.h"
#include "support/python_oracle.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

using testing::Rng;
using testing::run_python;

// Writes two lowercase hex digits per byte, high nibble first, so byte 0xC3 gives "c3". This
// matches Python's bytes.hex(), so answers can be compared as text, and any byte, a newline
// included, travels inside a single line.
std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// ---- Python's json: the compact form of random snippets ----

// White space JSON allows inside, and White_Space (which Python's strip also removes) outside.
std::string inner_space(Rng& rng) {
  // Half the time gives no space at all, otherwise one of the runs JSON accepts between tokens.
  static const char* kSpace[] = {" ", "  ", "\n", "\t", "\r\n", "\n    "};
  return rng.below(2) ? kSpace[rng.below(std::size(kSpace))] : "";
}
// Seven equally likely choices, one of them empty, so a snippet is often not wrapped at all.
std::string outer_space(Rng& rng) {
  static const char* kSpace[] = {"",        " ", "\n", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8",
                                 "\xC2\x85"};
  return kSpace[rng.below(std::size(kSpace))];
}

// Draws 0 to 4 pieces, since below(5) is at most 4, so "\"\"" occurs. The pieces mix escapes, an
// escaped surrogate pair, raw UTF-8, and brackets that sit harmlessly inside quotes.
std::string string_literal(Rng& rng) {
  static const char* kPieces[] = {
      "a", "Zq", "\\n", "\\\"",           "\\\\",         "\\/", "\\u00e9", "\xC3\xA9",
      "{", "]",  " ",   "\\ud83d\\ude00", "\xE2\x80\xA8", "\\t", "k"};
  std::string out = "\"";
  for (std::size_t n = rng.below(5); n > 0; --n)
    out += kPieces[rng.below(std::size(kPieces))];
  return out + "\"";
}

// Choices 1 to 3 all give a string, so strings make half of the picks. From depth 4 on, below(4)
// can never reach the array or object cases, which bounds the nesting.
std::string document(Rng& rng, int depth) {
  switch (depth >= 4 ? rng.below(4) : rng.below(6)) {
    case 0: {
      static const char* kScalars[] = {"null", "true", "false", "0", "7", "-12", "123456789012345"};
      return kScalars[rng.below(std::size(kScalars))];
    }
    case 1:
    case 2:
    case 3:
      return string_literal(rng);
    case 4: {
      std::string out = "[" + inner_space(rng);
      // Takes 0 to 3 elements. Space may follow the opening bracket, each comma and each element,
      // so every place JSON allows white space gets exercised.
      for (std::size_t i = 0, n = rng.below(4); i < n; ++i) {
        if (i > 0) out += "," + inner_space(rng);
        out += document(rng, depth + 1) + inner_space(rng);
      }
      return out + "]";
    }
    default: {
      // Few names, so some objects repeat one.
      static const char* kNames[] = {"\"a\"", "\"b\"", "\"\\u0061\"", "\"c d\"", "\"\""};
      std::string out = "{" + inner_space(rng);
      for (std::size_t i = 0, n = rng.below(4); i < n; ++i) {
        if (i > 0) out += "," + inner_space(rng);
        out += std::string(kNames[rng.below(std::size(kNames))]) + inner_space(rng) + ":" +
               inner_space(rng) + document(rng, depth + 1) + inner_space(rng);
      }
      return out + "}";
    }
  }
}

// Builds 3000 snippets, each wrapped in outer space, and asks Python for the expected compact form
// of each. The Python side strips the outer space, parses with repeated names rejected, and dumps
// with no spaces and non-ASCII left as UTF-8. It answers "-" when parsing fails or when the
// compact bytes are not strictly shorter than the input. So minify_json_snippet must return
// nullopt in exactly those cases.
TEST(HygieneOracle, SnippetsMatchPythonJson) {
  Rng rng{0x9E3779B97F4A7C15ull};
  std::vector<std::string> snippets;
  for (int i = 0; i < 3000; ++i) {
    std::string doc = document(rng, 0);
    // Now and then a broken one.
    if (rng.below(20) == 0 && !doc.empty()) doc.pop_back();
    snippets.push_back(outer_space(rng) + doc + outer_space(rng));
  }
  std::vector<std::string> hex;
  for (const std::string& s : snippets)
    hex.push_back(to_hex(s));
  // The pairs hook raises ValueError on a repeated name, which falls into the same "-" branch as a
  // parse error.
  const std::vector<std::string> expected = run_python(R"(import json, sys
def pairs(ps):
    if len(set(k for k, _ in ps)) != len(ps):
        raise ValueError('repeated name')
    return dict(ps)
out = []
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    raw = bytes.fromhex(line)
    try:
        v = json.loads(raw.decode('utf-8').strip(), object_pairs_hook=pairs)
        c = json.dumps(v, ensure_ascii=False, separators=(',', ':')).encode('utf-8')
        out.append(c.hex() if len(c) < len(raw) else '-')
    except ValueError:
        out.append('-')
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)",
                                                       hex);
  // There must be one answer per snippet, or pairing answers by index would misalign every later
  // comparison.
  ASSERT_EQ(expected.size(), snippets.size());
  std::size_t compacted = 0;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const std::optional<std::string> ours = hygiene::minify_json_snippet(snippets[i]);
    // The comparison is made in hex so both sides have the same form, and the raw snippet is
    // printed when they differ.
    EXPECT_EQ(ours ? to_hex(*ours) : "-", expected[i]) << snippets[i];
    compacted += ours.has_value();
  }
  // Both outcomes are well represented.
  EXPECT_GT(compacted, snippets.size() / 4);
  EXPECT_GT(snippets.size() - compacted, snippets.size() / 20);
}

// ---- Python's unicodedata: which characters keep their form ----

// Every character that has a compatibility decomposition in Python's Unicode data, alone: the
// clean-up keeps it when its tag is <super>, <sub> or <fraction> or it is the ellipsis, and gives
// its NFKC form otherwise. Characters newer than Python's Unicode data are left out.
TEST(HygieneOracle, KeptCharactersMatchPythonDecompositionTags) {
  // Python visits every non-surrogate code point from 0x80 up whose decomposition carries a tag.
  // It writes "codepoint kept|mapped expectedhex" for each. A handful of characters are first
  // replaced by a plain space, so the space is what both branches expect for them.
  const std::vector<std::string> lines = run_python(R"(import sys, unicodedata
out = []
for cp in range(0x80, 0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    c = chr(cp)
    tag = unicodedata.decomposition(c)
    if not tag.startswith('<'):
        continue
    c = {'\u00a0': ' ', '\u2007': ' ', '\u2009': ' ', '\u200a': ' ', '\u202f': ' '}.get(c, c)
    kept = tag.split()[0] in ('<super>', '<sub>', '<fraction>') or cp == 0x2026
    out.append('%x %s %s' % (cp, 'kept' if kept else 'mapped',
                             (c if kept else unicodedata.normalize('NFKC', c)).encode().hex()))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)",
                                                    {});
  // More than 3000 lines guards against a script that silently produced little output.
  ASSERT_GT(lines.size(), 3000u);
  std::size_t kept = 0;
  for (const std::string& line : lines) {
    // The fields are split at the two spaces. For instance, "b2 kept c2b2" gives code point 0xB2
    // and expected bytes c2b2.
    const std::size_t a = line.find(' ');
    const std::size_t b = line.find(' ', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    std::uint32_t cp = 0;
    std::from_chars(line.data(), line.data() + a, cp, 16);
    std::string in;
    text::append_utf8(in, static_cast<char32_t>(cp));
    ASSERT_EQ(to_hex(hygiene::clean_unicode(in)), line.substr(b + 1)) << line;
    // The middle field runs from a+1 for b-a-1 bytes, so only lines marked "kept" are counted.
    kept += line.compare(a + 1, b - a - 1, "kept") == 0;
  }
  // The superscripts, subscripts and fractions number some hundreds.
  EXPECT_GT(kept, 200u);
}

// ---- Python's repr: rounded numbers ----

TEST(HygieneOracle, RoundingMatchesPythonRepr) {
  // Each input pairs a number text with a digit count n. Python recomputes the rounding in floats,
  // and repr gives the digits to expect.
  Rng rng{0xD1B54A32D192ED03ull};
  struct Input {
    std::string text;
    std::uint32_t n;
  };
  std::vector<Input> inputs;
  std::vector<std::string> lines;
  static const std::uint32_t kBigN[] = {17, 25, 300, 400, 0x80000000u, 0xFFFFFFFFu};
  while (inputs.size() < 20000) {
    double x = 0;
    switch (rng.below(3)) {
      case 0:  // any finite double
        // Raw 64-bit patterns cover subnormals and extreme exponents. Patterns that give NaN or
        // infinity are dropped below.
        x = std::bit_cast<double>(rng.next());
        break;
      case 1:  // a short decimal with a moderate exponent
        // An integer in [-1000000, 1000000] scaled by 10 raised to a power from -25 to 14.
        x = static_cast<double>(static_cast<std::int64_t>(rng.below(2000001)) - 1000000) *
            std::pow(10.0, static_cast<double>(static_cast<int>(rng.below(40)) - 25));
        break;
      default:  // a half-way case at some digit
        // Values of the form k.5 scaled by 10 raised to a power from -8 to 3, aimed at the
        // half-way rule.
        x = (static_cast<double>(rng.below(100000)) + 0.5) *
            std::pow(10.0, static_cast<double>(static_cast<int>(rng.below(12)) - 8));
        break;
    }
    if (!std::isfinite(x)) continue;
    char buffer[64];
    std::string text;
    // Half use the shortest round-trip text, half use 17 significant digits, so many texts carry
    // trailing noise digits.
    if (rng.below(2)) {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
      text.assign(buffer, end);
    } else {
      std::snprintf(buffer, sizeof buffer, "%.17g", x);
      text = buffer;
    }
    // Only texts the reader keeps as non-integers and that parse back to a finite double.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    if (text == "inf" || text == "-inf" || text.find("nan") != std::string::npos) continue;
    // Nine in ten n lie in 0..17. With n = 0xFFFFFFFF, p is in the billions and 10.0**p overflows
    // to inf. Then inf/inf gives nan, and the answer is "-".
    const std::uint32_t n = rng.below(10) == 0 ? kBigN[rng.below(std::size(kBigN))]
                                               : static_cast<std::uint32_t>(rng.below(18));
    inputs.push_back({text, n});
    lines.push_back(text + " " + std::to_string(n));
  }
  // Worked cases. "3.14159 3": p = 3-1-0 = 2, v = 314.159, which floors to 314, giving 3.14.
  // "99.96 3": p = 1, v = 999.6, which rounds up to 1000, giving 100.0. "2.5 1" rounds away from
  // zero to 3.0, and "-2.5 1" to -3.0. "1e2 0" skips rounding and gives "100.0".
  for (const char* example : {"3.14159 3", "1234.5678 3", "99.96 3", "0.000123456 3", "2.5 1",
                              "-2.5 1", "1e2 5", "1e2 0", "0.000 3", "1.50 0", "0.00001234 2"}) {
    std::string_view line(example);
    const std::size_t space = line.find(' ');
    inputs.push_back({std::string(line.substr(0, space)),
                      static_cast<std::uint32_t>(std::stoul(std::string(line.substr(space + 1))))});
    lines.push_back(example);
  }
  // The rounding as the stage defines it, in Python's floats; repr gives the shortest digits. The
  // layout differs from repr only in exponents: no leading zeros, and -5 is written plainly.
  const std::vector<std::string> expected = run_python(R"(import math, sys
def layout(x):
    s = repr(x)
    if 'e' not in s:
        return s
    mant, exp = s.split('e')
    e = int(exp)
    if e == -5:
        sign = '-' if mant.startswith('-') else ''
        return sign + '0.0000' + mant.lstrip('-').replace('.', '')
    return mant + ('e-' if e < 0 else 'e+') + str(abs(e))
def rounded(text, n):
    x = float(text)
    if not math.isfinite(x):
        return '-'
    if x != 0 and n != 0:
        p = n - 1 - math.floor(math.log10(abs(x)))
        try:
            r = 10.0 ** p
        except OverflowError:
            r = math.inf
        v = x * r
        a = abs(v)
        f = math.floor(a) if math.isfinite(a) else a
        y = math.copysign(f + 1 if a - f >= 0.5 else f, v) if math.isfinite(a) else v
        try:
            x = y / r
        except ZeroDivisionError:
            x = math.nan
        if not math.isfinite(x):
            return '-'
    return layout(x)
out = []
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    text, n = line.split(' ')
    out.append(rounded(text, int(n)))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)",
                                                       lines);
  // Zero and n = 0 leave the value unchanged and only re-lay it out. Python answers "-" only when
  // the rounded value is not finite.
  ASSERT_EQ(expected.size(), inputs.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::optional<std::string> ours = hygiene::round_number_text(inputs[i].text, inputs[i].n);
    // The layout rewrites repr exponents. For example, 1.5e-05 becomes "0.000015" and 1e-07
    // becomes "1e-7".
    EXPECT_EQ(ours.value_or("-"), expected[i]) << inputs[i].text << " n=" << inputs[i].n;
    // Counts the inputs for which the stage returns nullopt and keeps the text.
    kept += !ours.has_value();
  }
  // Both outcomes occur (large n keeps the text).
  EXPECT_GT(kept, 0u);
  // Must stay under 4000 of the roughly 20011 inputs, since only the rare large n values should
  // overflow.
  EXPECT_LT(kept, inputs.size() / 5);
}

// ---- The hand-written scans give the patterns' matches ----

std::string random_text(Rng& rng, std::size_t pieces) {
  // The base64 fragments concatenate into runs. The other pieces supply data-URI parts, fence
  // openers with near misses (case, trailing text, CR, other characters after or inside the word),
  // JSON with a repeated name, and stray quotes and braces.
  static const char* kBase64[] = {
      "QUJD", "ZGVm", "+/09", "xyz7", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "=", "=="};
  static const char* kOther[] = {" ",
                                 "-",
                                 "\n",
                                 "\r\n",
                                 "\r",
                                 "data:",
                                 ";base64,",
                                 "data:image/png;base64,",
                                 "image/png",
                                 "```",
                                 "```json\n",
                                 "```JSON x\r\n",
                                 "```json\r ",
                                 "```json\xC3\xA9\n",
                                 "```json\xC2\xA0\n",
                                 "```jsonx\n",
                                 "```j\xC5\xBFon\n",
                                 "```jsonc\n",
                                 "json",
                                 "_",
                                 "\xC3\xA9",
                                 "{ \"a\": 1 }",
                                 "[1, 2]",
                                 "{\"a\":1,\"a\":2}",
                                 "\xE2\x80\x8B",
                                 "\xC2\xA0",
                                 "\"",
                                 "\\",
                                 "}"};
  // Some texts are mostly base64, so long runs occur.
  const std::size_t base64_share = rng.below(4) * 3;  // out of 10
  std::string out;
  for (std::size_t i = 0; i < pieces; ++i)
    out += rng.below(10) < base64_share ? kBase64[rng.below(std::size(kBase64))]
                                        : kOther[rng.below(std::size(kOther))];
  return out;
}

// For example, a match of length 40 becomes "[base64 elided: 40 chars]".
std::string elision(std::size_t length) {
  return "[base64 elided: " + std::to_string(length) + " chars]";
}

// The reference applies the data-URI pattern first, then the blob pattern to that result.
// elide_base64 must equal this two-pass composition. Fences are checked against json_fence_re with
// the same minifier.
TEST(HygieneOracle, HandScansMatchThePatterns) {
  Rng rng{0x2545F4914F6CDD1Dull};
  const auto elide = [](const text::Match& m, std::string_view) {
    return elision(m.end() - m.begin());
  };
  const auto fence = [](const text::Match& m, std::string_view subject) {
    // A fence whose group 1 does not minify, such as one holding a repeated name, is left
    // byte-for-byte as matched.
    if (std::optional<std::string> compact = hygiene::minify_json_snippet(m.group_str(subject, 1)))
      return "```json\n" + *compact + "\n```";
    return std::string(m.str(subject));
  };
  std::size_t elided = 0;
  std::size_t fenced = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(rng, 1 + rng.below(120));
    Result<std::string> uris = data_uri_re().replace_all(text, elide);
    ASSERT_TRUE(uris.ok());
    Result<std::string> both = base64_blob_re().replace_all(*uris, elide);
    ASSERT_TRUE(both.ok());
    const std::string ours = hygiene::elide_base64(text);
    EXPECT_EQ(ours, *both) << text;
    // Counts how many texts the scan changed, so the thresholds below prove the generator reaches
    // the interesting paths.
    elided += ours != text;

    Result<std::string> fences = json_fence_re().replace_all(text, fence);
    ASSERT_TRUE(fences.ok());
    const std::string our_fences = hygiene::minify_json_fences(text);
    EXPECT_EQ(our_fences, *fences) << text;
    fenced += our_fences != text;
  }
  EXPECT_GT(elided, 300u);
  EXPECT_GT(fenced, 50u);
}

// ---- Random texts through the stage ----

TEST(HygieneRobustness, RandomTextsStayValid) {
  // Three constructor settings are tried.
  Rng rng{0x0123456789ABCDEFull};
  const HygieneStage stages[] = {HygieneStage(), HygieneStage(3, true, true),
                                 HygieneStage(0, true, false)};
  for (int i = 0; i < 1500; ++i) {
    std::string text = random_text(rng, rng.below(80));
    // One time in three the text starts with a JSON document. Half of those stay pure JSON, which
    // feeds the JSON-preservation check.
    if (rng.below(3) == 0) text = document(rng, 0) + (rng.below(2) ? text : "");
    for (const HygieneStage& stage : stages) {
      const std::string once = stage.clean_text(text);
      // A second call on the same input must give the same output.
      EXPECT_EQ(stage.clean_text(text), once) << text;
      EXPECT_TRUE(text::is_valid_utf8(once)) << text;
      // A text that is JSON comes out as JSON.
      if (json::parse(text, json::RepeatedNames::Reject).ok())
        EXPECT_TRUE(json::parse(once, json::RepeatedNames::Reject).ok()) << text;
    }
    // Through the stage, the body stays a valid request.
    std::string body = "{\"messages\":[{\"role\":\"user\",\"content\":";
    // The text is appended as an escaped JSON string, so the body is valid whatever bytes the text
    // holds.
    json::write_string(text, body);
    body += "}]}";
    StageContext context;
    context.body = json::parse(body).value();
    Extras extras;
    HygieneStage stage(2, true, true);
    // After the stage edits the body, its compact form must parse back and re-serialize to
    // identical bytes.
    ASSERT_TRUE(stage.run(context, *adapter_for(Provider::OpenAi), extras).ok());
    const std::string after = json::to_compact(context.body);
    Result<json::Value> reread = json::parse(after);
    ASSERT_TRUE(reread.ok()) << after;
    EXPECT_EQ(json::to_compact(*reread), after);
  }
}

}  // namespace
}  // namespace quobrel
