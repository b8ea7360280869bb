/*
 * Tests the output-control stage, which appends instructions to a request's system text and can
 * add an output token limit, across OpenAI chat, Anthropic and Google body shapes. Most cases
 * build a StageContext from a JSON body through the fixtures, run the stage with a language
 * detector and compare the compacted body against a normalized expected body. The cases cover the
 * exact instruction texts, reading the config, when tools or reasoning keys hold instructions
 * back, markers that stop text being appended twice, the reply-language line and limits that are
 * never overwritten. The prose_lines, language_sample and blank_code helpers are tested at the
 * end, the last against Python's re module run through popen.
 */
#include "stages/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "json/parse.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "provider/adapter_fixtures.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

using testing::compact;
using testing::context_of;
using testing::normalized;
using Options = OutputControlStage::Options;

// Ignores its text. Even with this detector the language line still appears when the sample is
// empty, as LanguageLine checks.
std::optional<DetectedLanguage> english(std::string_view) {
  return DetectedLanguage{"en", 1.0};
}

// Runs the stage (English detected, so no language line unless a test asks) and gives the body.
std::string run(const Options& options, std::string_view body, Provider provider = Provider::OpenAi,
                LanguageDetector detector = &english) {
  StageContext context = context_of(body, provider);
  OutputControlStage stage(options, detector);
  Extras extras;
  // These are EXPECT checks, not ASSERT checks, so a failed run still returns the compacted body
  // and the caller's comparison reports the difference too. The stage must leave Extras empty in
  // every case that goes through here.
  EXPECT_TRUE(stage.run(context, *adapter_for(provider), extras).ok());
  EXPECT_TRUE(extras.empty());
  return compact(context);
}

// The system text the OpenAI Chat adapter builds from appended instructions.
std::string chat_with_system(std::string_view system, std::string_view rest) {
  // write_string JSON-escapes the instruction text, so its quotes and line feeds survive. The
  // system message is placed first, ahead of rest, and the result is normalized before it is
  // compared with run's output.
  std::string system_json;
  json::write_string(system, system_json);
  return normalized(std::string(R"({"messages":[{"role":"system","content":)") + system_json +
                    "}," + std::string(rest) + "]}");
}

// Joins with one line feed and no trailing one. For example, {"a", "b"} gives "a\nb" and an empty
// list gives "". This matches how instructions are separated inside a chat system message.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out.push_back('\n');
    out.append(p);
  }
  return out;
}

// The lone user message. FIRST_TURN wraps it as the only entry, which makes a first turn with no
// tools.
constexpr std::string_view USER = R"({"role":"user","content":"hi"})";
const std::string FIRST_TURN = std::string(R"({"messages":[)") + std::string(USER) + "]}";

