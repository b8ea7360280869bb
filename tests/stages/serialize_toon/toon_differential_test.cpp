// The stage's TOON texts against the npm @toon-format/toon package: on generated tables with
// canonical numbers the texts equal the reference encoder's byte for byte, and the reference
// decoder reads every text back to the table (numbers compared by value).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/write.h"
#include "stages/serialize_toon/stage.h"
#include "stages/serialize_toon/tables.h"

namespace quobrel {
namespace {

// A deterministic 64-bit generator. Each call advances the state by a fixed step and scrambles it
// with xor-shifts and multiplications, so a given seed always yields the same case list.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Reduces by modulo, so n must not be zero; the result lies in [0, n). For example, below(3)
  // gives 0, 1 or 2.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // v must not be empty. Each element is chosen through its index.
    return v[below(v.size())];
  }

 private:
  std::uint64_t s_;
};

// Keys and strings that exercise every quoting rule. No key is a canonical array index ("0",
// "12"): a JavaScript object lists those first, so the reference would reorder the columns.
const std::vector<std::string> kKeys = {"id",
                                        "name",
                                        "user_id",
                                        "a.b",
                                        "_x",
                                        "Z9",
                                        "",
                                        " padded",
                                        "first name",
                                        "1.5",
                                        "01",
                                        "1e3",
                                        "-x",
                                        "#tag",
                                        "a:b",
                                        "a,b",
                                        "q\"uote",
                                        "back\\slash",
                                        "[x]",
                                        "{y}",
                                        "true",
                                        "null",
                                        std::string("ctl\x01", 4),
                                        "tab\tkey",
                                        "caf\xc3\xa9",
                                        "\xe6\x97\xa5\xe6\x9c\xac",
                                        "new\nline",
                                        "-",
                                        "9lives"};

// Row values that cover empty and blank-edged strings, keyword-like and number-like strings,
// delimiters, quotes, backslashes, control bytes, bytes beyond ASCII, and an embedded NUL built
// with an explicit length.
const std::vector<std::string> kStrings = {"",
                                           "plain",
                                           "two words",
                                           " lead",
                                           "trail ",
                                           "\tTab",
                                           "true",
                                           "false",
                                           "null",
                                           "True",
                                           "42",
                                           "-7",
                                           "+7",
                                           "3.14",
                                           "1e5",
                                           "1E-5",
                                           "007",
                                           "1.",
                                           ".5",
                                           "-dash",
                                           "#hash",
                                           "in-dash",
                                           "in#hash",
                                           "a:b",
                                           "a,b",
                                           "say \"hi\"",
                                           "back\\slash",
                                           "[x]",
                                           "{y}",
                                           "line\nbreak",
                                           "cr\rx",
                                           "bell\x07",
                                           std::string("nul\0x", 5),
                                           "caf\xc3\xa9",
                                           "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                                           "emoji \xf0\x9f\x98\x80",
                                           "\xe2\x80\xa8",
                                           "a|b",
                                           "x\x7f",
                                           "Infinity",
                                           "NaN",
                                           "-",
                                           "#",
                                           ":",
                                           " ",
                                           "\xc2\xa0nbsp",
                                           "\xef\xbb\xbf"
                                           "bom",
                                           "x\x1fy",
                                           "ends\\"};

std::string random_string(Rng& rng) {
  // Two times in three a listed string is returned as it is; otherwise a string is built from
  // small pieces.
  if (rng.below(3) != 0) return rng.pick(kStrings);
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  "7",
                                                  " ",
                                                  ",",
                                                  ":",
                                                  "\"",
                                                  "\\",
                                                  "-",
                                                  "#",
                                                  "[",
                                                  "}",
                                                  "\n",
                                                  "\t",
                                                  "\x02",
                                                  ".",
                                                  "e",
                                                  "\xc3\xa9",
                                                  "\xe2\x80\x94",
                                                  "\xf0\x9f\x8d\x95",
                                                  "_",
                                                  "|"};
  std::string s;
  // Appends 0 to 7 pieces, so the result may be empty or repeat a piece. For example, n = 3 could
  // give a, then a backslash, then a colon.
  for (std::size_t n = rng.below(8); n > 0; --n)
    s += rng.pick(pieces);
  return s;
}

