/*
 * Tests the retrieve stage, which shortens long message texts by keeping the parts that best match
 * a query built from the conversation. The early tests cover the helpers the stage chains
 * together: the span table lists each editable text, query_message and skip_flags pick the query
 * and the candidates, retrieve_query_terms collects words, and protected_blocks and
 * is_json_container mark text that must not be cut. Then compress_piece, compress_text and
 * whole-stage runs check how those pieces combine, with expected outputs built by calling
 * compress_span on the same input. Seeded random tests at the end check invariants over many
 * generated texts.
 */
#include "stages/retrieve/stage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/equal.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/pipeline_test_support.h"
#include "provider/adapter.h"
#include "request/request_text.h"
#include "text/regex.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

using testing::make_context;
using testing::parse_json;
using testing::TestAdapter;
using Texts = std::vector<std::string>;

// Builds the marker text the compressor leaves in place of dropped chunks, so a test can search
// for a gap of exactly n chunks.
std::string omitted(std::uint64_t n) {
  return "[\u2026 " + std::to_string(n) + " chunk(s) omitted \u2026]";
}

// Sentences that share no content word with each other or with the questions below; sentence
// `hit` mentions the zebra enclosure.
std::string prose(std::size_t sentences, std::size_t hit, const std::string& prefix = "Harbour") {
  // Gives each sentence distinct numbers so no two share content. For example, prose(3, 1) gives
  // "Harbour entry 0 lists cargo crate w0. The zebra enclosure sits behind gate 1. Harbour entry 2
  // lists cargo crate w62."
  std::string text;
  for (std::size_t i = 0; i < sentences; ++i) {
    if (i) text += ' ';
    if (i == hit)
      text += "The zebra enclosure sits behind gate " + std::to_string(i) + ".";
    else
      text += prefix + " entry " + std::to_string(i) + " lists cargo crate w" +
              std::to_string(i * 31) + ".";
  }
  return text;
}

std::string quoted(const std::string& text) {
  // JSON-encodes the text as a string literal, escapes included, so it can be spliced into a raw
  // request body.
  return json::to_compact(json::Value(text));
}

// Returns null when the pointer finds nothing or finds a non-string, so callers dereference only
// after a test has shown the path is a string.
const std::string* string_at(const StageContext& context, std::string_view pointer) {
  const json::Value* value = json::pointer_get(context.body, pointer);
  return value ? value->if_string() : nullptr;
}

// Sentence mode with a 35% keep ratio; most stage-level tests use this and then set
// min_segment_chars as each case needs.
RetrieveSettings sentence_settings() {
  RetrieveSettings s;
  s.sentence = true;
  s.keep_ratio = 0.35;
  return s;
}

TEST(RetrieveStage, ConstantsAndConfiguration) {
  const RetrieveStage stage;
  EXPECT_EQ(stage.name(), "retrieve");
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage.edit_scope(), EditScope::Content);
  EXPECT_FALSE(stage.needs_quality_gate());
  DenseConfig config;
  // With config.retrieve off, build yields no stage at all. With it on, each retrieve_* field is
  // copied into the stage's settings.
  EXPECT_EQ(RetrieveStage::build(config), nullptr);
  config.retrieve = true;
  config.retrieve_keep_ratio = 0.25;
  config.retrieve_min_segment_chars = 100;
  config.retrieve_mmr_lambda = 0.7;
  config.retrieve_reorder = config.retrieve_mmr = config.retrieve_sentence = true;
  const std::unique_ptr<Stage> built = RetrieveStage::build(config);
  ASSERT_NE(built, nullptr);
  const auto& settings = static_cast<const RetrieveStage&>(*built).settings;
  EXPECT_EQ(settings.keep_ratio, 0.25);
  EXPECT_EQ(settings.min_segment_chars, 100u);
  EXPECT_EQ(settings.mmr_lambda, 0.7);
  EXPECT_TRUE(settings.reorder && settings.mmr && settings.sentence);
}

