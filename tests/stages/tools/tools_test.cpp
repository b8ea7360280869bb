/*
 * Tests ToolStage, which edits the tool list of a request body in each provider shape. Its three
 * independent switches are selection, which drops tools the conversation gives no reason to keep;
 * description trimming; and schema minifying, which strips annotation keywords. Selection runs
 * only on a first turn. It scores tools with BM25F over name, description and parameter terms
 * against a query built from the newest texts. It also keeps tools named as whole words, tools
 * forced by tool_choice and tools without a name, and when nothing matches every tool stays.
 */
#include "stages/tools/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/pointer.h"
#include "provider/adapter.h"
#include "provider/adapter_fixtures.h"
#include "text/unicode.h"

namespace quobrel {
namespace {

using testing::compact;
using testing::context_of;
using testing::normalized;

const StopWordSet& english() {
  return stopwords_for_language("en");
}

// Works on a copy, so the shared constant stages stay untouched. Each run must succeed and add no
// extras, and the compact body it returns is compared with normalized inputs.
std::string run(const ToolStage& stage_in, std::string_view body, Provider provider) {
  ToolStage stage = stage_in;
  StageContext context = context_of(body, provider);
  Extras extras;
  EXPECT_TRUE(stage.run(context, *adapter_for(provider), extras).ok());
  EXPECT_TRUE(extras.empty());
  return compact(context);
}

const ToolStage SELECT(300, /*select=*/true, /*trim_desc=*/false, /*minify_schema=*/false);

// The names of the tools left in an OpenAI Chat or Anthropic body.
std::vector<std::string> tool_names(std::string_view body, Provider provider) {
  const StageContext context = context_of(body, provider);
  std::vector<std::string> names;
  for (const ToolInfo& t : adapter_for(provider)->list_tools(context))
    names.push_back(t.name);
  return names;
}

using Names = std::vector<std::string>;

// The name depends only on the trim switch: 'tool_trim' when trimming is on, 'tools' otherwise. A
// default config is not wanted, switching on schema minifying is enough, and from_config carries
// tool_trim_desc into the name.
TEST(ToolStage, Answers) {
  EXPECT_EQ(ToolStage(300, true, false, false).name(), "tools");
  EXPECT_EQ(ToolStage(300, false, false, true).name(), "tools");
  EXPECT_EQ(ToolStage(300, true, true, true).name(), "tool_trim");
  const ToolStage stage(300, false, true, false);
  EXPECT_EQ(stage.name(), "tool_trim");
  EXPECT_EQ(stage.bypass_token_gate(), TokenGate::Applies);
  EXPECT_EQ(stage.edit_scope(), EditScope::ToolsOnly);
  EXPECT_FALSE(stage.needs_quality_gate());

  DenseConfig config;
  EXPECT_FALSE(ToolStage::wanted(config));
  config.tool_minify_schema = true;
  config.tool_max_desc_chars = 77;
  EXPECT_TRUE(ToolStage::wanted(config));
  EXPECT_EQ(ToolStage::from_config(config).name(), "tools");
  config.tool_trim_desc = true;
  EXPECT_EQ(ToolStage::from_config(config).name(), "tool_trim");
}

// Terms split at spaces, hyphens and underscores but keep inner apostrophes, and duplicates and
// English stop words drop out. Case is kept, so 'The' survives where 'the' does not. Single
// letters and '7' vanish while '42' and 'é', two bytes in UTF-8, stay.
TEST(DistinctTerms, Rules) {
  auto terms = [](std::string_view text) {
    const TermSet t = distinct_terms(text, english());
    std::vector<std::string> v(t.begin(), t.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(terms("fetch_weather"), (Names{"fetch", "weather"}));
  EXPECT_EQ(terms("get_weather"), (Names{"weather"}));  // "get" is a stop word
  EXPECT_EQ(terms("the weather and the weather"), (Names{"weather"}));
  EXPECT_EQ(terms("a b c x_y é 42 7"), (Names{"42", "é"}));
  EXPECT_EQ(terms("The Weather"), (Names{"The", "Weather"}));  // no case folding here
  EXPECT_EQ(terms("foo-bar __init__ rock'n'roll"), (Names{"bar", "foo", "init", "rock'n'roll"}));
  EXPECT_TRUE(terms("the of and").empty());
  EXPECT_TRUE(terms("").empty());
}

// Only top-level property names count, lowercased and split at underscores, so 'City_Zip' gives
// city and zip while the nested 'deep' is ignored. Descriptions inside properties add nothing. The
// parameters spelling is read only when input_schema has no properties member: a properties array
// blocks the fallback and gives nothing.
TEST(ParameterTerms, Rules) {
  auto terms = [](std::string_view declaration) {
    const TermSet t = parameter_terms(testing::parse_json(declaration), english());
    std::vector<std::string> v(t.begin(), t.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(
      terms(
          R"({"input_schema":{"properties":{"City_Zip":{},"units":{"properties":{"deep":{}}}}}})"),
      (Names{"city", "units", "zip"}));
  EXPECT_EQ(terms(R"({"parameters":{"properties":{"recipient":{"description":"who gets it"}}}})"),
            (Names{"recipient"}));
  // The second spelling only when the first pointer leads nowhere.
  EXPECT_TRUE(
      terms(R"({"input_schema":{"properties":[]},"parameters":{"properties":{"x1":{}}}})").empty());
  EXPECT_EQ(terms(R"({"input_schema":{},"parameters":{"properties":{"x1":{}}}})"), (Names{"x1"}));
  EXPECT_TRUE(terms(R"({"parameters":{"type":"object"}})").empty());
  EXPECT_TRUE(terms(R"("not an object")").empty());
}

// bm25_idf(N, df) is log((N - df + 0.5) / (df + 0.5) + 1), so (2, 1) gives log 2 and a term found
// in every document still scores above zero. 'paris' occurs nowhere and adds nothing, so only
// documents holding 'weather' score.
TEST(Bm25, IdfAndScores) {
  EXPECT_DOUBLE_EQ(bm25_idf(2, 1), std::log(2.0));
  EXPECT_DOUBLE_EQ(bm25_idf(10, 1), std::log(9.5 / 1.5 + 1));
  EXPECT_GT(bm25_idf(3, 3), 0.0);
  std::vector<ToolDocument> docs(3);
  docs[0].name_terms = {"get", "weather"};
  docs[1].description_terms = {"weather", "forecast", "today"};
  docs[2].parameter_terms = {"recipient"};
  const std::vector<double> scores = bm25f_scores(docs, {"weather", "paris"});
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_GT(scores[0], 0.0);
  EXPECT_GT(scores[1], 0.0);
  EXPECT_EQ(scores[2], 0.0);
  // The name field outweighs the description field for the same term.
  EXPECT_GT(scores[0], scores[1]);
  // By hand: df 2 of 3; name: length 2, average 2/3 raised to 1.
  const double idf = std::log((3 - 2 + 0.5) / 2.5 + 1);
  // The name field counts the term as 4.0 and uses b = 0.75. The average name length 2/3 is raised
  // to 1, so s = 4 / (0.25 + 0.75 * 2 / 1) ≈ 2.286. With k1 = 1.2 the score is log(1.6) * 2.286 /
  // 3.486 ≈ 0.470 * 0.656 ≈ 0.308.
  const double s = 4.0 / (0.75 * 2 / 1.0 + 0.25);
  EXPECT_NEAR(scores[0], idf * s / (s + 1.2), 1e-12);
}

// 'weather' is the only shared term, so send_email goes.
TEST(ToolSelection, WeatherKeepsTheMatchingToolOnly) {
  const std::string body =
      R"({"messages":[{"role":"user","content":"What is the weather in Paris?"}],
      "tools":[{"type":"function","function":{"name":"get_weather"}},
               {"type":"function","function":{"name":"send_email"}}]})";
  EXPECT_EQ(tool_names(run(SELECT, body, Provider::OpenAi), Provider::OpenAi),
            (Names{"get_weather"}));
}

// A single tool leaves nothing to choose, and a conversation with several non-system messages is a
// later turn; in both cases the body comes back unchanged.
TEST(ToolSelection, SingleToolOrLaterTurnSelectsNothing) {
  const std::string one = R"({"messages":[{"role":"user","content":"weather"}],
      "tools":[{"type":"function","function":{"name":"send_email"}}]})";
  EXPECT_EQ(run(SELECT, one, Provider::OpenAi), normalized(one));
  const std::string later = R"({"messages":[{"role":"user","content":"What is the weather?"},
      {"role":"assistant","content":"Where?"},{"role":"user","content":"Paris"}],
      "tools":[{"type":"function","function":{"name":"get_weather"}},
               {"type":"function","function":{"name":"send_email"}}]})";
  EXPECT_EQ(run(SELECT, later, Provider::OpenAi), normalized(later));
}