// A number that JavaScript prints back exactly as written.
std::string canonical_number(Rng& rng) {
  // Four equally likely branches: small signed integers, large nonnegative integers, integers plus
  // a binary fraction, and zero.
  switch (rng.below(4)) {
    case 0:
      // below(2001) gives 0..2000; subtracting 1000 gives -1000..1000.
      return std::to_string(static_cast<std::int64_t>(rng.below(2001)) - 1000);
    case 1:
      // A nonnegative integer below the bound, written in plain decimal with no exponent.
      return std::to_string(rng.below(9007199254740991ULL));
    case 2: {
      // Each fraction is a sum of powers of one half (.5, .25, .75, .125, .0625), so the whole
      // number plus the fraction is exact in binary.
      static const std::vector<std::string> fractions = {"5", "25", "75", "125", "0625"};
      const std::int64_t whole = static_cast<std::int64_t>(rng.below(200)) - 100;
      // && binds tighter than ?:, so the coin is drawn only when whole is 0. Example: whole = -3
      // with "25" gives "-3.25". When whole is 0, half the time a sign is prefixed and "-0.125"
      // results, because to_string(0) alone would lose the sign.
      return (whole == 0 && rng.below(2) ? "-" : "") + std::to_string(whole) + "." +
             rng.pick(fractions);
    }
    default:
      return "0";
  }
}

// Spellings that a JavaScript number would not print back as written. They therefore feed only the
// decode-only cases.
std::string noncanonical_number(Rng& rng) {
  static const std::vector<std::string> forms = {
      "1.50",     "1E+2",   "1e2", "-0",  "0.0",    "-0.0", "12345678901234567891",
      "2.500e-3", "100E-2", "0e0", "1.0", "-12.340"};
  return rng.pick(forms);
}

// Six equally likely branches: null, a boolean, a number (two branches, so one time in three) and
// a string (two branches, so one time in three). Every result is JSON text, ready to splice after
// a key.
std::string scalar(Rng& rng, bool canonical) {
  switch (rng.below(6)) {
    case 0:
      return "null";
    case 1:
      return rng.below(2) ? "true" : "false";
    case 2:
    case 3:
      return canonical ? canonical_number(rng) : noncanonical_number(rng);
    default: {
      std::string out;
      // The string goes through write_string, so its quotes, backslashes and controls arrive
      // escaped in the table JSON.
      json::write_string(random_string(rng), out);
      return out;
    }
  }
}

// Draws from pool until n distinct keys are found, keeping the order in which they were drawn. n
// must not exceed the number of distinct entries in pool, or the loop never ends.
std::vector<std::string> distinct_keys(Rng& rng, std::size_t n,
                                       const std::vector<std::string>& pool) {
  std::vector<std::string> keys;
  while (keys.size() < n) {
    const std::string& k = rng.pick(pool);
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  return keys;
}

// Rows over `keys`; later rows sometimes list their members in another order.
std::string table_json(Rng& rng, const std::vector<std::string>& keys, std::size_t rows,
                       bool canonical) {
  std::string out = "[";
  for (std::size_t r = 0; r < rows; ++r) {
    // order starts as the identity, so the first row fixes the column order the stage is expected
    // to follow.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    // From the second row on, one time in three, the order is shuffled by swapping each position
    // i-1 with a random position below i, so any permutation can occur.
    if (r > 0 && rng.below(3) == 0)
      for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[rng.below(i)]);
    out += r ? ",{" : "{";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i) out += ',';
      // Keys are escaped by write_string, so the quotes, backslashes and controls in kKeys stay
      // valid JSON.
      json::write_string(keys[order[i]], out);
      out += ':';
      out += scalar(rng, canonical);
    }
    out += '}';
  }
  return out + "]";
}

