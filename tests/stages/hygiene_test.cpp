#include "stages/hygiene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/dense_config.h"
#include "json/parse.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "provider/adapter_fixtures.h"
#include "stages/real_texts.h"
#include "stages/shared/text_kind.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

using hygiene::clean_unicode;
using hygiene::elide_base64;
using hygiene::minify_embedded_json;
using hygiene::minify_json_fences;
using hygiene::minify_json_snippet;
using hygiene::round_number_text;
using hygiene::shortest_number_text;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// A JSON string literal holding `text`.
std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// base64 characters, cycling through the whole alphabet.
std::string base64_run(std::size_t n) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(kAlphabet[i % kAlphabet.size()]);
  return out;
}

const HygieneStage kOff;
const HygieneStage kAll(3, true, true);

// ---- The stage's constants and construction ----

TEST(HygieneStage, ConstantsAndConstruction) {
  EXPECT_EQ(kOff.name(), "hygiene");
  EXPECT_EQ(kOff.bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(kOff.edit_scope(), EditScope::Content);
  EXPECT_FALSE(kOff.needs_quality_gate());

  DenseConfig config;
  EXPECT_TRUE(config.hygiene);
  config.numeric_sig_figs = 4;
  config.strip_base64 = true;
  std::unique_ptr<Stage> built = HygieneStage::build(config);
  ASSERT_NE(built, nullptr);
  const auto& stage = dynamic_cast<const HygieneStage&>(*built);
  EXPECT_EQ(stage.sig_figs, std::optional<std::uint32_t>(4));
  EXPECT_TRUE(stage.strip_base64);
  EXPECT_FALSE(stage.normalize_unicode);
  config.hygiene = false;
  EXPECT_EQ(HygieneStage::build(config), nullptr);
}

// ---- Whole texts with every option off ----

TEST(HygieneText, EdgeCasesWithOptionsOff) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // JSON path.
      {" [1 ,  2] \n", "[1,2]"},
      {"[1,2]", "[1,2]"},
      {"\"a bare string\"", "\"a bare string\""},
      {"42", "42"},
      {" 4.50 ", "4.50"},
      {"true", "true"},
      {"\"\\u00e9\"", "\"\xC3\xA9\""},
      {"{\n  \"a\": {\"b\": null}\n}", "{\"a\":{\"b\":null}}"},
      // Prose.
      {"", ""},
      {"plain prose, nothing to do", "plain prose, nothing to do"},
      {"set {\"a\": 1} now", "set {\"a\":1} now"},
      {"list [1, 2, 3] and [ ] here", "list [1,2,3] and [] here"},
      {"{} and {\"a\":1} stay", "{} and {\"a\":1} stay"},
      {"[b] [x, y] {a} {'a': 1} ends {", "[b] [x, y] {a} {'a': 1} ends {"},
      {"[false, null , true]", "[false,null,true]"},
      {"neg [-1, 2] nested [[1], [2]]", "neg [-1,2] nested [[1],[2]]"},
      // Brackets inside strings do not count.
      {"x {\"v\": \"}\", \"w\": \"[\\\"\"} y", "x {\"v\":\"}\",\"w\":\"[\\\"\"} y"},
      // Kinds are not matched: "[1}" closes at "}" and does not parse; "[" is tried again inside.
      {"a [1} {\"k\": [2, 3]} b", "a [1} {\"k\":[2,3]} b"},
      // A failed candidate resumes one character after its bracket.
      {"[1, x, {\"a\": 1}]", "[1, x, {\"a\":1}]"},
      // Fenced blocks.
      {"a ```JSON info\r\n{ \"a\" : 1 }\n``` b", "a ```json\n{\"a\":1}\n``` b"},
      {"```json\nnot json\n``` and {\"a\": 1}", "```json\nnot json\n``` and {\"a\":1}"},
      {"```jsonc\n{ \"a\": 1 }\n```", "```jsonc\n{ \"a\": 1 }\n```"},
      {"```json\n[1,2]\n```", "```json\n[1,2]\n```"},
      // Other fences are skipped whole by the embedded scan.
      {"```py\nx = [1, 2]\n``` [3, 4]", "```py\nx = [1, 2]\n``` [3,4]"},
      // An unclosed fence stops all embedded compaction for the rest of the text.
      {"{\"a\": 1} ``` {\"b\": 2}", "{\"a\":1} ``` {\"b\": 2}"},
      {"x ``", "x ``"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kOff.clean_text(c.in), c.out) << c.in;
}