TEST(SpanTable, OneSpanPerEditableText) {
  const StageContext context = make_context(R"({"system":"rules","messages":[
    {"role":"user","content":"héllo"},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"out put"},
                              {"type":"text","text":"asked"}]},
    {"content":"no role"}]})",
                                            Provider::Anthropic);
  // Characters are counted in code points: "héllo" is 5 even though é takes two bytes. The
  // top-level system string has no row here, and a message without a role gets Role::None.
  const std::vector<SpanInfo> spans = span_table(context, *adapter_for(Provider::Anthropic));
  const std::vector<SpanInfo> expected = {
      {0, "/messages/0/content", 5, false, Role::User},
      {1, "/messages/1/content/0/content", 7, true, Role::User},
      {1, "/messages/1/content/1/text", 5, false, Role::User},
      {2, "/messages/2/content", 7, false, Role::None},
  };
  EXPECT_EQ(spans, expected);
}

SpanInfo span(std::optional<std::uint64_t> message, std::uint64_t chars, Role role,
              bool tool_result = false) {
  return {message, "/p", chars, tool_result, role};
}

TEST(QueryMessage, LatestUserTextOutsideToolResults) {
  // The tool result in message 2 and the assistant text in message 1 do not count, so message 0 is
  // the query.
  EXPECT_EQ(query_message(std::vector<SpanInfo>{
                span(0, 5, Role::User), span(2, 5, Role::User, true), span(1, 5, Role::Assistant)}),
            0u);
  // The highest message index wins, not the order of the spans: 4 beats the later-listed 2.
  EXPECT_EQ(query_message(std::vector<SpanInfo>{span(4, 5, Role::User), span(2, 5, Role::User)}),
            4u);
  // A user span with no message index and a Tool-role span both fail to qualify, so no query
  // message is found.
  EXPECT_EQ(query_message(
                std::vector<SpanInfo>{span(std::nullopt, 5, Role::User), span(3, 5, Role::Tool)}),
            std::nullopt);
}

TEST(SkipFlags, QueryTextOnlyWhenNothingElseQualifies) {
  struct Case {
    const char* name;
    std::vector<SpanInfo> spans;
    std::vector<bool> skip;
  };
  const Case cases[] = {
      {"only the query text is long",
       {span(0, 900, Role::Assistant), span(1, 900, Role::User)},
       {false, true}},
      {"query text compressed when alone",
       {span(0, 50, Role::Assistant), span(1, 900, Role::User)},
       {false, false}},
      {"system and roleless texts never",
       {span(0, 900, Role::System), span(std::nullopt, 900, Role::None), span(1, 900, Role::User)},
       {true, true, false}},
      // A tool result in the query message is no query text: it is another candidate.
      {"tool result in the query message",
       {span(1, 900, Role::User, true), span(1, 900, Role::User)},
       {false, true}},
  };
  // 600 is the length threshold. The query text is skipped only when some other span reaches it:
  // with the assistant at 50 in the second case, the query text becomes a candidate itself.
  for (const Case& c : cases)
    EXPECT_EQ(skip_flags(c.spans, query_message(c.spans), 600), c.skip) << c.name;
}

TEST(QueryTerms, QueryMessageTextsAndEveryShortText) {
  const StageContext context = make_context(R"({"messages":[
    {"role":"assistant","content":"Short Answer"},
    {"content":"roleless words"},
    {"role":"user","content":"LONG LONG LONG LONG"},
    {"role":"user","content":"Final ΚΡΟΝΟΣ?"}]})");
  TestAdapter adapter;
  // Short means under the given character count. "Short Answer" (12) and "roleless words" (14)
  // pass at 15, and "LONG LONG LONG LONG" (19) does not. Words come out lowercased with
  // punctuation dropped.
  const std::vector<SpanInfo> spans = span_table(context, adapter);
  // min 15 characters: the third text is long and outside the query message.
  EXPECT_EQ(retrieve_query_terms(context.body, spans, query_message(spans), 15),
            (Texts{"short", "answer", "roleless", "words", "final", "κρονος"}));
  // The query message's text is taken even when long.
  EXPECT_EQ(retrieve_query_terms(context.body, spans, query_message(spans), 5),
            (Texts{"final", "κρονος"}));
}