// One generated table together with the stage's text for it. Every case built below holds exactly
// one text, and the tests read toon[0].
struct Case {
  std::string json;               // the table the texts stand for
  std::vector<std::string> toon;  // what the stage wrote for it
  bool byte_equal = false;        // whether the reference's encoding must equal toon[0]
};

// The reference's answer for the Case at the same index. reference stays empty when the script
// gave no string encoding.
struct Verdict {
  std::optional<std::string> reference;
  std::vector<std::string> decode_errors;  // empty: every text decoded to the table
};

// Throws rather than returning, so any table the stage declines, fails on, or writes in another
// format stops setup at once and names the input.
std::string stage_text(const std::string& text, const SerializeToonOptions& options) {
  Result<std::optional<SerializedText>> r = serialize_text(text, options);
  if (!r.ok() || !r.value() || r.value()->format != TableFormat::Toon)
    throw std::runtime_error("stage wrote no TOON for " + text);
  return r.value()->text;
}

std::vector<Case> generate_cases() {
  // The fixed seed makes every run check the same cases.
  Rng rng(0x70de5eedULL);
  std::vector<Case> cases;
  SerializeToonOptions one_row;
  // With min_rows at 1, one-row tables must also come back as TOON, since stage_text throws
  // otherwise.
  one_row.min_rows = 1;
  // Whole tables with canonical numbers: byte for byte.
  for (int i = 0; i < 400; ++i) {
    // One to five keys and one to six rows per table.
    const std::vector<std::string> keys = distinct_keys(rng, 1 + rng.below(5), kKeys);
    const std::string json = table_json(rng, keys, 1 + rng.below(6), true);
    cases.push_back({json, {stage_text(json, one_row)}, true});
  }
  // Rows that are empty objects, which come out in the list form.
  for (const char* json : {"[{}]", "[{},{},{}]"})
    cases.push_back({json, {stage_text(json, one_row)}, true});
  // Numbers in other spellings, and keys a JavaScript object would reorder: decoding only.
  std::vector<std::string> index_keys = kKeys;
  for (const char* k : {"0", "7", "12"})
    index_keys.push_back(k);
  // 150 cases with byte_equal false: only the reference decoder's read-back is checked for them.
  for (int i = 0; i < 150; ++i) {
    const std::vector<std::string> keys = distinct_keys(rng, 1 + rng.below(4), index_keys);
    const std::string json = table_json(rng, keys, 1 + rng.below(5), false);
    cases.push_back({json, {stage_text(json, one_row)}, false});
  }
  // Tables the CSV would not read back to: with the csv switch on they still come out as TOON,
  // byte for byte the reference's.
  SerializeToonOptions csv_on = one_row;
  csv_on.csv = true;
  int refused = 0;
  // Draws tables until 80 are found that rows_to_csv refuses. Tables it accepts are skipped, so
  // the number of draws varies with the seed.
  while (refused < 80) {
    const std::vector<std::string> keys = distinct_keys(rng, 1 + rng.below(3), kKeys);
    const std::string json = table_json(rng, keys, 2 + rng.below(5), true);
    // Only tables for which rows_to_csv gives nothing are kept as cases.
    if (toon::rows_to_csv(json::parse(json).value())) continue;
    cases.push_back({json, {stage_text(json, csv_on)}, true});
    ++refused;
  }
  // Flattened rows: the texts stand for the rows with dotted names, which is what the note's
  // line on dotted names tells the reader.
  SerializeToonOptions flatten = one_row;
  flatten.flatten = true;
  for (int i = 0; i < 60; ++i) {
    // One to three outer keys per table, plus one to three inner keys nested under "meta".
    const std::vector<std::string> outer =
        distinct_keys(rng, 1 + rng.below(3), {"id", "name", "n"});
    const std::vector<std::string> inner = distinct_keys(rng, 1 + rng.below(3), {"x", "y", "when"});
    std::string nested = "[";
    std::string flat = "[";
    for (std::size_t r = 0, rows = 1 + rng.below(4); r < rows; ++r) {
      nested += r ? ",{" : "{";
      flat += r ? ",{" : "{";
      for (const std::string& k : outer) {
        const std::string v = scalar(rng, true);
        // Keys are spliced raw, without write_string; every key in these small sets is plain
        // letters.
        nested += "\"" + k + "\":" + v + ",";
        flat += "\"" + k + "\":" + v + ",";
      }
      nested += "\"meta\":{";
      for (std::size_t j = 0; j < inner.size(); ++j) {
        const std::string v = scalar(rng, true);
        nested += (j ? ",\"" : "\"") + inner[j] + "\":" + v;
        // The flat row repeats each inner value under "meta." plus its key. For example,
        // {"id":1,"meta":{"x":2}} becomes {"id":1,"meta.x":2}.
        flat += (j ? ",\"meta." : "\"meta.") + inner[j] + "\":" + v;
      }
      nested += "}}";
      flat += "}";
    }
    nested += "]";
    flat += "]";
    // The case pairs the flat table with the text written for the nested one, so the reference
    // must decode the dotted text into the flat rows.
    cases.push_back({flat, {stage_text(nested, flatten)}, true});
  }
  // Key-set runs: each block stands for its run, byte for byte.
  SerializeToonOptions buckets = one_row;
  buckets.buckets = true;
  for (int i = 0; i < 60; ++i) {
    // The two key sets are disjoint and differ in size (two keys and three keys), so the joined
    // array splits into two runs.
    const std::vector<std::string> a = distinct_keys(rng, 2, {"id", "name", "kind", "when"});
    const std::vector<std::string> b = distinct_keys(rng, 3, {"x", "y", "z", "w"});
    const std::string first = table_json(rng, a, 1 + rng.below(3), true);
    const std::string second = table_json(rng, b, 1 + rng.below(3), true);
    // Drops first's closing bracket and second's opening bracket, so "[{A}]" and "[{B}]" become
    // "[{A},{B}]".
    const std::string whole = first.substr(0, first.size() - 1) + "," + second.substr(1);
    const std::string text = stage_text(whole, buckets);
    // The text is split at its first blank line, and each half becomes its own byte-equal case
    // against its own table.
    const std::size_t cut = text.find("\n\n");
    if (cut == std::string::npos) throw std::runtime_error("no key-set runs in " + whole);
    cases.push_back({first, {text.substr(0, cut)}, true});
    cases.push_back({second, {text.substr(cut + 2)}, true});
  }
  // Totals: 400 + 2 + 150 + 80 + 60 + 2×60 = 812 cases, 662 of them byte-equal. The tests'
  // thresholds of 790 and 600 rely on these counts.
  return cases;
}