TEST(HygieneText, OptionsOnPlainProse) {
  const std::string blob = base64_run(240);
  struct Case {
    HygieneStage stage;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // Numbers in prose never change.
      {HygieneStage(2, false, false), "pi is 3.14159 and [1.23456, 2]",
       "pi is 3.14159 and [1.23456,2]"},
      {HygieneStage(std::nullopt, true, false), "img data:image/png;base64," + blob + " end",
       "img [base64 elided: 262 chars] end"},
      {HygieneStage(std::nullopt, false, true),
       "a\xC2\xA0"
       "b\xE2\x80\x8B"
       "c\xEF\xAC\x81",
       "a bcfi"},
      // Base64, then Unicode, then fences, then embedded JSON.
      {kAll, "\xEF\xBB\xBF```json\n{ \"k\": \"" + blob + "\" }\n``` {\"n\": 1.5555}",
       "```json\n{\"k\":\"[base64 elided: 240 chars]\"}\n``` {\"n\":1.5555}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.stage.clean_text(c.in), c.out) << c.in;
}

// ---- JSON path with each option ----

TEST(HygieneText, JsonPathOptions) {
  const std::string uri = "data:image/png;base64,iVBORw0KGgo=";  // 34 bytes
  const std::string key64 = base64_run(200);
  // Raw no-break spaces and a ligature, in a key and in values.
  const std::string text =
      "{ \"name\": \"x\xC2\xA0y\", \"k\xC2\xA0\": \"\xEF\xAC\x81\", \"pic\": \"" + uri + "\", \"" +
      key64 + "\": \"" + key64 + "\",\n \"n\": [3.14159, 100, -7, 1e2, 0.000123456, 1e400] }";
  struct Case {
    HygieneStage stage;
    std::string out;
  };
  const std::string key = "\"" + key64 + "\":";
  const Case cases[] = {
      {kOff, "{\"name\":\"x\xC2\xA0y\",\"k\xC2\xA0\":\"\xEF\xAC\x81\",\"pic\":\"" + uri + "\"," +
                 key + "\"" + key64 + "\",\"n\":[3.14159,100,-7,1e2,0.000123456,1e400]}"},
      {HygieneStage(std::nullopt, true, false),
       "{\"name\":\"x\xC2\xA0y\",\"k\xC2\xA0\":\"\xEF\xAC\x81\",\"pic\":\"[base64 elided: 34 "
       "chars]\"," +
           key + "\"[base64 elided: 200 chars]\",\"n\":[3.14159,100,-7,1e2,0.000123456,1e400]}"},
      {HygieneStage(std::nullopt, false, true),
       "{\"name\":\"x y\",\"k\xC2\xA0\":\"fi\",\"pic\":\"" + uri + "\"," + key + "\"" + key64 +
           "\",\"n\":[3.14159,100,-7,1e2,0.000123456,1e400]}"},
      {HygieneStage(3, false, false),
       "{\"name\":\"x\xC2\xA0y\",\"k\xC2\xA0\":\"\xEF\xAC\x81\","
       "\"pic\":\"" +
           uri + "\"," + key + "\"" + key64 + "\",\"n\":[3.14,100,-7,100.0,0.000123,1e400]}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.stage.clean_text(text), c.out);
}

// ---- Base64 elision ----

TEST(HygieneBase64, RunsAndDataUris) {
  const std::string r199 = base64_run(199);
  const std::string r200 = base64_run(200);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {r199, r199},
      {r200, "[base64 elided: 200 chars]"},
      {r200 + "=", "[base64 elided: 201 chars]"},
      {r200 + "==", "[base64 elided: 202 chars]"},
      {r200 + "===", "[base64 elided: 202 chars]="},
      {"-" + r199 + "-" + r200 + "_y", "-" + r199 + "-[base64 elided: 200 chars]_y"},
      // Inside a longer word, and a long hexadecimal string.
      {"word" + r200, "[base64 elided: 204 chars]"},
      {repeat("0f", 100) + ".", "[base64 elided: 200 chars]."},
      // A data URI is elided whole, whatever its length; its payload may hold "=".
      {"src=data:image/png;base64,A\"", "src=[base64 elided: 23 chars]\""},
      {"data:text/plain;base64,QQ==QQ rest", "[base64 elided: 29 chars] rest"},
      {"data:image/png;base64," + r200, "[base64 elided: " + std::to_string(222) + " chars]"},
      // Not data URIs: no payload, no head, or a head without ";base64,".
      {"data:image/png;base64, x", "data:image/png;base64, x"},
      {"data:;base64,AAAA", "data:;base64,AAAA"},
      {"data:image/png,AAAA data:x;base64,B", "data:image/png,AAAA [base64 elided: 15 chars]"},
      {"\xC3\xA9" + r200 + "\xC3\xA9", "\xC3\xA9[base64 elided: 200 chars]\xC3\xA9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(elide_base64(c.in), c.out) << c.in;
}

// Payloads of many megabytes are elided whole, not stopped by a pattern-engine limit.
TEST(HygieneBase64, LargePayloads) {
  const std::string payload = base64_run(8 << 20);
  EXPECT_EQ(elide_base64("<img src=\"data:image/jpeg;base64," + payload + "\">"),
            "<img src=\"[base64 elided: " + std::to_string(23 + payload.size()) + " chars]\">");
  EXPECT_EQ(elide_base64("x " + payload + "== y"),
            "x [base64 elided: " + std::to_string(payload.size() + 2) + " chars] y");
}

// The base64 runs are found by probing ahead; the elisions must be those of the patterns, data
// URIs first, applied by the pattern engine. The texts mix runs just under, at and over the
// least length, runs touching "=" and each other, words, spaces and other bytes, and sometimes a
// data URI, after which the stage elides the runs of its copy in place.
TEST(HygieneBase64, AsThePatternsElide) {
  const auto by_patterns = [](const std::string& text) {
    std::string out;
    const auto replace = [&out](const text::Regex& re, const std::string& in) {
      out.clear();
      std::size_t copied = 0;
      EXPECT_TRUE(re.for_each_match(in, [&](const text::Match& m) {
                      out.append(in, copied, m.begin() - copied);
                      out += "[base64 elided: " + std::to_string(m.end() - m.begin()) + " chars]";
                      copied = m.end();
                    }).ok());
      out.append(in, copied);
      return out;
    };
    const std::string without_uris = replace(data_uri_re(), text);
    return replace(base64_blob_re(), without_uris);
  };
  const std::vector<std::string> pieces = {
      " ", "=", "==", "===", "-", ".", "\n", "\xC3\xA9", "word", "ab+/", "data:x;base64,QUJD",
      "\""};
  const HygieneStage base64_only(std::nullopt, true, false);
  std::mt19937_64 rng(200);
  std::size_t elided = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t count = rng() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      if (rng() % 2 == 0) {
        const std::size_t lengths[] = {1, 7, 150, 198, 199, 200, 201, 260, 399, 400, 1000};
        text += base64_run(lengths[rng() % std::size(lengths)]);
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    const std::string expected = by_patterns(text);
    ASSERT_EQ(elide_base64(text), expected) << text;
    ASSERT_EQ(base64_only.cleaned_text(text).value_or(text), expected) << text;
    elided += expected != text ? 1 : 0;
  }
  EXPECT_GT(elided, 1000u);
}

// ---- Unicode clean-up ----

TEST(HygieneUnicode, DropsReplacesAndNormalizes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"a\xC2\xA0"
       "b",
       "a b"},  // no-break space
      {"a\xE2\x80\x8B"
       "b\xC2\xAD"
       "c",
       "abc"},  // zero-width space, soft hyphen
      {"\xEF\xBB\xBF"
       "a\xE2\x81\xA0"
       "b",
       "ab"},  // BOM, word joiner
      {"1\xE2\x80\x87"
       "2\xE2\x80\x89"
       "3\xE2\x80\x8A"
       "4\xE2\x80\xAF"
       "5",
       "1 2 3 4 5"},
      {"\xEF\xAC\x81"
       "ne",
       "fine"},                   // ligature fi
      {"e\xCC\x81", "\xC3\xA9"},  // composed
      {"\xE2\x91\xA0", "1"},      // circled one
      {"\xE3\x80\x80"
       "x",
       " x"},                                                    // ideographic space via NFKC
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // unchanged CJK
      // Dropped and replaced characters after others that stay, and last.
      {"caf\u00E9\u00A0au lait\u00AD", "caf\u00E9 au lait"},
      {"\uFB01\u200B", "fi"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clean_unicode(c.in), c.out) << c.in;
}

// The special spaces are found wherever they stand, read character by character as the oracle
// does: beside the other characters that share their lead bytes, after malformed and cut
// sequences, and at every offset of the blocks the search reads.
TEST(HygieneUnicode, SpecialSpacesFoundAsCharacterByCharacter) {
  const std::vector<std::string> pieces = {"a",
                                           "word ",
                                           "\xC2\xA0",
                                           "\xC2\xAD",
                                           "\xE2\x80\x8B",
                                           "\xE2\x81\xA0",
                                           "\xEF\xBB\xBF",
                                           "\xE2\x80\x87",
                                           "\xE2\x80\xAF",
                                           "\xC2\xA9",
                                           "\xE2\x80\x94",
                                           "\xEF\xAC\x81",
                                           "\xC3\xA9",
                                           "\xE2\x80",
                                           "\xC2",
                                           "\xEF\xBB",
                                           "\xF0\xE2\x80\x8B",
                                           "\xFF",
                                           "\x80",
                                           "\n",
                                           std::string(15, 'x'),
                                           std::string(17, 'y')};
  const auto oracle = [](std::string_view text) {
    std::string mapped;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      const char32_t cp = text::decode_utf8(text, pos);
      if (cp == 0xFEFF || cp == 0x2060 || cp == 0x200B || cp == 0xAD) continue;
      if (cp == 0xA0 || cp == 0x2007 || cp == 0x2009 || cp == 0x200A || cp == 0x202F) {
        mapped += ' ';
        continue;
      }
      mapped.append(text.substr(start, pos - start));
    }
    if (text::is_nfkc_keeping_meaningful_forms(mapped)) return mapped;
    return text::nfkc_keeping_meaningful_forms(mapped);
  };
  std::mt19937_64 rng(2007);
  int changed = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const std::size_t count = rng() % 30;
    for (std::size_t i = 0; i < count; ++i)
      text += rng() % 5 == 0 ? pieces[rng() % 10 + 2] : pieces[rng() % pieces.size()];
    const std::string expected = oracle(text);
    changed += expected != text;
    ASSERT_EQ(clean_unicode(text), expected) << round;
  }
  EXPECT_GT(changed, 2500);
}

// Superscripts, subscripts, fractions and the ellipsis keep their form: mapped, they would say
// something else, and the omission markers of other stages would no longer be markers.
TEST(HygieneUnicode, KeepsWhatNormalisationWouldChangeTheMeaningOf) {
  const HygieneStage normalizing(std::nullopt, false, true);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"x\u00B2 + y\u00B2 = r\u00B2", "x\u00B2 + y\u00B2 = r\u00B2"},
      {"42 m\u00B2", "42 m\u00B2"},
      {"H\u2082O", "H\u2082O"},
      {"\u00BD", "\u00BD"},
      {"[\u2026 3 lines omitted \u2026]", "[\u2026 3 lines omitted \u2026]"},
      {"Wait\u2026 what?", "Wait\u2026 what?"},
      // Every other mapping stays.
      {"\uFF21\uFF22\uFF23", "ABC"},
      {"\uFB01le", "file"},
      {"\u00BD cup of \uFB01g jam", "\u00BD cup of fig jam"},
      // Composition still works next to a kept character.
      {"cafe\u0301\u00B2", "caf\u00E9\u00B2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_unicode(c.in), c.out) << c.in;
    EXPECT_EQ(normalizing.clean_text(c.in), c.out) << c.in;
  }
  // In a JSON document's strings too.
  EXPECT_EQ(normalizing.clean_text("{\"area\": \"42 m\u00B2\", \"f\": \"\uFB01\"}"),
            "{\"area\":\"42 m\u00B2\",\"f\":\"fi\"}");
}

// ---- Snippets, fences, embedded JSON ----

TEST(HygieneSnippet, TrimsParsesAndMustShrink) {
  EXPECT_EQ(minify_json_snippet(" [1, 2] "), std::optional<std::string>("[1,2]"));
  // Trimmed by White_Space, U+3000 included.
  EXPECT_EQ(minify_json_snippet("\xE3\x80\x80{\"a\":1}\n"),
            std::optional<std::string>("{\"a\":1}"));
  EXPECT_EQ(minify_json_snippet("[1,2]"), std::nullopt);
  EXPECT_EQ(minify_json_snippet("{}"), std::nullopt);
  EXPECT_EQ(minify_json_snippet("[1,"), std::nullopt);
  EXPECT_EQ(minify_json_snippet(""), std::nullopt);
  EXPECT_EQ(minify_json_snippet("   "), std::nullopt);
  // The writer's escape form counts: "\/" is written "/".
  EXPECT_EQ(minify_json_snippet("\"\\/\""), std::optional<std::string>("\"/\""));
  EXPECT_EQ(minify_json_snippet("\"\\u00e9\""), std::optional<std::string>("\"\xC3\xA9\""));
  // A raw control character is no JSON.
  EXPECT_EQ(minify_json_snippet("[\"\x01\"]"), std::nullopt);
}

TEST(HygieneFences, ReplacesOnlyJsonBodies) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"```json\n{ \"a\": 1 }\n```", "```json\n{\"a\":1}\n```"},
      {"```Json  tag text\r\n[1, 2]```tail", "```json\n[1,2]\n```tail"},
      // Case-insensitive "json"; long s folds to s.
      {"```j\xC5\xBFon\n[1, 2]\n```", "```json\n[1,2]\n```"},
      {"```json5\n[1, 2]\n```", "```json5\n[1, 2]\n```"},
      {"```json_x\n[1, 2]\n```", "```json_x\n[1, 2]\n```"},
      // Non-ASCII after "json": a letter or a combining mark is a word character, a no-break
      // space is not.
      {"```json\xC3\xA9\n[1, 2]\n```", "```json\xC3\xA9\n[1, 2]\n```"},
      {"```json\xCC\x81\n[1, 2]\n```", "```json\xCC\x81\n[1, 2]\n```"},
      {"```json\xC2\xA0x\n[1, 2]\n```", "```json\n[1,2]\n```"},
      {"```json", "```json"},
      {"``json\n[1, 2]\n```", "``json\n[1, 2]\n```"},
      {"```json-x\n[1, 2]\n```", "```json\n[1,2]\n```"},
      // The info line must end in a line feed; a lone carriage return does not.
      {"```json\r[1, 2]\n```", "```json\r[1, 2]\n```"},
      {"```json\r [1, 2]```", "```json\r [1, 2]```"},
      {"```json\r\r\n[1, 2]```", "```json\r\r\n[1, 2]```"},
      // The body is the shortest text up to the next three backticks.
      {"```json\n[1, 2]\n```\n```json\n{ }\n```", "```json\n[1,2]\n```\n```json\n{}\n```"},
      {"```json\n[1, ```json\n[2]\n```", "```json\n[1, ```json\n[2]\n```"},
      // No closing fence: nothing matches.
      {"```json\n[1, 2]\n", "```json\n[1, 2]\n"},
      // The info line may hold three backticks.
      {"```json```json\n[1, 2]```", "```json\n[1,2]\n```"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(minify_json_fences(c.in), c.out) << c.in;
}