TEST(OutputControl, InstructionTexts) {
  // Lengths are counted in code points, not bytes, and they pin each constant alongside the
  // literal comparisons below.
  EXPECT_EQ(text::count_code_points(CONCISE_INSTRUCTION), 79u);
  EXPECT_EQ(text::count_code_points(CHAIN_OF_DRAFT_INSTRUCTION), 141u);
  EXPECT_EQ(text::count_code_points(TOKEN_BUDGET_INSTRUCTION), 46u);
  EXPECT_EQ(text::count_code_points(COMPACT_CODE_INSTRUCTION), 133u);
  EXPECT_EQ(text::count_code_points(FRUGAL_TOOLS_INSTRUCTION), 161u);
  EXPECT_EQ(text::count_code_points(ANTI_OVERTHINK_INSTRUCTION), 247u);
  EXPECT_EQ(text::count_code_points(LANGUAGE_INSTRUCTION), 30u);
  // Byte for byte, as written independently of the constants.
  EXPECT_EQ(CONCISE_INSTRUCTION,
            "Be concise: no preamble, no restating the question, no filler. Answer directly.");
  EXPECT_EQ(
      CHAIN_OF_DRAFT_INSTRUCTION,
      "Think step by step, but keep each reasoning step to a terse draft of at most ~5 words. "
      "Put the final answer on its own line after the drafts.");
  // The {budget} placeholder is filled in by the stage. BudgetAndCompactCode shows a budget of 250
  // becoming "Keep your answer within about 250 tokens."
  EXPECT_EQ(TOKEN_BUDGET_INSTRUCTION, "Keep your answer within about {budget} tokens.");
  EXPECT_EQ(COMPACT_CODE_INSTRUCTION,
            "When you output code, write it minified: strip comments and non-significant "
            "whitespace/newlines while keeping it syntactically valid.");
  // Unlike the other instructions, this one and the anti-overthinking text end in a line feed.
  EXPECT_EQ(FRUGAL_TOOLS_INSTRUCTION,
            "Use the fewest tool-use turns: run independent tool calls together in one turn, take "
            "all you need from each result, and never repeat a call you've already made.\n");
  EXPECT_EQ(ANTI_OVERTHINK_INSTRUCTION,
            "Once your reasoning reaches an answer, commit to it immediately. Do not restart or "
            "re-derive your reasoning once you are confident (avoid phrases like \"Wait\", "
            "\"But\", \"Actually\" when reconsidering). Output the final answer as soon as you "
            "reach it.\n");
  // The leading space is part of the constant.
  EXPECT_EQ(LANGUAGE_INSTRUCTION, " Reply in the user's language.");
  EXPECT_EQ(FRUGAL_TOOLS_MARKER, "fewest tool-use turns");
  EXPECT_EQ(ANTI_OVERTHINK_MARKER, "commit to it immediately");
  // Each marker must lie inside its own instruction. That is what lets the stage see its own
  // earlier additions in a system text and not append them again.
  EXPECT_NE(FRUGAL_TOOLS_INSTRUCTION.find(FRUGAL_TOOLS_MARKER), std::string_view::npos);
  EXPECT_NE(ANTI_OVERTHINK_INSTRUCTION.find(ANTI_OVERTHINK_MARKER), std::string_view::npos);
}

TEST(OutputControl, StageAnswers) {
  OutputControlStage stage(Options{});
  EXPECT_EQ(stage.name(), "output-control");
  // Bypassing the gate is why the pipeline test keeps this stage as applied even though its token
  // count rises.
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::Bypassed);
  EXPECT_EQ(stage.edit_scope(), EditScope::Content);
  EXPECT_FALSE(stage.needs_quality_gate());
}

TEST(OutputControl, FromConfig) {
  DenseConfig config;
  // A default config wants no stage. A limit alone is not enough either, but any one of the four
  // flags below is.
  EXPECT_FALSE(OutputControlStage::wanted(config));
  config.output_max_tokens = 512;
  EXPECT_FALSE(OutputControlStage::wanted(config));  // a limit alone builds no stage
  for (bool DenseConfig::*flag :
       {&DenseConfig::output_control, &DenseConfig::output_compact_code,
        &DenseConfig::output_frugal_tools, &DenseConfig::output_anti_overthink}) {
    DenseConfig c;
    // Sets one flag through a pointer to member, so each flag is tried alone on a fresh config.
    c.*flag = true;
    EXPECT_TRUE(OutputControlStage::wanted(c));
  }
  config.output_control = true;
  // "DRAFT" in upper case turns on chain of draft as well as concise, while " cod" with a leading
  // space turns it off. The level text is therefore not stripped before it is matched.
  config.output_level = "DRAFT";
  config.output_token_budget = 300;
  const Options o = OutputControlStage::from_config(config).options();
  EXPECT_TRUE(o.concise && o.chain_of_draft);
  // The limit comes from output_max_tokens, which was set to 512 above.
  EXPECT_EQ(o.max_tokens, 512u);
  EXPECT_EQ(o.token_budget, 300u);
  config.output_level = " cod";
  EXPECT_FALSE(OutputControlStage::from_config(config).options().chain_of_draft);
}

TEST(OutputControl, ConciseAndChainOfDraft) {
  Options o;
  o.concise = true;
  EXPECT_EQ(run(o, FIRST_TURN), chat_with_system(CONCISE_INSTRUCTION, USER));
  o.chain_of_draft = true;
  // With both on, the chain-of-draft text replaces the concise one rather than being added after
  // it.
  EXPECT_EQ(run(o, FIRST_TURN), chat_with_system(CHAIN_OF_DRAFT_INSTRUCTION, USER));
  // Chain of draft alone adds nothing.
  o.concise = false;
  EXPECT_EQ(run(o, FIRST_TURN), normalized(FIRST_TURN));
}