std::vector<Verdict> reference_verdicts(const std::vector<Case>& cases) {
  // The process id in the name keeps concurrent test processes from sharing exchange files.
  const std::string stem =
      std::string(QUOBREL_BINARY_DIR) + "/toon_reference." + std::to_string(::getpid());
  // The input is a JSON array of items {"json": table text, "toon": [texts]}, each text written as
  // a JSON string.
  std::string in = "[";
  for (const Case& c : cases) {
    in += in.size() > 1 ? ",{\"json\":" : "{\"json\":";
    json::write_string(c.json, in);
    in += ",\"toon\":[";
    for (std::size_t i = 0; i < c.toon.size(); ++i) {
      if (i) in += ',';
      json::write_string(c.toon[i], in);
    }
    in += "]}";
  }
  in += "]";
  {
    // The inner scope closes the stream, flushing the file before the script reads it.
    std::ofstream f(stem + ".in.json", std::ios::binary);
    f << in;
  }
  // Every argument is double-quoted: the node binary, the script, the module directory, the input
  // path and the output path.
  const std::string cmd = std::string("\"") + QUOBREL_NODE + "\" \"" + QUOBREL_SOURCE_DIR +
                          "/tests/stages/serialize_toon/toon_reference.mjs\" \"" +
                          QUOBREL_NODE_MODULES + "\" \"" + stem + ".in.json\" \"" + stem +
                          ".out.json\"";
  // Any nonzero exit status aborts setup and reports the full command.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("reference script failed: " + cmd);
  std::ifstream f(stem + ".out.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Both files are removed before the output is parsed, so a parse failure does not leave them
  // behind.
  std::remove((stem + ".in.json").c_str());
  std::remove((stem + ".out.json").c_str());
  Result<json::Value> parsed = json::parse(text);
  if (!parsed.ok()) throw std::runtime_error("bad reference output: " + parsed.error().detail());
  std::vector<Verdict> out;
  // Each item is read through its "decoded" array. String entries are decode errors, and other
  // entries are ignored.
  for (const json::Value& item : parsed->as_array()) {
    Verdict v;
    // A missing or non-string "reference" leaves the optional empty. The encoder test counts that
    // as a mismatch and prints "<error>".
    if (const json::Value* ref = item.get("reference"); ref != nullptr && ref->is_string())
      v.reference = ref->as_string();
    for (const json::Value& d : item.get("decoded")->as_array())
      if (d.is_string()) v.decode_errors.push_back(d.as_string());
    out.push_back(std::move(v));
  }
  // Verdicts are matched to cases by index, so the counts must agree.
  if (out.size() != cases.size()) throw std::runtime_error("reference output has the wrong size");
  return out;
}

class ToonDifferential : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so generation and the single script run are shared by both
  // tests. Both vectors live on the heap until TearDownTestSuite.
  static void SetUpTestSuite() {
    cases_ = new std::vector<Case>(generate_cases());
    verdicts_ = new std::vector<Verdict>(reference_verdicts(*cases_));
  }
  static void TearDownTestSuite() {
    delete cases_;
    delete verdicts_;
  }
  static std::vector<Case>* cases_;
  static std::vector<Verdict>* verdicts_;
};