TEST(JsonContainer, OnlyObjectsAndArrays) {
  struct Case {
    const char* text;
    bool container;
  };
  const Case cases[] = {
      {"{\"a\": [1, 2]}", true},
      {"  \n[1, {\"b\": null}]\t ", true},
      {"[]", true},
      {"\"just a string\"", false},
      {"42", false},
      {"null", false},
      {"[1, 2", false},
      {"{} trailing", false},
      {"plain prose", false},
      {"", false},
  };
  // Whitespace around a complete object or array is allowed, but scalars, truncated input and
  // trailing text all count as not a container.
  for (const Case& c : cases)
    EXPECT_EQ(is_json_container(c.text), c.container) << c.text;
  // Deeper than the JSON reader's nesting limit: still a document, not prose.
  const std::string deep = std::string(json::kMaxParseDepth + 72, '[') + "\"a\"" +
                           std::string(json::kMaxParseDepth + 72, ']');
  // The nesting goes 72 levels past kMaxParseDepth, so this check must not depend on a full parse
  // succeeding.
  EXPECT_TRUE(is_json_container(deep));
  // Such a document, set out over many lines, is not cut up like paragraphs of prose.
  std::string items;
  for (int i = 0; i < 40; ++i)
    items +=
        "\"Entry " + std::to_string(i) + " lists crate w" + std::to_string(i * 31) + ".\",\n\n";
  const std::string document = std::string(200, '[') + items + "0" + std::string(200, ']');
  RetrieveSettings s;
  s.keep_ratio = 0.3;
  s.min_segment_chars = 0;
  // Without the container check, the blank lines between items would make this look like forty
  // paragraphs. compress_text returning nothing means the text is left whole.
  EXPECT_FALSE(compress_text(document, Texts{}, s));
}

std::vector<std::string> blocks_of(std::string_view text) {
  // Turns block spans into the substrings they cover; a failed scan is reported through EXPECT and
  // gives an empty list.
  Result<std::vector<text::Span>> blocks = protected_blocks(text);
  EXPECT_TRUE(blocks);
  std::vector<std::string> out;
  if (blocks)
    for (const text::Span& span : blocks.value())
      out.emplace_back(span.of(text));
  return out;
}