TEST(OutputControl, BudgetAndCompactCode) {
  Options o;
  o.token_budget = 250;
  o.compact_code = true;
  // The budget line comes first and the compact-code text second, joined by one line feed as in
  // joined.
  EXPECT_EQ(
      run(o, FIRST_TURN),
      chat_with_system(
          joined({"Keep your answer within about 250 tokens.", COMPACT_CODE_INSTRUCTION}), USER));
  // A reasoning key, whatever its value, turns the budget off.
  for (std::string_view key :
       {R"("reasoning_effort":"low")", R"("thinking":null)", R"("reasoning":false)"}) {
    const std::string body =
        std::string("{") + std::string(key) + R"(,"messages":[)" + std::string(USER) + "]}";
    const std::string out = run(o, body);
    EXPECT_EQ(out.find("Keep your answer"), std::string::npos) << key;
    EXPECT_NE(out.find(COMPACT_CODE_INSTRUCTION), std::string::npos) << key;
  }
}

// With tool_choice "none" the declared tools are not busy. Concise, budget and compact-code
// instructions are all added, but frugal tools is not, because no tool turn can follow.
TEST(OutputControl, ToolChoiceNoneIsNotBusy) {
  Options o;
  o.concise = true;
  o.token_budget = 100;
  o.compact_code = true;
  o.frugal_tools = true;
  const std::string out = run(o, R"({"tools":[{"type":"function","function":{"name":"a"}},
      {"type":"function","function":{"name":"b"}}],"tool_choice":"none",
      "messages":[{"role":"user","content":"hi"}]})");
  EXPECT_NE(out.find(CONCISE_INSTRUCTION), std::string::npos);
  EXPECT_NE(out.find("within about 100 tokens"), std::string::npos);
  EXPECT_NE(out.find(COMPACT_CODE_INSTRUCTION), std::string::npos);
  EXPECT_EQ(out.find(FRUGAL_TOOLS_MARKER), std::string::npos);
}

// Both histories are later turns: one ends in a new user message, the other in a pending tool
// call. With a tool declared, every instruction is held back and the body must come out unchanged.
TEST(OutputControl, LaterTurnWithToolsGetsNothing) {
  Options o;
  o.concise = true;
  o.token_budget = 100;
  o.compact_code = true;
  o.anti_overthink = true;
  o.frugal_tools = true;
  for (std::string_view history :
       {R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"},
           {"role":"user","content":"c"}])",
        R"([{"role":"user","content":"a"},{"role":"assistant","content":null,
           "tool_calls":[{"id":"1","function":{"name":"t","arguments":"{}"}}]}])"}) {
    const std::string body = std::string(R"({"model":"o3","reasoning_effort":"high",)") +
                             R"("tools":[{"type":"function","function":{"name":"t"}}],)" +
                             R"("messages":)" + std::string(history) + "}";
    EXPECT_EQ(run(o, body), normalized(body)) << history;
  }
  // The same request without tools gets the concise and anti-overthinking instructions.
  const std::string body =
      R"({"model":"o3","messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":"c"}]})";
  const std::string out = run(o, body);
  EXPECT_NE(out.find(CONCISE_INSTRUCTION), std::string::npos);
  EXPECT_NE(out.find(ANTI_OVERTHINK_MARKER), std::string::npos);
}