TEST(ToolSelection, NameMentions) {
  // "get" is a stop word, so the tool named so has no terms: only a mention keeps it.
  struct Case {
    std::string_view text;
    Names kept;
  };
  // Kept tools stay in their original order. 'forget', 'get_all', 'get1', 'xget' and a 'get'
  // touching a non-ASCII letter are not mentions, so there only get_weather survives, through
  // 'weather'. Case matters. With neither a shared term nor a mention, every tool stays, zzz_other
  // included.
  const Case cases[] = {
      {"please get it, zebra", {"get"}},  // no shared term at all, but a mention
      {"please use get now for the weather", {"get_weather", "get"}},
      {"forget the weather", {"get_weather"}},
      {"get_all the weather", {"get_weather"}},
      {"get1 or xget for the weather", {"get_weather"}},
      {"weather: (get)", {"get_weather", "get"}},
      {"weather; éget or geté", {"get_weather"}},
      {"weather getget get", {"get_weather", "get"}},
      {"weather Get GET", {"get_weather"}},            // case-sensitive
      {"zebra", {"get_weather", "get", "zzz_other"}},  // nothing found: all stay
  };
  for (const Case& c : cases) {
    std::string text;
    // write_string adds the quotes and escapes, so the text can be spliced into the JSON body.
    json::write_string(c.text, text);
    const std::string body = std::string(R"({"messages":[{"role":"user","content":)") + text +
                             R"(}],"tools":[{"name":"get_weather"},{"name":"get"},)" +
                             R"({"name":"zzz_other"}]})";
    EXPECT_EQ(tool_names(run(SELECT, body, Provider::Anthropic), Provider::Anthropic), c.kept)
        << c.text;
  }
  // A mention in any text counts, the system text and earlier messages included.
  const std::string body = R"({"system":"Prefer get when unsure.","messages":[{"role":"user",
      "content":"What is the weather?"}],"tools":[{"name":"get_weather"},{"name":"get"},
      {"name":"zzz_other"}]})";
  EXPECT_EQ(tool_names(run(SELECT, body, Provider::Anthropic), Provider::Anthropic),
            (Names{"get_weather", "get"}));
  // 'research' and 'search_all' are no mentions of 'search' (and share no term with it).
  const std::string research =
      R"({"messages":[{"role":"user","content":"do research on the weather"}],
      "tools":[{"name":"get_weather"},{"name":"search"}]})";
  EXPECT_EQ(tool_names(run(SELECT, research, Provider::Anthropic), Provider::Anthropic),
            (Names{"get_weather"}));
}