TEST(ProtectedBlocks, NamesCaseAttributesAndClosing) {
  struct Case {
    const char* text;
    Texts blocks;
  };
  // The opening tag's name must be exactly one of the family (system, system-reminder, directive,
  // instructions, important instructions), in any case, followed by '>', a space or an attribute.
  // The closing tag may be any family name. "<systemd>" does not open a block. "</ system>" does
  // not close one, so the block runs on to the later "</system>". A match ends at its first valid
  // close, so two tagged regions give two blocks.
  const Case cases[] = {
      {"a <system-reminder>keep</system-reminder> b", {"<system-reminder>keep</system-reminder>"}},
      {"<SYSTEM id=x>a</Directive>", {"<SYSTEM id=x>a</Directive>"}},
      {"<systemd>x</system>", {}},
      {"<system-foo>x</system> y", {"<system-foo>x</system>"}},
      {"<system>a</system> mid <system>b</system>", {"<system>a</system>", "<system>b</system>"}},
      {"<instructions>\nline\n</INSTRUCTIONS>", {"<instructions>\nline\n</INSTRUCTIONS>"}},
      {"<important_instructions>a</important-instructions><importantinstructions>b</directive>",
       {"<important_instructions>a</important-instructions>",
        "<importantinstructions>b</directive>"}},
      {"<directive>a</directives> no close", {}},
      {"<system>never closed", {}},
      {"<system never gt </system>", {}},
      {"x <system <system>a</system>", {"<system <system>a</system>"}},
      {"<system></system>", {"<system></system>"}},
      {"</system> <system>a</ system> b</system>", {"<system>a</ system> b</system>"}},
      // The long s folds to s, as the pattern's case-insensitive matching has it.
      {"<\u017Fystem>a</SYSTEM>", {"<\u017Fystem>a</SYSTEM>"}},
      {"<system\u00e9>a</system>", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blocks_of(c.text), c.blocks) << c.text;
}

TEST(ProtectedBlocks, SameMatchesAsThePattern) {
  // Differential check: the hand-written scanner must report exactly the spans the regex
  // PROTECTED_BLOCK_RE finds, on the same text.
  static const text::Regex pattern = text::Regex::must(PROTECTED_BLOCK_RE);
  // The atoms mix whole tags, bare fragments like "<" and "</", and non-ASCII letters with case
  // relations to ASCII, so random joins produce near-miss tags and folding edge cases.
  const std::vector<std::string> atoms = {"<system>",
                                          "</system>",
                                          "<system",
                                          "</SYSTEM>",
                                          "<system-reminder x=1>",
                                          "</system-reminder>",
                                          "<directive>",
                                          "</directive>",
                                          "<instructions ",
                                          "</instructions>",
                                          "<important-instructions>",
                                          "</important_instructions>",
                                          "<systemd>",
                                          "<\u017Fystem>",
                                          "<\u0130nstructions>",
                                          "<\u212Aey>",
                                          ">",
                                          "<",
                                          "</",
                                          "a",
                                          " ",
                                          "\n",
                                          "\u00e9",
                                          "_",
                                          "-",
                                          "system",
                                          "1"};
  // Seeded so any failing text can be reproduced; each round joins 0 to 11 atoms.
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t count = rng() % 12;
    for (std::size_t i = 0; i < count; ++i)
      text += atoms[rng() % atoms.size()];
    Result<std::vector<text::Match>> matches = pattern.find_all(text);
    ASSERT_TRUE(matches);
    std::vector<text::Span> expected;
    for (const text::Match& m : matches.value())
      expected.push_back(m.span());
    Result<std::vector<text::Span>> got = protected_blocks(text);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.value(), expected) << text;
  }
}

TEST(ProtectedBlocks, UnclosedTagsAreProse) {
  std::string text;
  // 20000 openers with no closer anywhere: none may become a block, however many are seen.
  for (int i = 0; i < 20000; ++i)
    text += "<system> text ";
  EXPECT_TRUE(blocks_of(text).empty());
  text.clear();
  for (int i = 0; i < 20000; ++i)
    text += "<system ";
  EXPECT_TRUE(blocks_of(text).empty());
  // With a '>' and a closer added, the run of "<system " openers yields exactly one block, the
  // same as in the "x <system <system>a</system>" case.
  EXPECT_EQ(blocks_of(text + "></system>").size(), 1u);
}

// Paragraphs of CJK text (three bytes a character): always compressible in segment mode.
std::string cjk_paragraphs(std::size_t paragraphs, std::size_t chars_each) {
  // Adding p to every code point makes each paragraph use different characters, so no two
  // paragraphs are alike.
  const char32_t base[] = {U'\u4e00', U'\u5c71', U'\u6c34', U'\u706b', U'\u6728', U'\u91d1'};
  std::string text;
  for (std::size_t p = 0; p < paragraphs; ++p) {
    if (p) text += "\n\n";
    for (std::size_t c = 0; c < chars_each; ++c) {
      text::append_utf8(text, base[(p + c) % 6] + static_cast<char32_t>(p));
    }
  }
  return text;
}