// Whether the frugal-tools text is added depends on the model name, and each case fixes the
// expected answer. An unrecognised local name gets the text.
TEST(OutputControl, FrugalToolsByRatingAndMarker) {
  Options o;
  o.frugal_tools = true;
  struct Case {
    std::string_view model;
    bool expected;
  };
  for (const Case& c :
       {Case{"hunyuan-t1-20250711", false}, Case{"grok-4.3", true}, Case{"my-local-model", true},
        Case{"llama-13b", false}, Case{"claude-opus-4", true}}) {
    const std::string body = std::string(R"({"model":")") + std::string(c.model) +
                             R"(","tools":[{"type":"function","function":{"name":"t"}}],)" +
                             R"("messages":[{"role":"user","content":"hi"}]})";
    const std::string out = run(o, body);
    EXPECT_EQ(out.find(FRUGAL_TOOLS_MARKER) != std::string::npos, c.expected) << c.model;
  }
  // Without a model member, the context's hint names the model.
  {
    StageContext context =
        context_of(R"({"tools":[{"name":"t"}],"messages":[{"role":"user","content":"hi"}]})",
                   Provider::Anthropic);
    // The Anthropic body has no model member, so the stage must read the name from model_hint.
    // This name is one that gets no text in the table above.
    context.model_hint = "hunyuan-t1-20250711";
    Extras extras;
    ASSERT_TRUE(OutputControlStage(o, &english)
                    .run(context, *adapter_for(Provider::Anthropic), extras)
                    .ok());
    EXPECT_EQ(compact(context).find(FRUGAL_TOOLS_MARKER), std::string::npos);
  }
  // A system text that already asks for it.
  const std::string marked =
      R"({"tools":[{"type":"function","function":{"name":"t"}}],"messages":[{"role":"system","content":"Use the fewest tool-use turns please."},{"role":"user","content":"hi"}]})";
  // A system text that already holds FRUGAL_TOOLS_MARKER leaves the body untouched.
  EXPECT_EQ(run(o, marked), normalized(marked));
  // The marker in a user text does not count.
  const std::string in_user =
      R"({"tools":[{"type":"function","function":{"name":"t"}}],"messages":[{"role":"user","content":"fewest tool-use turns"}]})";
  // Only system texts are searched for the marker, so here the instruction is still added. The
  // check looks for its first 30 characters.
  EXPECT_NE(run(o, in_user).find(FRUGAL_TOOLS_INSTRUCTION.substr(0, 30)), std::string::npos);
}

TEST(OutputControl, AntiOverthinking) {
  Options o;
  o.anti_overthink = true;
  struct Case {
    std::string_view body;
    bool expected;
  };
  // A reasoning-style model gets the text, and a plain one gets it only when a reasoning key is
  // present. An unknown name does not get it, and a system text already holding the marker blocks
  // it.
  const Case cases[] = {
      {R"({"model":"o3","messages":[{"role":"user","content":"hi"}]})", true},
      {R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]})", false},
      {R"({"model":"gpt-4o","reasoning_effort":"low","messages":[{"role":"user","content":"hi"}]})",
       true},
      {R"({"model":"claude-sonnet-4","messages":[{"role":"user","content":"hi"}]})", true},
      {R"({"model":"my-local-model","messages":[{"role":"user","content":"hi"}]})", false},
      {R"({"model":"o3","messages":[{"role":"system","content":"Please commit to it immediately."},{"role":"user","content":"hi"}]})",
       false},
  };
  for (const Case& c : cases) {
    const std::string out = run(o, c.body);
    // The body must change exactly when the anti-overthinking text appears, so nothing else may be
    // appended in these cases.
    EXPECT_EQ(out != normalized(c.body), c.expected) << c.body;
    EXPECT_EQ(out.find("Do not restart") != std::string::npos, c.expected) << c.body;
  }
  // Its exact text, line feed included.
  EXPECT_EQ(run(o, R"({"model":"deepseek-reasoner","messages":[{"role":"user","content":"hi"}]})"),
            normalized(std::string(R"({"model":"deepseek-reasoner",)") +
                       chat_with_system(ANTI_OVERTHINK_INSTRUCTION, USER).substr(1)));
}