// A candidate of exactly the window is found, one byte more is not.
TEST(HygieneEmbedded, WindowBoundary) {
  for (std::size_t size :
       {EMBEDDED_JSON_WINDOW - 1, EMBEDDED_JSON_WINDOW, EMBEDDED_JSON_WINDOW + 1}) {
    // {"a": "xxx"} with one removable space: its size is 9 + the filler.
    const std::string candidate = "{\"a\": \"" + std::string(size - 9, 'x') + "\"}";
    ASSERT_EQ(candidate.size(), size);
    const std::string text = "see " + candidate + " end";
    const std::string out = minify_embedded_json(text);
    if (size <= EMBEDDED_JSON_WINDOW)
      EXPECT_EQ(out, "see {\"a\":\"" + std::string(size - 9, 'x') + "\"} end") << size;
    else
      EXPECT_EQ(out, text) << size;
  }
}

// The text is read character by character: a bracket among ASCII or after characters beyond
// ASCII is found wherever it lies, and a bracket inside the sequence a malformed lead byte claims
// is stepped over with it (E2 claims three bytes, F0 four).
TEST(HygieneEmbedded, BracketsFoundAsTheCharactersFall) {
  const std::string json = "{ \"a\" : 1 }";
  const std::string compact = "{\"a\":1}";
  const std::string tail = " and some words after it";
  struct Filler {
    std::string unit;
    std::size_t swallowed_unless;  // the bracket is stepped over unless count % this == 0
  };
  const Filler fillers[] = {{"x", 1},    {"\xC3\xA9", 1}, {"} ", 1}, {"a\xE2\x80\x94", 1},
                            {"\xE2", 3}, {"\xF0\x9F", 2}};
  int swallowed = 0;
  for (const Filler& filler : fillers) {
    for (std::size_t count = 1; count <= 40; ++count) {
      std::string head;
      for (std::size_t k = 0; k < count; ++k)
        head += filler.unit;
      const std::string text = head + json + tail;
      const bool stepped_over = count % filler.swallowed_unless != 0;
      swallowed += stepped_over;
      ASSERT_EQ(minify_embedded_json(text), stepped_over ? text : head + compact + tail)
          << count << " of " << filler.unit;
    }
  }
  EXPECT_GT(swallowed, 40);
}