// Stop words only, a word no tool shares, or empty text: no tool scores, so none is removed.
TEST(ToolSelection, NothingSharedOrOnlyStopWordsKeepsEverything) {
  for (std::string_view text : {"the of and", "Bonjour", ""}) {
    std::string s;
    json::write_string(text, s);
    const std::string body = std::string(R"({"messages":[{"role":"user","content":)") + s +
                             R"(}],"tools":[{"name":"get_weather"},{"name":"send_email"}]})";
    EXPECT_EQ(run(SELECT, body, Provider::Anthropic), normalized(body)) << text;
  }
}

// alpha matches 'invoice' in its description and beta matches 'recipient' among its parameter
// names; gamma shares nothing and goes.
TEST(ToolSelection, DescriptionsAndParametersCount) {
  const std::string body = R"({"system":"You help.","messages":[{"role":"user","content":
      "Send a note to the recipient about the invoice"}],
      "tools":[{"name":"alpha","description":"Looks up invoice records."},
               {"name":"beta","input_schema":{"type":"object","properties":{"recipient":{}}}},
               {"name":"gamma","description":"Plays music."}]})";
  EXPECT_EQ(tool_names(run(SELECT, body, Provider::Anthropic), Provider::Anthropic),
            (Names{"alpha", "beta"}));
}

// The Responses shape keeps name and parameters on the tool itself and the text in input parts;
// 'translate' links the request to translate_text alone.
TEST(ToolSelection, OpenAiResponsesShape) {
  const std::string body = R"({"model":"gpt-5","instructions":"Be brief.",
      "input":[{"role":"user","content":[{"type":"input_text","text":"Translate this invoice"}]}],
      "tools":[{"type":"function","name":"translate_text","parameters":{"properties":{"text":{}}}},
               {"type":"function","name":"book_flight","parameters":{"properties":{"from":{}}}}]})";
  const std::string out = run(SELECT, body, Provider::OpenAi);
  EXPECT_NE(out.find("translate_text"), std::string::npos);
  EXPECT_EQ(out.find("book_flight"), std::string::npos);
}