TEST(OutputControl, MarkerAppendedEarlierInTheRunCounts) {
  // A system text built by this run is read afresh: nothing is appended twice.
  Options o;
  o.frugal_tools = true;
  o.anti_overthink = true;
  // On Anthropic the stage writes a top-level system string. The two instructions are joined by a
  // blank line, frugal tools first. The anti-overthinking text is still added because the system
  // text built earlier in this run already holds the frugal marker but not its own.
  const std::string out =
      run(o, R"({"model":"o3","tools":[{"name":"t"}],"messages":[{"role":"user","content":"hi"}]})",
          Provider::Anthropic);
  EXPECT_EQ(
      out,
      normalized(
          std::string(
              R"({"model":"o3","tools":[{"name":"t"}],"messages":[{"role":"user","content":"hi"}],"system":)") +
          [] {
            std::string s;
            json::write_string(std::string(FRUGAL_TOOLS_INSTRUCTION) + "\n\n" +
                                   std::string(ANTI_OVERTHINK_INSTRUCTION),
                               s);
            return s;
          }() +
          "}"));
}

TEST(OutputControl, LanguageLine) {
  Options o;
  o.concise = true;
  const char* const english_text =
      "Could you please explain how the garbage collector in this runtime decides when to run, "
      "and whether there is a way to tune it so that long pauses happen less often during the "
      "busy hours of the day?";
  const char* const french_text =
      "Pourriez-vous m'expliquer comment le ramasse-miettes de cet environnement décide quand il "
      "doit s'exécuter, et s'il existe un moyen de le régler pour que les longues pauses arrivent "
      "moins souvent pendant les heures chargées de la journée ?";
  auto with_user = [](const char* text) {
    std::string s;
    json::write_string(text, s);
    return std::string(R"({"messages":[{"role":"user","content":)") + s + "}]}";
  };
  auto has_line = [](const std::string& out) {
    return out.find(LANGUAGE_INSTRUCTION) != std::string::npos;
  };
  // detect_language is the real detector. The long English question is confident enough to need no
  // line, while the French one gets it.
  EXPECT_FALSE(has_line(run(o, with_user(english_text), Provider::OpenAi, &detect_language)));
  EXPECT_TRUE(has_line(run(o, with_user(french_text), Provider::OpenAi, &detect_language)));
  // Too short to be sure of English.
  EXPECT_TRUE(has_line(run(o, FIRST_TURN, Provider::OpenAi, &detect_language)));
  // No user text at all: an empty sample has no confident language.
  EXPECT_TRUE(has_line(run(o, R"({"messages":[{"role":"assistant","content":"hello there"}]})",
                           Provider::OpenAi, &english)));
  // The line follows the instructions in the same system text.
  EXPECT_EQ(
      run(o, with_user(french_text), Provider::OpenAi, &detect_language),
      chat_with_system(std::string(CONCISE_INSTRUCTION) + "\n" + std::string(LANGUAGE_INSTRUCTION),
                       with_user(french_text).substr(13, with_user(french_text).size() - 15)));
  // Nothing appended: no language line, whatever the language.
  Options none;
  // Anti-overthinking with no model member appends nothing here. With nothing appended, the
  // language line is not added either, even for French.
  none.anti_overthink = true;
  EXPECT_EQ(run(none, with_user(french_text), Provider::OpenAi, &detect_language),
            normalized(with_user(french_text)));
}

TEST(OutputControl, OutputLimitIsNeverOverwritten) {
  Options o;
  o.max_tokens = 512;
  // An existing limit stays whether it is below (100) or above (1024) the configured 512. A
  // missing limit is written under each provider's own key: max_completion_tokens for OpenAI chat,
  // max_tokens for Anthropic and generationConfig.maxOutputTokens for Google.
  EXPECT_EQ(run(o, R"({"max_tokens":100,"messages":[]})"),
            normalized(R"({"max_tokens":100,"messages":[]})"));
  EXPECT_EQ(run(o, R"({"messages":[]})"),
            normalized(R"({"messages":[],"max_completion_tokens":512})"));
  EXPECT_EQ(run(o, R"({"max_tokens":1024,"messages":[]})", Provider::Anthropic),
            normalized(R"({"max_tokens":1024,"messages":[]})"));
  EXPECT_EQ(run(o, R"({"messages":[]})", Provider::Anthropic),
            normalized(R"({"messages":[],"max_tokens":512})"));
  EXPECT_EQ(
      run(o, R"({"contents":[],"generationConfig":{"maxOutputTokens":64}})", Provider::Google),
      normalized(R"({"contents":[],"generationConfig":{"maxOutputTokens":64}})"));
  EXPECT_EQ(run(o, R"({"contents":[]})", Provider::Google),
            normalized(R"({"contents":[],"generationConfig":{"maxOutputTokens":512}})"));
}