// Failed candidates and failed searches spend the budget; then the rest is copied.
TEST(HygieneEmbedded, BudgetExhaustion) {
  const std::string tail = " {\"a\": 1}";
  // Small: the one failed search costs less than the least budget.
  EXPECT_EQ(minify_embedded_json(repeat("[1, ", 10) + tail), repeat("[1, ", 10) + " {\"a\":1}");
  // 1 MiB of unclosed arrays: four searches of a window each spend the budget.
  const std::string many = repeat("[1, ", 1 << 18);
  EXPECT_EQ(minify_embedded_json(many + tail), many + tail);
  // Nested failed candidates each cost their whole length, again for every level.
  for (std::size_t k : {100u, 1000u}) {
    const std::string nested = std::string(k, '[') + "x" + std::string(k, ']');
    const std::string out = minify_embedded_json(nested + tail);
    // 100 levels cost about 10,000 bytes; 1,000 levels about 1,000,000, past the 262,144.
    EXPECT_EQ(out, nested + (k == 100 ? " {\"a\":1}" : tail)) << k;
  }
  // Candidates that parse but are already compact (no shorter) spend the budget the same way,
  // arrays and objects alike: 100 levels around a compact container of `width` members, each
  // level charged its whole length. 10 members cost at most 30,000 bytes, 2,000 members at least
  // 400,000, past the 262,144.
  for (std::size_t width : {10u, 2000u}) {
    for (bool objects : {false, true}) {
      std::string inner = objects ? "{" : "[";
      for (std::size_t i = 0; i < width; ++i)
        inner += (i ? "," : "") + (objects ? "\"k" + std::to_string(i) + "\":0" : "0");
      inner += objects ? "}" : "]";
      const std::string compact = objects ? repeat("{\"a\":", 100) + inner + std::string(100, '}')
                                          : std::string(100, '[') + inner + std::string(100, ']');
      ASSERT_EQ(minify_json_snippet(compact), std::nullopt);
      const std::string out = minify_embedded_json(compact + tail);
      EXPECT_EQ(out, compact + (width == 10 ? " {\"a\":1}" : tail)) << width << " " << objects;
    }
  }
}