// A tool that tool_choice forces stays even when nothing in the conversation points at it.
TEST(ToolSelection, ForcedToolsAreAlwaysKept) {
  struct Case {
    Provider provider;
    std::string body;
    std::string_view forced;
  };
  const std::string user =
      R"("messages":[{"role":"user","content":"What is the weather in Paris?"}])";
  // One forcing form per row: a Chat function choice, a Responses function choice, an
  // allowed_tools list, an Anthropic tool choice, and the Google config in camelCase and in
  // snake_case. In each row send_email stays beside get_weather while play_music goes.
  const Case cases[] = {
      {Provider::OpenAi,
       R"({"tool_choice":{"type":"function","function":{"name":"send_email"}},)" + user +
           R"(,"tools":[{"type":"function","function":{"name":"get_weather"}},{"type":"function","function":{"name":"send_email"}},{"type":"function","function":{"name":"play_music"}}]})",
       "send_email"},
      {Provider::OpenAi,
       R"({"tool_choice":{"type":"function","name":"send_email"},"input":[{"role":"user","content":"What is the weather in Paris?"}],"tools":[{"type":"function","name":"get_weather"},{"type":"function","name":"send_email"},{"type":"function","name":"play_music"}]})",
       "send_email"},
      {Provider::OpenAi,
       R"({"tool_choice":{"type":"allowed_tools","mode":"auto","tools":[{"type":"function","name":"send_email"}]},"input":[{"role":"user","content":"What is the weather in Paris?"}],"tools":[{"type":"function","name":"get_weather"},{"type":"function","name":"send_email"},{"type":"function","name":"play_music"}]})",
       "send_email"},
      {Provider::Anthropic,
       R"({"tool_choice":{"type":"tool","name":"send_email"},)" + user +
           R"(,"tools":[{"name":"get_weather"},{"name":"send_email"},{"name":"play_music"}]})",
       "send_email"},
      {Provider::Google,
       R"({"toolConfig":{"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["send_email"]}},"contents":[{"role":"user","parts":[{"text":"What is the weather in Paris?"}]}],"tools":[{"functionDeclarations":[{"name":"get_weather"},{"name":"send_email"},{"name":"play_music"}]}]})",
       "send_email"},
      {Provider::Google,
       R"({"tool_config":{"function_calling_config":{"mode":"ANY","allowed_function_names":["send_email"]}},"contents":[{"role":"user","parts":[{"text":"What is the weather in Paris?"}]}],"tools":[{"functionDeclarations":[{"name":"get_weather"},{"name":"send_email"},{"name":"play_music"}]}]})",
       "send_email"},
  };
  for (const Case& c : cases) {
    const Names kept = tool_names(run(SELECT, c.body, c.provider), c.provider);
    EXPECT_EQ(kept, (Names{"get_weather", std::string(c.forced)})) << c.body;
  }
  // Without the tool choice the same request keeps only the weather tool.
  const std::string plain =
      "{" + user +
      R"(,"tools":[{"name":"get_weather"},{"name":"send_email"},{"name":"play_music"}]})";
  EXPECT_EQ(tool_names(run(SELECT, plain, Provider::Anthropic), Provider::Anthropic),
            (Names{"get_weather"}));
}

// Hosted tools of the Responses shape have no name and no description: selection cannot judge
// them, and a tool choice may force one by its type alone. They stay.
TEST(ToolSelection, ToolsWithoutANameStay) {
  // web_search and file_search have no name. Both stay beside get_weather, with and without a
  // tool_choice that names file_search by type alone, while send_email goes.
  const std::string tools =
      R"("tools":[{"type":"web_search"},{"type":"function","name":"get_weather"},)"
      R"({"type":"file_search","vector_store_ids":["vs_1"]},{"type":"function","name":"send_email"}])";
  const std::string input =
      R"("input":[{"role":"user","content":"What is the weather in Paris?"}])";
  for (std::string_view choice : {"", R"("tool_choice":{"type":"file_search"},)"}) {
    const std::string body = "{" + std::string(choice) + input + "," + tools + "}";
    const std::string out = run(SELECT, body, Provider::OpenAi);
    const json::Value kept = testing::parse_json(out);
    const json::Array& list = kept.get("tools")->as_array();
    ASSERT_EQ(list.size(), 3u) << out;
    EXPECT_EQ(list[0].get("type")->as_string(), "web_search");
    EXPECT_EQ(list[1].get("name")->as_string(), "get_weather");
    EXPECT_EQ(list[2].get("type")->as_string(), "file_search");
  }
  // With nothing relevant at all, nothing is removed, as before.
  const std::string body = R"({"input":[{"role":"user","content":"zebra"}],)" + tools + "}";
  EXPECT_EQ(run(SELECT, body, Provider::OpenAi), normalized(body));
}