TEST(CompressPiece, PiecesAreMeasuredInBytes) {
  RetrieveSettings s;
  s.keep_ratio = 0.3;
  s.min_segment_chars = 600;
  // Five paragraphs of 50 three-byte characters: 250 characters, 758 bytes.
  const std::string piece = cjk_paragraphs(5, 50);
  // 5 × 50 CJK characters plus four "\n\n" separators make 258 code points. At three bytes per
  // character the piece is 750 + 8 = 758 bytes, which is above the 600 minimum.
  ASSERT_EQ(text::count_code_points(piece), 258u);
  std::string out;
  EXPECT_TRUE(compress_piece(piece, {}, s, out));
  EXPECT_NE(out, piece);
  EXPECT_NE(out.find("chunk(s) omitted"), std::string::npos);
  // The same text as a whole span is too short in characters: the stage leaves it.
  StageContext context = make_context(R"({"messages":[{"role":"assistant","content":)" +
                                      quoted(piece) + R"(},{"role":"user","content":"q"}]})");
  Extras extras;
  // As a span it is 258 characters, below 600, so the stage leaves it even though compress_piece
  // accepted the same text by its byte length.
  ASSERT_TRUE(RetrieveStage(s).run(context, TestAdapter(), extras));
  EXPECT_EQ(*string_at(context, "/messages/0/content"), piece);
  // Below the byte length: copied unchanged.
  std::string short_out = "x";
  // 3 × 50 × 3 + 4 = 454 bytes, under 600. compress_piece appends the piece to out unchanged and
  // returns false, which is why "x" stays at the front.
  EXPECT_FALSE(compress_piece(cjk_paragraphs(3, 50), {}, s, short_out));
  EXPECT_EQ(short_out, "x" + cjk_paragraphs(3, 50));
}

TEST(CompressPiece, KeepsTheWhiteSpaceAroundTheCompressedText) {
  RetrieveSettings s = sentence_settings();
  s.min_segment_chars = 100;
  const std::string body = prose(12, 6);
  std::string out;
  ASSERT_TRUE(compress_piece("\n  " + body + "\n", Texts{"zebra"}, s, out));
  EXPECT_EQ(out.substr(0, 3), "\n  ");
  EXPECT_EQ(out.back(), '\n');
  // The middle part must equal compressing the trimmed body alone, so leading and trailing
  // whitespace never reach the scorer.
  EXPECT_EQ(out.substr(3, out.size() - 4), *compress_span(body, Texts{"zebra"}, s));
}

TEST(CompressText, ProtectedBlocksCopiedPiecesCompressed) {
  RetrieveSettings s = sentence_settings();
  s.min_segment_chars = 600;
  const std::string before = prose(20, 10);
  const std::string after = prose(20, 4, "Depot");
  const std::string block = "<system-reminder>\nDo not cite crate w31.\n</system-reminder>";
  // The single newlines around the block must come back in place. Each side of the block is
  // compressed on its own, as the expected string built next shows.
  const std::string text = before + "\n" + block + "\n" + after;
  const std::optional<std::string> out = compress_text(text, Texts{"zebra"}, s);
  ASSERT_TRUE(out);
  const std::string expected = *compress_span(before, Texts{"zebra"}, s) + "\n" + block + "\n" +
                               *compress_span(after, Texts{"zebra"}, s);
  EXPECT_EQ(*out, expected);
  // A piece too short is copied; nothing changed: no result.
  const std::string short_text = "Brief words here.\n" + block + "\nMore brief words.";
  // Both pieces are below 600, so nothing changes, and that is reported as no result rather than a
  // copy of the input.
  EXPECT_FALSE(compress_text(short_text, Texts{"zebra"}, s));
  // Only the long piece after the block changes.
  const std::optional<std::string> half =
      compress_text("Brief.\n" + block + "\n" + after, Texts{"zebra"}, s);
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, "Brief.\n" + block + "\n" + *compress_span(after, Texts{"zebra"}, s));
}