// 128 levels parse; with 129 the outer candidate fails and the inner 128 are compacted alone.
TEST(HygieneEmbedded, NestingLimit) {
  for (std::size_t levels : {128u, 129u}) {
    std::string spaced;
    for (std::size_t i = 0; i < levels; ++i)
      spaced += "[ ";
    for (std::size_t i = 0; i < levels; ++i)
      spaced += "] ";
    spaced.pop_back();
    const std::string inner = std::string(128, '[') + std::string(128, ']');
    const std::string expected = levels == 128 ? inner : "[ " + inner + " ]";
    EXPECT_EQ(minify_embedded_json("x " + spaced + " y"), "x " + expected + " y") << levels;
    // As a whole text the JSON path refuses it too, and the prose path gives the same, unless
    // the text-kind test reads the bracket run as code, whose JSON stays as written.
    const bool code = levels > 128 && text_kind(spaced) == TextKind::Code;
    EXPECT_EQ(kOff.clean_text(spaced), code ? spaced : expected) << levels;
  }
}

// ---- Code and diffs keep their JSON ----

// JSON inside code or a patch is part of the program or the change; a whole JSON document and
// JSON in prose are still compacted.
// Once one step has changed a text, the later base64, Unicode and embedded-JSON steps edit that
// copy in place; the result is the steps' composition on fresh copies.
TEST(HygieneText, StepsAfterAChangeGiveWhatFreshCopiesGive) {
  const std::string blob = base64_run(240);
  const std::string uri = "data:image/png;base64,iVBORw0KGgo=";
  const std::string kWords =
      "After the restart of the second node this morning, the service answered the health probe "
      "and the queue drained within a minute, as the operators had hoped it would. ";
  const std::string texts[] = {
      "see " + uri + " then " + blob + " done",
      "see " + uri + " then caf\u00E9\u00A0au\u200Blait \uFB01le and \uFF21",
      blob + "\u00A0" + blob + "= tail",
      "\u00AD" + blob + "\u2009x\u00B2 and \u2026 " + uri,
      "\uFB03 " + blob + " \u202F\u2060" + uri + "\uFEFF",
      "only " + blob + " and \u3392 then " + uri + " and " + blob,
      kWords + blob + " then {\"a\": 1, \"b\": [1, 2]} and [ 3, 4 ] and {\"c\": 5} end.",
      kWords + uri + " {\"k\" : \"v\"} and later\u00A0on {\"z\": [ ]} as the log said.",
      kWords + kWords + "```\n{ \"x\" : 1 }\n```\n" + kWords + blob + " {\"y\" : 2} " + kWords,
      kWords + "\uFB01rst {\"k\": \"\u00A0\"} " + blob,
  };
  const HygieneStage prose_steps(std::nullopt, true, true);
  for (const std::string& text : texts) {
    // Neither code nor a diff, whose JSON is left alone.
    ASSERT_NE(text_kind(text), TextKind::Code) << text;
    ASSERT_NE(text_kind(text), TextKind::Diff) << text;
    const std::string expected =
        minify_embedded_json(minify_json_fences(clean_unicode(elide_base64(text))));
    ASSERT_NE(expected, text);
    EXPECT_EQ(prose_steps.clean_text(text), expected) << text;
  }
  // Unicode clean-up after a base64 elision: "\uFB01" became "fi", and the no-break space a space.
  EXPECT_EQ(prose_steps.clean_text(blob + "\u00A0\uFB01n"), "[base64 elided: 240 chars] fin");
  // A text no step changes is not handed back (so not copied), whether ASCII or not.
  EXPECT_FALSE(prose_steps.cleaned_text("plain words"));
  EXPECT_FALSE(prose_steps.cleaned_text("caf\u00E9 na\u00EFve \u00B2 \u2026"));
  EXPECT_FALSE(prose_steps.cleaned_text("mentions data: but holds no URI"));
  EXPECT_EQ(prose_steps.cleaned_text("x\u00A0y"), std::optional<std::string>("x y"));
}