TEST(OutputControl, AnthropicAndGoogleBodies) {
  Options o;
  o.concise = true;
  // An existing Anthropic system string is kept, and the instruction follows it after a blank
  // line. Google instead gets a new systemInstruction with one text part.
  EXPECT_EQ(
      run(o, R"({"system":"Be kind.","messages":[{"role":"user","content":"hi"}]})",
          Provider::Anthropic),
      normalized(std::string(R"({"system":"Be kind.\n\n)") + std::string(CONCISE_INSTRUCTION) +
                 R"(","messages":[{"role":"user","content":"hi"}]})"));
  EXPECT_EQ(run(o, R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})", Provider::Google),
            normalized(std::string(R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],)") +
                       R"("systemInstruction":{"parts":[{"text":")" +
                       std::string(CONCISE_INSTRUCTION) + R"("}]}})"));
  // A Google later turn with tools: busy, no concise instruction.
  const std::string later =
      R"({"tools":[{"functionDeclarations":[{"name":"f"}]}],"contents":[{"role":"user","parts":[{"text":"a"}]},{"role":"model","parts":[{"functionCall":{"name":"f","args":{}}}]}]})";
  EXPECT_EQ(run(o, later, Provider::Google), normalized(later));
}

TEST(OutputControl, NonObjectBodies) {
  Options o;
  o.concise = true;
  o.max_tokens = 5;
  o.anti_overthink = true;
  // Array and null bodies pass through untouched even with a limit and instructions set, and the
  // run must still succeed.
  EXPECT_EQ(run(o, "[]"), "[]");
  EXPECT_EQ(run(o, "null", Provider::Google), "null");
}

TEST(ProseLines, Rules) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  // The cases show the expected behaviour. Lines split on line feeds and a carriage return before
  // one is dropped. No empty line follows a final line feed. Code-like lines and lines indented by
  // four spaces or a tab are dropped, while three spaces, a blank line and a path are kept.
  // "a/b/c//d" is dropped but "a/b/c/d" is kept.
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n\r\n", {"a", "b", ""}},
      {"x = f(a, b);\nPlease fix f(a).", {"Please fix f(a)."}},
      {"    indented prose\n\ttabbed\n   three spaces", {"   three spaces"}},
      {"  \t  \nif (a) { b(); }\n", {"  \t  "}},
      {"path/to/file is here", {"path/to/file is here"}},
      {"a/b/c/d", {"a/b/c/d"}},
      {"a/b/c//d", {}},
      {"日本語(テスト)", {"日本語(テスト)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prose_lines(c.text), c.lines) << c.text;
}

TEST(LanguageSample, CodeIsBlankedAndUsersAreReadNewestFirst) {
  const StageContext context = context_of(
      R"({"messages":[{"role":"user","content":"older text"},
          {"role":"assistant","content":"not a user"},
          {"role":"user","content":"```\nint x = 1;\n```"},
          {"role":"user","content":[{"type":"text","text":"use `foo()` and ~~~\nbar\n~~~ here"}]}]})",
      Provider::OpenAi);
  // Newest user text first, each followed by a space, with the assistant text skipped. Each fenced
  // block and each inline span becomes one space, so "use `foo()` and ~~~…~~~ here" gives "use
  // and   here". The fenced-only message then leaves a space plus its separator.
  EXPECT_EQ(language_sample(context, *adapter_for(Provider::OpenAi)),
            "use   and   here   older text ");
  // Unclosed fences stay as they are; backticks pair up as inline code.
  const StageContext open =
      context_of(R"({"messages":[{"role":"user","content":"~~~py and ```x"}]})", Provider::OpenAi);
  // The ~~~ fence never closes and stays. The "``" at the start of ```x reads as an empty inline
  // span and becomes a space, leaving " `x".
  EXPECT_EQ(language_sample(open, *adapter_for(Provider::OpenAi)), "~~~py and  `x ");
  const StageContext ticks =
      context_of(R"({"messages":[{"role":"user","content":"``py and `x"}]})", Provider::OpenAi);
  // "``" is again an empty inline span. The lone backtick before x has no partner and stays.
  EXPECT_EQ(language_sample(ticks, *adapter_for(Provider::OpenAi)), " py and `x ");
}

TEST(LanguageSample, NeverExceeds4097Bytes) {
  const std::string long_word(5000, 'a');
  const std::string body = std::string(R"({"messages":[{"role":"user","content":"second"},)") +
                           R"({"role":"user","content":")" + long_word + R"("}]})";
  const StageContext context = context_of(body, Provider::OpenAi);
  const std::string sample = language_sample(context, *adapter_for(Provider::OpenAi));
  // The newest text is the 5000-byte word. It is cut to 4096 bytes plus its space, which leaves no
  // room for "second".
  EXPECT_EQ(sample, std::string(4096, 'a') + " ");
  // A text that stops short of the limit leaves room for the next one.
  std::string e_text;
  for (int i = 0; i < 2047; ++i)
    e_text += "é";  // 4,094 bytes
  const std::string body2 = std::string(R"({"messages":[{"role":"user","content":"ééé"},)") +
                            R"({"role":"user","content":")" + e_text + R"("}]})";
  // The newest text here is e_text. With its separator it takes 4095 bytes, so one byte of the
  // 4096 remains for "ééé". Since é is two bytes, none of it is taken, and only its separator
  // space follows. The sample is 4096 bytes in all.
  const std::string sample2 =
      language_sample(context_of(body2, Provider::OpenAi), *adapter_for(Provider::OpenAi));
  // 4,094 + space, then one more byte fits but not half an é: nothing, then a space.
  EXPECT_EQ(sample2, e_text + "  ");
}

}  // namespace
}  // namespace quobrel