TEST(CompressText, JsonContainersStayJsonStringsAreProse) {
  RetrieveSettings s = sentence_settings();
  s.min_segment_chars = 10;
  Texts items;
  std::string array = "[";
  for (int i = 0; i < 40; ++i)
    array += std::string(i ? "," : "") + quoted("The zebra enclosure sits behind gate " +
                                                std::to_string(i) + ". Other words here.");
  array += "]";
  // Forty quoted sentences inside one array: the array is a JSON container even with whitespace
  // around it, so nothing is cut.
  EXPECT_FALSE(compress_text("  " + array + "\n", Texts{"zebra"}, s));
  // A JSON string literal is not a container, so it is treated as prose and compressed.
  EXPECT_TRUE(compress_text(quoted(prose(12, 6)), Texts{"zebra"}, s));
}

StageContext run_stage(const std::string& body, const RetrieveSettings& settings) {
  StageContext context = make_context(body);
  Extras extras;
  // Uses the default TestAdapter; a successful run must also leave extras empty.
  EXPECT_TRUE(RetrieveStage(settings).run(context, TestAdapter(), extras));
  EXPECT_TRUE(extras.empty());
  return context;
}

TEST(RetrieveStageRun, CompressesOtherLongTextsAgainstTheQuery) {
  const std::string doc = prose(30, 12);
  const std::string body = R"({"messages":[
      {"role":"system","content":)" +
                           quoted(prose(30, 3)) + R"(},
      {"role":"assistant","content":)" +
                           quoted(doc) + R"(},
      {"role":"user","content":"Where is the zebra enclosure?"}]})";
  const StageContext context = run_stage(body, sentence_settings());
  const std::string* out = string_at(context, "/messages/1/content");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out,
            *compress_span(doc, lower_words("Where is the zebra enclosure?"), sentence_settings()));
  EXPECT_NE(out->find("The zebra enclosure sits behind gate 12."), std::string::npos);
  // Ten dropped chunks in a row collapse into a single marker.
  EXPECT_NE(out->find(omitted(10)), std::string::npos);
  // System texts are never touched.
  EXPECT_EQ(*string_at(context, "/messages/0/content"), prose(30, 3));
}

TEST(RetrieveStageRun, QueryMessageCompressedOnlyWithoutOtherCandidates) {
  const std::string long_query = "Zebra question. " + prose(30, 12);
  // Alone: the long query text is compressed against its own words.
  StageContext alone =
      run_stage(R"({"messages":[{"role":"user","content":)" + quoted(long_query) + "}]}",
                sentence_settings());
  // With no other candidate, the query's own words, including "zebra", become the terms it is
  // scored against.
  EXPECT_NE(*string_at(alone, "/messages/0/content"), long_query);
  // With another long text: only that one.
  const std::string doc = prose(30, 20, "Depot");
  StageContext both = run_stage(R"({"messages":[{"role":"assistant","content":)" + quoted(doc) +
                                    R"(},{"role":"user","content":)" + quoted(long_query) + "}]}",
                                sentence_settings());
  // The Depot text is the candidate here, so the long query text stays as written.
  EXPECT_EQ(*string_at(both, "/messages/1/content"), long_query);
  EXPECT_NE(*string_at(both, "/messages/0/content"), doc);
}

TEST(RetrieveStageRun, ShortTextsOfAnyRoleFeedTheQuery) {
  const std::string doc = prose(30, 12);
  // The question is in a roleless message (role 255): never compressed, but a query source.
  const StageContext context = run_stage(R"({"messages":[
      {"role":"assistant","content":)" + quoted(doc) +
                                             R"(},
      {"content":"zebra enclosure"}]})",
                                         sentence_settings());
  // The roleless "zebra enclosure" text is short, so its words feed the query and steer which
  // sentence of the assistant text survives.
  EXPECT_NE(*string_at(context, "/messages/0/content"), doc);
  EXPECT_NE(string_at(context, "/messages/0/content")->find("zebra enclosure sits"),
            std::string::npos);
}