TEST(ForcedToolNames, Shapes) {
  auto names = [](std::string_view body) { return forced_tool_names(testing::parse_json(body)); };
  EXPECT_EQ(names(R"({"tool_choice":"required"})"), Names{});
  EXPECT_EQ(names(R"({"tool_choice":{"type":"any"}})"), Names{});
  EXPECT_EQ(names(R"({"tool_choice":{"type":"function","function":{"name":"a"}}})"), Names{"a"});
  EXPECT_EQ(names(R"({"tool_choice":{"type":"allowed_tools","allowed_tools":{"mode":"required",
      "tools":[{"type":"function","function":{"name":"a"}},{"type":"function","name":"b"}]}}})"),
            (Names{"a", "b"}));
  EXPECT_EQ(
      names(R"({"toolConfig":{"functionCallingConfig":{"allowedFunctionNames":["a",3,"b"]}}})"),
      (Names{"a", "b"}));
  EXPECT_EQ(names("[]"), Names{});
}

// A Google built-in tool before the function declarations must not shift the pairing of tools
// with their parameter names.
TEST(ToolSelection, GoogleBuiltInToolDoesNotShiftParameters) {
  const std::string body =
      R"({"contents":[{"role":"user","parts":[{"text":"Tell me about the city of Lyon"}]}],
      "tools":[{"googleSearch":{}},
               {"functionDeclarations":[
                  {"name":"alpha","parameters":{"type":"object","properties":{"city":{}}}},
                  {"name":"beta","parameters":{"type":"object","properties":{"recipient":{}}}}]}]})";
  // tool_declarations skips the googleSearch entry, so the first declaration lines up with alpha,
  // whose 'city' parameter keeps it. beta is dropped and the built-in tool stays in place.
  const StageContext context = context_of(body, Provider::Google);
  const std::vector<const json::Value*> declarations =
      tool_declarations(context, *adapter_for(Provider::Google));
  ASSERT_EQ(declarations.size(), 2u);
  EXPECT_EQ(*declarations[0]->get("name")->if_string(), "alpha");
  EXPECT_EQ(
      run(SELECT, body, Provider::Google),
      normalized(
          R"({"contents":[{"role":"user","parts":[{"text":"Tell me about the city of Lyon"}]}],
      "tools":[{"googleSearch":{}},
               {"functionDeclarations":[
                  {"name":"alpha","parameters":{"type":"object","properties":{"city":{}}}}]}]})"));
}

// tool_declarations must hold one entry per tool the adapter lists, whatever the entries look
// like. The Chat and Anthropic shapes count every array element, a null function and bare values
// included. Google counts elements of each functionDeclarations array, here the object and the 7,
// and counts nothing when tools is not an array.
TEST(ToolDeclarations, FollowEachAdaptersListing) {
  struct Case {
    Provider provider;
    std::string_view body;
    std::size_t count;
  };
  const Case cases[] = {
      {Provider::OpenAi, R"({"tools":[{"type":"function","function":null},{"name":"x"},3]})", 3},
      {Provider::Anthropic, R"({"tools":[{"name":"x"},"y",{"function":{"name":"z"}}]})", 3},
      {Provider::Google,
       R"({"tools":[{"codeExecution":{}},{"functionDeclarations":[]},{"functionDeclarations":[{"name":"a"},7]},"x"]})",
       2},
      {Provider::Google, R"({"tools":{"functionDeclarations":[{"name":"a"}]}})", 0},
  };
  for (const Case& c : cases) {
    const StageContext context = context_of(c.body, c.provider);
    const ProviderAdapter& adapter = *adapter_for(c.provider);
    EXPECT_EQ(tool_declarations(context, adapter).size(), adapter.list_tools(context).size())
        << c.body;
    EXPECT_EQ(tool_declarations(context, adapter).size(), c.count) << c.body;
  }
}