namespace quobrel {
namespace {

// The blanking is checked against Python's re module running the two patterns it stands for.
TEST(BlankCode, AgreesWithTheRegularExpressions) {
  // The fixed seed makes the 3000 inputs the same on every run. Each input is 0 to 15 pieces,
  // mixing fences, backticks, tildes, line feeds and a two-byte é.
  std::mt19937 random(7);
  const std::string_view pieces[] = {"`", "``", "```", "~", "~~~", "\n", "a", " ", "é", "x\n"};
  json::Array inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = static_cast<int>(random() % 16);
    for (int k = 0; k < n; ++k)
      s += pieces[random() % std::size(pieces)];
    inputs.push_back(json::Value(std::move(s)));
  }
  const std::string path = std::string(QUOBREL_BINARY_DIR) + "/blank_code_cases.json";
  {
    // Closing this scope flushes and closes the file before Python reads it.
    std::ofstream out(path);
    out << json::to_compact(json::Value(inputs));
  }
  // The fence pattern runs first, non-greedy and across lines; then the inline pattern runs on its
  // result. Each match becomes one space. ensure_ascii=False keeps é as UTF-8 so the strings
  // compare byte for byte.
  const std::string script =
      "import json,re,sys\n"
      "xs=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "f=re.compile(r'(?s)```.*?```|~~~.*?~~~'); g=re.compile(r'`[^`\\n]*`')\n"
      "print(json.dumps([g.sub(' ',f.sub(' ',x)) for x in xs],ensure_ascii=False))\n";
  const std::string script_path = std::string(QUOBREL_BINARY_DIR) + "/blank_code_oracle.py";
  {
    std::ofstream out(script_path);
    out << script;
  }
  const std::string command = std::string(QUOBREL_PYTHON) + " " + script_path + " " + path;
  // popen reads the script's standard output, and pclose must report a zero status for the
  // oracle's answer to be used.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  // trim removes the line feed that print adds before parsing.
  Result<json::Value> expected = json::parse(text::trim(output));
  ASSERT_TRUE(expected.ok()) << output.substr(0, 200);
  ASSERT_EQ(expected->as_array().size(), inputs.size());
  // Stops at the first input that differs and prints it.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    ASSERT_EQ(blank_code(inputs[i].as_string()), expected->as_array()[i].as_string())
        << inputs[i].as_string();
}

}  // namespace
}  // namespace quobrel