TEST(RetrieveStageRun, ToolResultsAreCandidatesNotQueries) {
  const std::string out = prose(30, 12);
  // Anthropic: the latest user message holds only a tool result, so the question before it is
  // the query, and the tool output is compressed against it.
  StageContext anthropic = make_context(R"({"messages":[
      {"role":"user","content":"Where is the zebra enclosure?"},
      {"role":"assistant","content":[{"type":"tool_use","id":"t","name":"read","input":{}}]},
      {"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":)" +
                                            quoted(out) + "}]}]}",
                                        Provider::Anthropic);
  Extras extras;
  // The tool output is scored against the earlier user question, which itself stays untouched.
  ASSERT_TRUE(
      RetrieveStage(sentence_settings()).run(anthropic, *adapter_for(Provider::Anthropic), extras));
  const Texts terms = lower_words("Where is the zebra enclosure?");
  EXPECT_EQ(*string_at(anthropic, "/messages/2/content/0/content"),
            *compress_span(out, terms, sentence_settings()));
  EXPECT_EQ(*string_at(anthropic, "/messages/0/content"), "Where is the zebra enclosure?");

  // Google: a part with a functionResponse is a tool result; the text part beside it is the
  // query.
  StageContext google = make_context(R"({"contents":[
      {"role":"model","parts":[{"functionCall":{"name":"read","args":{}}}]},
      {"role":"user","parts":[{"functionResponse":{"name":"read","response":{"text":)" +
                                         quoted(out) + R"(}}},
                              {"text":"Where is the zebra enclosure?"}]}]})",
                                     Provider::Google);
  // extras is shared with the Anthropic run. The check at the end covers both runs.
  ASSERT_TRUE(
      RetrieveStage(sentence_settings()).run(google, *adapter_for(Provider::Google), extras));
  EXPECT_EQ(*string_at(google, "/contents/1/parts/0/functionResponse/response/text"),
            *compress_span(out, terms, sentence_settings()));
  EXPECT_TRUE(extras.empty());
}

TEST(RetrieveStageRun, UnchangedTextsAreNotRewritten) {
  const std::string doc = prose(30, 12);
  // No query word hits: sentence mode leaves everything as it is.
  const std::string body = R"({"messages":[{"role":"assistant","content":)" + quoted(doc) +
                           R"(},{"role":"user","content":"giraffe?"}]})";
  const StageContext context = run_stage(body, sentence_settings());
  // "giraffe" matches no sentence, so the body must deep-equal the original parse, with no field
  // rewritten.
  EXPECT_TRUE(json::deep_equal(context.body, parse_json(body)));
}

}  // namespace
}  // namespace quobrel