TEST(HygieneText, CodeAndDiffsKeepTheirJson) {
  namespace rt = testing::real_texts;
  struct Case {
    const char* what;
    std::string_view text;
    TextKind kind;
  };
  const Case kept[] = {
      {"Python test", rt::kPythonTest, TextKind::Code},
      {"C initialiser", rt::kCBpfHeader, TextKind::Code},
      {"JavaScript", rt::kJsBinding, TextKind::Code},
      {"diff", rt::kDiffBraces, TextKind::Diff},
  };
  for (const Case& c : kept) {
    ASSERT_EQ(text_kind(c.text), c.kind) << c.what;
    // Each holds JSON the prose steps would compact.
    ASSERT_NE(minify_embedded_json(c.text), c.text) << c.what;
    EXPECT_EQ(kOff.clean_text(c.text), c.text) << c.what;
    EXPECT_EQ(kAll.clean_text(c.text), c.text) << c.what;
  }
  EXPECT_NE(rt::kPythonTest.find("'{\"status\": \"ok\", \"items\": [1, 2]}'"), std::string::npos);
  // Base64 and Unicode clean-up still reach code.
  const std::string with_blob =
      std::string(rt::kPythonTest) + "ICON = \"" + base64_run(240) + "\"\n";
  ASSERT_EQ(text_kind(with_blob), TextKind::Code);
  EXPECT_EQ(HygieneStage(std::nullopt, true, false).clean_text(with_blob),
            std::string(rt::kPythonTest) + "ICON = \"[base64 elided: 240 chars]\"\n");
  // A JSON document, and JSON in prose.
  const std::string document = "{\n  \"status\": \"ok\",\n  \"items\": [\n    1,\n    2\n  ]\n}\n";
  ASSERT_EQ(text_kind(document), TextKind::Json);
  EXPECT_EQ(kOff.clean_text(document), "{\"status\":\"ok\",\"items\":[1,2]}");
  const std::string prose =
      "After the restart of the second node this morning, the service answered the health probe "
      "with\n{\"status\": \"ok\", \"items\": [1, 2]}\nand the queue drained within a minute.";
  ASSERT_EQ(text_kind(prose), TextKind::Prose);
  EXPECT_EQ(
      kOff.clean_text(prose),
      "After the restart of the second node this morning, the service answered the health probe "
      "with\n{\"status\":\"ok\",\"items\":[1,2]}\nand the queue drained within a minute.");
}