// Minifying drops title, $schema, $comment, examples and blank descriptions. It turns a
// one-element type array into a string only when that element is a string, and keeps enum,
// default, format, required and non-string descriptions. Within one properties object, a
// description equal to an earlier sibling's is dropped, while $defs keeps its copy. It descends
// under items, not, contains, additionalProperties, the keyed maps and the anyOf, allOf and
// prefixItems arrays, but leaves an object given as oneOf untouched.
TEST(MinifySchema, Rules) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"type":["string"],"title":"X","description":"  "})", R"({"type":"string"})"},
      {R"({"$schema":"s","$comment":"c","examples":[1],"type":["string","null"],"enum":["a"],"default":"a","format":"date"})",
       R"({"type":["string","null"],"enum":["a"],"default":"a","format":"date"})"},
      {R"({"type":[3]})", R"({"type":[3]})"},
      {R"({"description":7})", R"({"description":7})"},
      {R"({"properties":{"a":{"description":"The id."},"b":{"description":"The id."},"c":{"description":" "}},
          "$defs":{"d":{"description":"The id.","title":"D"}}})",
       R"({"properties":{"a":{"description":"The id."},"b":{},"c":{}},"$defs":{"d":{"description":"The id."}}})"},
      {R"({"additionalProperties":false})", R"({"additionalProperties":false})"},
      {R"({"additionalProperties":{"title":"T","type":"string"}})",
       R"({"additionalProperties":{"type":"string"}})"},
      {R"({"items":{"title":"i"},"not":{"title":"n"},"contains":[{"title":"c"}],"propertyNames":{"title":"p"},"additionalItems":{"title":"a"}})",
       R"({"items":{},"not":{},"contains":[{}],"propertyNames":{},"additionalItems":{}})"},
      {R"({"anyOf":[{"title":"a"},3],"oneOf":{"title":"o"},"allOf":[{"examples":[]}],"prefixItems":[{"title":"p"}]})",
       R"({"anyOf":[{},3],"oneOf":{"title":"o"},"allOf":[{}],"prefixItems":[{}]})"},
      {R"({"patternProperties":{"^x":{"title":"t"}},"definitions":{"q":{"$comment":"c"}},"required":["title"]})",
       R"({"patternProperties":{"^x":{}},"definitions":{"q":{}},"required":["title"]})"},
      // Members named like keywords inside "properties" are property names, not keywords.
      {R"({"properties":{"title":{"type":"string"},"examples":{"title":"E"}}})",
       R"({"properties":{"title":{"type":"string"},"examples":{}}})"},
      {R"([{"title":"a"},{"title":"b"}])", R"([{},{}])"},
      {R"("plain")", R"("plain")"},
  };
  for (const Case& c : cases) {
    json::Value v = testing::parse_json(c.in);
    minify_schema(v, 300);
    EXPECT_EQ(compact(v), normalized(c.out)) << c.in;
  }
}

TEST(MinifySchema, SchemasDeeperThanAnyParsedBody) {
  // Values built by code may nest far deeper than the parser allows; minifying walks them
  // without a stack frame per level.
  constexpr int kDepth = 200000;
  json::Value schema = json::Object();
  json::Value* at = &schema;
  // Even levels nest through items and odd ones through properties/p, and each level carries a
  // title and a one-element type array to minify.
  for (int i = 0; i < kDepth; ++i) {
    json::Object& o = at->as_object();
    o.set("title", json::Value("T"));
    o.set("type", json::Value(json::Array{json::Value("object")}));
    if (i % 2 == 0) {
      at = &o.set("items", json::Object());
    } else {
      json::Object properties;
      properties.set("p", json::Object());
      at = o.set("properties", json::Value(std::move(properties))).get("p");
    }
  }
  minify_schema(schema, 300);
  int depth = 0;
  // Every level is checked: no title remains and each type array has become a string. The deepest
  // object is empty, so the loop stops there right after its title check.
  for (const json::Value* v = &schema; v != nullptr; ++depth) {
    ASSERT_EQ(v->get("title"), nullptr) << depth;
    if (depth == kDepth) break;
    ASSERT_TRUE(v->get("type")->is_string()) << depth;
    v = depth % 2 == 0 ? v->get("items") : json::pointer_get(*v, "/properties/p");
  }
  EXPECT_EQ(depth, kDepth);
}

// With a limit of 60 the result has at most 61 code points and still starts with the text's first
// sentence.
TEST(MinifySchema, ShortensLongDescriptions) {
  std::string long_text;
  for (int i = 0; i < 40; ++i)
    long_text += "Sentence number " + std::to_string(i) + " is here. ";
  json::Value v = testing::parse_json(std::string(R"({"description":")") + long_text + "\"}");
  minify_schema(v, 60);
  const std::string& d = v.get("description")->as_string();
  EXPECT_LT(text::count_code_points(d), 62u);
  EXPECT_TRUE(d.starts_with("Sentence number 0 is here."));
}