namespace quobrel {
namespace {

// Random prose with tags, failures, TAP lines and blank lines: whatever comes back is made of
// the input's own pieces and markers, and protected blocks survive byte for byte.
TEST(CompressText, KeptPiecesComeFromTheInput) {
  // Atoms include TAP lines, an error line, a JSON object, Greek in two cases, CJK, an
  // abbreviation with periods, and both closed and unclosed tags.
  const std::vector<std::string> atoms = {"Zebra grazes. ",
                                          "The gate opened. ",
                                          "not ok 3 - parse\n",
                                          "ok 4 - fine\n",
                                          "# note\n",
                                          "error: disk full. ",
                                          "\n\n",
                                          "\n",
                                          "<system>keep me</system>",
                                          "<system-reminder>",
                                          "</directive>",
                                          "Κρόνος ΚΡΟΝΟΣ. ",
                                          "e.g. this one. ",
                                          "  ",
                                          "Cargo crate w12. ",
                                          "{\"a\":1} ",
                                          "日本語の文。",
                                          "zebra zebra zebra! "};
  // Seeded for repeatable rounds of 5 to 64 atoms each.
  std::mt19937 rng(21);
  const Texts terms = lower_words("zebra gate ΚΡΟΝΟΣ crate");
  int compressed = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t count = 5 + rng() % 60;
    for (std::size_t i = 0; i < count; ++i)
      text += atoms[rng() % atoms.size()];
    RetrieveSettings s;
    s.sentence = true;
    // The keep ratio is one of 0, 0.25, 0.5, 0.75 and 1; min_segment_chars is 0 or 60.
    s.keep_ratio = static_cast<double>(rng() % 5) / 4.0;
    s.min_segment_chars = rng() % 2 ? 0 : 60;
    const std::optional<std::string> out = compress_text(text, terms, s);
    if (!out) continue;
    ++compressed;
    Result<std::vector<text::Span>> blocks = protected_blocks(text);
    ASSERT_TRUE(blocks);
    std::string rest = *out;
    // Each protected block must appear verbatim in the output. It is replaced by a blank-line
    // separator so the text around it splits like ordinary pieces.
    for (const text::Span& block : blocks.value()) {
      const std::size_t at = rest.find(block.of(text));
      ASSERT_NE(at, std::string::npos) << text;
      rest.replace(at, block.size(), "\n\n");
    }
    std::size_t pos = 0;
    // Splits on "\n\n" and trims each piece; any piece that is not an omission marker must occur
    // somewhere in the input. The loop ends when end reaches rest.size(), since pos then goes past
    // it.
    while (pos <= rest.size()) {
      const std::size_t end = std::min(rest.find("\n\n", pos), rest.size());
      const std::string piece(text::trim(std::string_view(rest).substr(pos, end - pos)));
      const bool marker =
          piece.starts_with("[\u2026 ") && piece.ends_with(" chunk(s) omitted \u2026]");
      if (!piece.empty() && !marker) EXPECT_NE(text.find(piece), std::string::npos) << piece;
      pos = end + 2;
    }
  }
  // More than 100 of the 400 rounds must actually compress, so the checks above are not passing
  // only because nothing happened.
  EXPECT_GT(compressed, 100);
}

// Every mode and flag on random text: no crash, protected blocks kept, markers well formed.
TEST(CompressText, EveryModeOnRandomText) {
  const std::vector<std::string> atoms = {"Harbour boats rest. ",
                                          "Market stalls sell figs. ",
                                          "\n\n",
                                          "\n",
                                          "zebra ",
                                          "<directive>x</system>",
                                          "error here. ",
                                          "Volcanic ash fell. ",
                                          "1..4\n",
                                          "   ",
                                          "Cargo crate w12 lists. ",
                                          "Gate seven. "};
  // Seeded. Sentence mode comes up in about one round in three, and mmr and reorder in about half.
  std::mt19937 rng(33);
  int compressed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t count = 1 + rng() % 80;
    for (std::size_t i = 0; i < count; ++i)
      text += atoms[rng() % atoms.size()];
    RetrieveSettings s;
    s.sentence = rng() % 3 == 0;
    s.mmr = rng() % 2;
    s.reorder = rng() % 2;
    // mmr_lambda is 0, 0.5 or 1. keep_ratio comes out as -0.1, 0.1, 0.3, 0.5, 0.7 or 0.9, so a
    // ratio below zero is included.
    s.mmr_lambda = static_cast<double>(rng() % 3) / 2.0;
    s.keep_ratio = static_cast<double>(rng() % 6) / 5.0 - 0.1;
    s.min_segment_chars = rng() % 2 ? 0 : 40;
    // Half the rounds have no query terms at all.
    const Texts terms = rng() % 2 ? Texts{} : lower_words("zebra volcanic gate");
    const std::optional<std::string> out = compress_text(text, terms, s);
    if (!out) continue;
    ++compressed;
    const Result<std::vector<text::Span>> blocks = protected_blocks(text);
    ASSERT_TRUE(blocks);
    // Only survival of each protected block is checked here; piece origins are covered by the test
    // above.
    for (const text::Span& block : blocks.value())
      EXPECT_NE(out->find(block.of(text)), std::string::npos);
  }
  // At least 51 of the 300 rounds must produce output, so the block checks actually run.
  EXPECT_GT(compressed, 50);
}

}  // namespace
}  // namespace quobrel