std::vector<Case>* ToonDifferential::cases_ = nullptr;
std::vector<Verdict>* ToonDifferential::verdicts_ = nullptr;

TEST_F(ToonDifferential, TextsEqualTheReferenceEncoder) {
  int compared = 0;
  int failures = 0;
  for (std::size_t i = 0; i < cases_->size(); ++i) {
    const Case& c = (*cases_)[i];
    if (!c.byte_equal) continue;
    ++compared;
    const std::optional<std::string>& ref = (*verdicts_)[i].reference;
    // A mismatch or an absent reference bumps failures. Because && short-circuits, only mismatches
    // are counted, and only the first five are printed.
    if ((!ref || *ref != c.toon[0]) && ++failures <= 5)
      ADD_FAILURE() << "table " << c.json << "\nours:      " << c.toon[0]
                    << "\nreference: " << ref.value_or("<error>");
  }
  // 662 byte-equal cases are generated; this catches the generator quietly producing fewer.
  EXPECT_GE(compared, 600);
  EXPECT_EQ(failures, 0);
}

TEST_F(ToonDifferential, ReferenceDecoderReadsBackTheTable) {
  int failures = 0;
  for (std::size_t i = 0; i < cases_->size(); ++i) {
    // Every decode error of every case counts, whether the case is byte-equal or not.
    for (const std::string& e : (*verdicts_)[i].decode_errors)
      if (++failures <= 5)
        ADD_FAILURE() << "table " << (*cases_)[i].json << "\nours: " << (*cases_)[i].toon[0] << "\n"
                      << e;
  }
  // 812 cases are generated in all.
  EXPECT_GE(cases_->size(), 790u);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace quobrel