TEST(ToolStage, MinifyAndTrimOnEveryShape) {
  std::string long_desc;
  for (int i = 0; i < 30; ++i)
    long_desc += "This tool does thing " + std::to_string(i) + ". ";
  const ToolStage stage(50, /*select=*/true, /*trim_desc=*/true, /*minify_schema=*/true);
  // A later turn: selection is skipped, minifying and trimming still run.
  struct Case {
    Provider provider;
    std::string body;
    std::string description_pointer;
    std::string schema_pointer;
  };
  const std::string schema =
      R"({"type":"object","title":"Args","properties":{"q":{"type":["string"],"title":"Q"}}})";
  const Case cases[] = {
      {Provider::OpenAi,
       R"({"messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"},{"role":"user","content":"c"}],"tools":[{"type":"function","function":{"name":"f","description":")" +
           long_desc + R"(","parameters":)" + schema + "}}]}",
       "/tools/0/function/description", "/tools/0/function/parameters"},
      {Provider::Anthropic,
       R"({"messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"}],"tools":[{"name":"f","description":")" +
           long_desc + R"(","input_schema":)" + schema + "}]}",
       "/tools/0/description", "/tools/0/input_schema"},
      {Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"text":"a"}]},{"role":"model","parts":[{"text":"b"}]}],"tools":[{"functionDeclarations":[{"name":"f","description":")" +
           long_desc + R"(","parameters":)" + schema + "}]}]}",
       "/tools/0/functionDeclarations/0/description", "/tools/0/functionDeclarations/0/parameters"},
  };
  for (const Case& c : cases) {
    StageContext context = context_of(c.body, c.provider);
    ToolStage s = stage;
    Extras extras;
    // Each provider's description and schema are read through their own JSON pointers, so every
    // layout is checked in place.
    ASSERT_TRUE(s.run(context, *adapter_for(c.provider), extras).ok());
    const json::Value* d = json::pointer_get(context.body, c.description_pointer);
    ASSERT_TRUE(d && d->is_string()) << c.body;
    EXPECT_LE(text::count_code_points(d->as_string()), 51u) << d->as_string();
    EXPECT_TRUE(d->as_string().starts_with("This tool does thing 0."));
    EXPECT_EQ(compact(*json::pointer_get(context.body, c.schema_pointer)),
              normalized(R"({"type":"object","properties":{"q":{"type":"string"}}})"));
  }
}

TEST(ToolStage, SwitchesAreIndependent) {
  // Each tool's schema holds only a title, so minifying shows up as an empty object.
  const std::string body =
      R"({"messages":[{"role":"user","content":"What is the weather in Paris?"}],
      "tools":[{"name":"get_weather","input_schema":{"title":"T"}},{"name":"send_email","input_schema":{"title":"U"}}]})";
  // Minifying alone leaves both tools.
  EXPECT_EQ(run(ToolStage(300, false, false, true), body, Provider::Anthropic),
            normalized(R"({"messages":[{"role":"user","content":"What is the weather in Paris?"}],
      "tools":[{"name":"get_weather","input_schema":{}},{"name":"send_email","input_schema":{}}]})"));
  // Selection then minifying of what is left.
  EXPECT_EQ(run(ToolStage(300, true, false, true), body, Provider::Anthropic),
            normalized(R"({"messages":[{"role":"user","content":"What is the weather in Paris?"}],
      "tools":[{"name":"get_weather","input_schema":{}}]})"));
  // Nothing switched on: nothing changes.
  EXPECT_EQ(run(ToolStage(300, false, false, false), body, Provider::Anthropic), normalized(body));
}

// The bodies are non-objects, a non-array tools, non-object entries, an empty list and a nameless
// tool. With all switches on and a limit of 10, every provider returns them unchanged.
TEST(ToolStage, OddBodiesAreLeftAlone) {
  const ToolStage all(10, true, true, true);
  for (std::string_view body :
       {"[]", "null", R"({"tools":"x"})", R"({"tools":[1,null,"x",[]]})", R"({"tools":[]})",
        R"({"messages":[{"role":"user","content":"weather"}],"tools":[{"name":"a"},{"name":""}]})"})
    for (Provider p : {Provider::OpenAi, Provider::Anthropic, Provider::Google})
      EXPECT_EQ(run(all, body, p), normalized(body)) << body;
}