// ---- Repeated member names are never dropped ----

TEST(HygieneRepeatedNames, LeftAsWrittenInEveryForm) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // Whole text: prose path; the outer object is no candidate, the inner one is.
      {"{\"a\": 1, \"a\": 2}", "{\"a\": 1, \"a\": 2}"},
      {"{\"a\": 1, \"a\": {\"b\": [1, 2]}}", "{\"a\": 1, \"a\": {\"b\":[1,2]}}"},
      {"[{\"k\": 1, \"k\": 1}, 2]", "[{\"k\": 1, \"k\": 1}, 2]"},
      // Fenced.
      {"```json\n{\"a\": 1, \"a\": 2}\n```", "```json\n{\"a\": 1, \"a\": 2}\n```"},
      // Embedded, and the candidates inside still tried.
      {"x {\"a\": 1, \"a\": 2} y", "x {\"a\": 1, \"a\": 2} y"},
      {"x {\"a\": [1, 2], \"a\": 2} y", "x {\"a\": [1,2], \"a\": 2} y"},
      // Different objects may use the same name.
      {"x [{\"a\": 1}, {\"a\": 2}] y", "x [{\"a\":1},{\"a\":2}] y"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kOff.clean_text(c.in), c.out) << c.in;
  // With options on, the string values still get their clean-up on the prose path.
  EXPECT_EQ(HygieneStage(3, false, true).clean_text("{\"a\": 1.23456, \"a\": \"\xEF\xAC\x81\"}"),
            "{\"a\": 1.23456, \"a\": \"fi\"}");
}

// ---- Rounding ----

TEST(HygieneRounding, PartExamplesAndLimits) {
  struct Case {
    const char* in;
    std::uint32_t n;
    std::optional<std::string> out;  // absent: keeps its text
  };
  const std::uint32_t big = 0xFFFFFFFFu;
  const Case cases[] = {
      {"3.14159", 3, "3.14"},
      {"1234.5678", 3, "1230.0"},
      {"99.96", 3, "100.0"},
      {"0.000123456", 3, "0.000123"},
      {"2.5", 1, "3.0"},
      {"-2.5", 1, "-3.0"},
      {"1e2", 3, "100.0"},
      {"1e2", 0, "100.0"},
      {"0.000", 3, "0.0"},
      {"-0.0", 3, "-0.0"},
      {"1.50", 0, "1.5"},
      {"1E-7", 2, "1e-7"},
      {"123456789.125e10", 4, "1.235e+18"},
      {"0.00001234", 2, "0.000012"},
      // Integers keep their text, whatever their size.
      {"100", 3, std::nullopt},
      {"-7", 1, std::nullopt},
      {"-0", 1, std::nullopt},
      {"18446744073709551615", 1, std::nullopt},
      {"123456789012345678901234567890", 2, std::nullopt},
      // No finite double.
      {"1e400", 3, std::nullopt},
      {"-1.5e400", 3, std::nullopt},
      {"1e-400", 3, std::nullopt},
      // Very large n: the scale overflows and the number keeps its text; zero is still renewed.
      {"3.14159", 400, std::nullopt},
      {"3.14159", 0x80000000u, std::nullopt},
      {"3.14159", big, std::nullopt},
      {"0.000", big, "0.0"},
      {"2.5", 17, "2.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(round_number_text(c.in, c.n), c.out) << c.in << " n=" << c.n;
}

TEST(HygieneRounding, ShortestLayout) {
  struct Case {
    double x;
    const char* out;
  };
  const Case cases[] = {
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {9.999e15, "9999000000000000.0"},
      {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {9.9e-6, "9.9e-6"},
      {-1e-7, "-1e-7"},
      {123.0, "123.0"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shortest_number_text(c.x), c.out) << c.out;
}

// ---- The stage over every provider shape ----

// A request body of one API shape with a system text and a user text (both JSON strings).
struct Shape {
  Provider provider;
  const char* name;
  std::string (*body)(const std::string& system, const std::string& user);
};

std::string chat_body(const std::string& system, const std::string& user) {
  return "{\"model\":\"m\",\"messages\":[{\"role\":\"system\",\"content\":" + system +
         "},{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":" + user + "}]}]}";
}
std::string responses_body(const std::string& system, const std::string& user) {
  return "{\"model\":\"m\",\"instructions\":" + system +
         ",\"input\":[{\"role\":\"user\",\"content\":" + user + "}]}";
}
std::string anthropic_body(const std::string& system, const std::string& user) {
  return "{\"model\":\"m\",\"system\":[{\"type\":\"text\",\"text\":" + system +
         "}],\"messages\":[{\"role\":\"user\",\"content\":" + user + "}]}";
}
std::string google_body(const std::string& system, const std::string& user) {
  return "{\"systemInstruction\":{\"parts\":[{\"text\":" + system +
         "}]},\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":" + user + "}]}]}";
}

const Shape kShapes[] = {
    {Provider::OpenAi, "chat", &chat_body},
    {Provider::OpenAi, "responses", &responses_body},
    {Provider::Anthropic, "anthropic", &anthropic_body},
    {Provider::Google, "google", &google_body},
};

TEST(HygieneStageRun, JsonPathOnEveryShapeLeavesSystemTexts) {
  const std::string system = json_string(
      "{ \"rules\": [1.23456, \"a\xC2\xA0"
      "b\"] }");
  const std::string user = json_string(
      "{ \"x\": 1.23456, \"s\": \"a\xC2\xA0"
      "b\", \"img\": \"data:image/png;base64,AAAA\" }");
  struct Option {
    HygieneStage stage;
    std::string user_after;
  };
  const Option options[] = {
      {kOff,
       "{\"x\":1.23456,\"s\":\"a\xC2\xA0"
       "b\",\"img\":\"data:image/png;base64,AAAA\"}"},
      {HygieneStage(std::nullopt, true, false),
       "{\"x\":1.23456,\"s\":\"a\xC2\xA0"
       "b\",\"img\":\"[base64 elided: 26 chars]\"}"},
      {HygieneStage(std::nullopt, false, true),
       "{\"x\":1.23456,\"s\":\"a b\",\"img\":\"data:image/png;base64,AAAA\"}"},
      {HygieneStage(2, false, false),
       "{\"x\":1.2,\"s\":\"a\xC2\xA0"
       "b\",\"img\":\"data:image/png;base64,AAAA\"}"},
      {kAll, "{\"x\":1.23,\"s\":\"a b\",\"img\":\"[base64 elided: 26 chars]\"}"},
  };
  for (const Shape& shape : kShapes) {
    for (const Option& option : options) {
      StageContext context = testing::context_of(shape.body(system, user), shape.provider);
      Extras extras;
      HygieneStage stage = option.stage;
      ASSERT_TRUE(stage.run(context, *adapter_for(shape.provider), extras).ok());
      EXPECT_TRUE(extras.empty());
      EXPECT_EQ(testing::compact(context),
                testing::normalized(shape.body(system, json_string(option.user_after))))
          << shape.name << " " << option.user_after;
    }
  }
}

TEST(HygieneStageRun, ProsePathAndUnchangedTexts) {
  const std::string user = json_string("Look: ```json\n{ \"a\": [1, 2] }\n``` and {\"b\": 2} ok");
  const std::string after = json_string("Look: ```json\n{\"a\":[1,2]}\n``` and {\"b\":2} ok");
  const std::string system = json_string("sys {\"b\": 2}");
  for (const Shape& shape : kShapes) {
    StageContext context = testing::context_of(shape.body(system, user), shape.provider);
    Extras extras;
    ASSERT_TRUE(HygieneStage().run(context, *adapter_for(shape.provider), extras).ok());
    EXPECT_EQ(testing::compact(context), testing::normalized(shape.body(system, after)))
        << shape.name;
    // A second run finds nothing left to do.
    const std::string once = testing::compact(context);
    ASSERT_TRUE(HygieneStage().run(context, *adapter_for(shape.provider), extras).ok());
    EXPECT_EQ(testing::compact(context), once) << shape.name;
  }
}

// Texts in the frozen prompt-cache prefix and tool-call arguments as the adapter lists them.
TEST(HygieneStageRun, FrozenPrefixAndOtherMessages) {
  const std::string body =
      R"({"model":"m","messages":[
        {"role":"user","content":[{"type":"text","text":"[1, 2]","cache_control":{"type":"ephemeral"}}]},
        {"role":"assistant","content":"[3, 4]"},
        {"role":"user","content":"{\"q\": [5, 6]}"}]})";
  StageContext context = testing::context_of(body, Provider::Anthropic);
  Extras extras;
  ASSERT_TRUE(HygieneStage().run(context, *adapter_for(Provider::Anthropic), extras).ok());
  EXPECT_EQ(testing::compact(context), testing::normalized(R"({"model":"m","messages":[
        {"role":"user","content":[{"type":"text","text":"[1, 2]","cache_control":{"type":"ephemeral"}}]},
        {"role":"assistant","content":"[3,4]"},
        {"role":"user","content":"{\"q\":[5,6]}"}]})"));
}

}  // namespace
}  // namespace quobrel