// The query takes texts newest first and stops once it holds more than 16,382 bytes.
TEST(ToolSelection, QueryStopsAfter16382Bytes) {
  // The user text is 16,382 or 16,383 bytes of 'zq' filler, which no tool shares. At 16,382 the
  // system text still joins the query, and its 'weather' keeps get_weather alone. One byte more
  // ends the query with the user text, nothing scores, and both tools stay.
  for (const std::size_t filler : {std::size_t{16382}, std::size_t{16383}}) {
    std::string user;
    while (user.size() < filler)
      user += "zq ";
    user.resize(filler, ' ');
    const std::string body = R"({"system":"Reports the weather.","messages":[{"role":"user",)"
                             R"("content":")" +
                             user +
                             R"("}],"tools":[{"name":"get_weather"},{"name":"send_email"}]})";
    // The newest text alone: 16,382 bytes leave room for the system text's "weather".
    const Names expected =
        filler == 16382 ? Names{"get_weather"} : Names{"get_weather", "send_email"};
    EXPECT_EQ(tool_names(run(SELECT, body, Provider::Anthropic), Provider::Anthropic), expected)
        << filler;
  }
}

// Stop words come from the query's first 2,048 bytes, or from the whole query when byte 2,048
// falls inside a character. "get" is an English stop word but not a French one.
TEST(ToolSelection, StopWordsFromTheFirst2048BytesOfTheQuery) {
  const std::string french_sentence =
      "le renard brun rapide saute par-dessus le chien paresseux pendant que le fermier regarde "
      "depuis le vieux porche en bois et boit son café lentement au soleil du matin. ";
  std::string english;
  for (int i = 0; i < 40; ++i)
    english += "then we get the report from the team and check every number in it again. ";
  // Without straddling, the first 2,048 bytes are French, where 'get' is no stop word, so the
  // English 'get' matches get_xylo and zebra_tool goes. When byte 2,048 falls inside 'é', the
  // whole, mostly English query applies and 'get' becomes a stop word. Then nothing matches and
  // both tools stay.
  for (const bool straddles : {false, true}) {
    std::string french;
    while (french.size() < 2100)
      french += french_sentence;
    // Cutting at a character boundary before padding with spaces keeps the French part whole, so
    // only the added 'é' decides where byte 2,048 falls.
    french.resize(text::floor_char_boundary(french, 2040));
    french.resize(straddles ? 2047 : 2048, ' ');
    if (straddles) french += "é";  // bytes 2,047 and 2,048
    const std::string body = R"({"messages":[{"role":"user","content":")" + french + " " + english +
                             R"("}],"tools":[{"name":"get_xylo"},{"name":"zebra_tool"}]})";
    const Names expected = straddles ? Names{"get_xylo", "zebra_tool"} : Names{"get_xylo"};
    EXPECT_EQ(tool_names(run(SELECT, body, Provider::Anthropic), Provider::Anthropic), expected)
        << straddles;
  }
}

TEST(ToolSelection, LongConversationsAndMultibyteQueries) {
  // The query keeps whole texts newest first; byte 2,048 inside a character is handled.
  std::string older(20000, 'x');
  std::string newest;
  for (int i = 0; i < 700; ++i)
    newest += "é";  // 1,400 bytes
  newest += " weather";
  for (int i = 0; i < 400; ++i)
    newest += " ü";
  // Two user messages make body a later turn, which comes back unchanged. single joins the newest
  // text and then the older one in one message. There get_weather stays through 'weather',
  // send_email stays through its name at the end of the 20,000 'x' bytes, and play_music goes.
  const std::string body =
      std::string(R"({"messages":[{"role":"user","content":")") + older +
      R"( send_email"},{"role":"user","content":")" + newest +
      R"("}],"tools":[{"name":"get_weather"},{"name":"send_email"},{"name":"play_music"}]})";
  // Two non-system messages: not a first turn, so select a single-message form.
  const std::string single =
      std::string(R"({"messages":[{"role":"user","content":")") + newest + " " + older +
      R"( send_email"}],"tools":[{"name":"get_weather"},{"name":"send_email"},{"name":"play_music"}]})";
  EXPECT_EQ(tool_names(run(SELECT, single, Provider::Anthropic), Provider::Anthropic),
            (Names{"get_weather", "send_email"}));
  EXPECT_EQ(run(SELECT, body, Provider::Anthropic), normalized(body));
}

}  // namespace
}  // namespace quobrel
