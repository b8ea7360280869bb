// Random bodies of the shapes the tool and output-control stages look at, through both stages
// with every adapter: nothing may crash, fail or hang, and the stages must be deterministic.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/write.h"
#include "provider/adapter.h"
#include "stages/output.h"
#include "stages/tools/tools.h"

namespace quobrel {
namespace {

// Member names used for random objects and for the extra top-level members. They mix the keys of
// the OpenAI, Anthropic and Google body shapes, so random objects often carry keys the stages
// inspect.
const char* const KEYS[] = {"tools",
                            "messages",
                            "contents",
                            "input",
                            "function",
                            "functionDeclarations",
                            "parameters",
                            "input_schema",
                            "properties",
                            "description",
                            "type",
                            "title",
                            "name",
                            "role",
                            "content",
                            "parts",
                            "text",
                            "tool_choice",
                            "toolConfig",
                            "functionCallingConfig",
                            "allowedFunctionNames",
                            "tool_calls",
                            "functionCall",
                            "items",
                            "anyOf",
                            "$defs",
                            "additionalProperties",
                            "model",
                            "reasoning_effort",
                            "system",
                            "max_tokens",
                            "generationConfig",
                            "maxOutputTokens",
                            "systemInstruction"};
// Reply strings for random values. random_messages draws roles only from the first four entries.
// The empty, blank, backtick and non-ASCII entries test text handling.
const char* const STRINGS[] = {"system",        "user",  "assistant", "model",         "tool_use",
                               "function_call", "none",  "weather",   "get_weather",   "```code```",
                               "The id.",       "  ",    "",          "é`x`\nfoo(a);", "search",
                               "object",        "string"};

// Builds a random JSON value. At depth 6 or more only scalars are picked, so nesting stops there.
// For example, an array built at depth 5 holds only null, bool, number or string children.
json::Value random_value(std::mt19937& random, int depth) {
  // A modulus of 4 allows only cases 0 to 3, the scalars. A modulus of 7 also allows case 4
  // (array) and cases 5 and 6 (object), so objects come up twice as often as arrays.
  const int pick = static_cast<int>(random() % (depth >= 6 ? 4 : 7));
  switch (pick) {
    case 0:
      return json::Value();
    case 1:
      return json::Value(random() % 2 == 0);
    case 2:
      // Numbers are whole values from 0 to 1999.
      return json::Value::number(static_cast<std::int64_t>(random() % 2000));
    case 3:
      return json::Value(STRINGS[random() % std::size(STRINGS)]);
    case 4: {
      json::Array a;
      // Arrays have 0 to 3 elements, so empty arrays occur.
      const int n = static_cast<int>(random() % 4);
      for (int i = 0; i < n; ++i)
        a.push_back(random_value(random, depth + 1));
      return json::Value(std::move(a));
    }
    default: {
      json::Object o;
      // Objects have 0 to 4 members with keys drawn from KEYS, so empty objects occur.
      const int n = static_cast<int>(random() % 5);
      for (int i = 0; i < n; ++i)
        o.set(KEYS[random() % std::size(KEYS)], random_value(random, depth + 1));
      return json::Value(std::move(o));
    }
  }
}

// Tool names include an empty name and "get", which is a prefix of "get_weather".
const char* const NAMES[] = {"get_weather", "search", "send_email", "", "play_music", "get"};
const char* const SCHEMA_KEYS[] = {"type",     "title",   "description", "properties",
                                   "items",    "anyOf",   "$defs",       "additionalProperties",
                                   "examples", "required"};

// Builds a random schema. Past depth 4, or by a one-in-eight chance, it returns a random value
// instead. That value can be a scalar, array or object, so schemas may be non-objects.
json::Value random_schema(std::mt19937& random, int depth) {
  if (depth > 4 || random() % 8 == 0) return random_value(random, 5);
  json::Object o;
  // Every object schema gets 1 to 5 keys.
  const int n = 1 + static_cast<int>(random() % 5);
  for (int i = 0; i < n; ++i) {
    const std::string_view key = SCHEMA_KEYS[random() % std::size(SCHEMA_KEYS)];
    if (key == "properties" || key == "$defs") {
      json::Object map;
      const int m = static_cast<int>(random() % 4);
      for (int k = 0; k < m; ++k)
        map.set(std::string(NAMES[random() % std::size(NAMES)]) + std::to_string(k),
                random_schema(random, depth + 1));
      o.set(std::string(key), json::Value(std::move(map)));
    } else if (key == "anyOf") {
      json::Array list;
      // anyOf always gets exactly two branches.
      for (int k = 0; k < 2; ++k)
        list.push_back(random_schema(random, depth + 1));
      o.set(std::string(key), json::Value(std::move(list)));
    } else if (key == "items" || key == "additionalProperties") {
      o.set(std::string(key), random_schema(random, depth + 1));
    } else if (key == "type" && random() % 2) {
      json::Array types;
      types.push_back(json::Value("string"));
      o.set(std::string(key), json::Value(std::move(types)));
    } else {
      // All remaining keys get a plain string, including "examples" and "required".
      o.set(std::string(key), json::Value(STRINGS[random() % std::size(STRINGS)]));
    }
  }
  return json::Value(std::move(o));
}

// Each declaration always has a name and has a description half the time. Its schema sits under
// either "parameters" or "input_schema".
json::Value random_declaration(std::mt19937& random) {
  json::Object d;
  d.set("name", json::Value(NAMES[random() % std::size(NAMES)]));
  if (random() % 2) d.set("description", json::Value(STRINGS[random() % std::size(STRINGS)]));
  d.set(random() % 2 ? "parameters" : "input_schema", random_schema(random, 0));
  return json::Value(std::move(d));
}

// Builds 0 to 4 tools. Case 0 is the OpenAI-style wrapper and case 1 is a functionDeclarations
// list of 0 to 2 entries. Case 2 is arbitrary JSON, and cases 3 and 4 give a bare declaration, two
// chances in five.
json::Value random_tools(std::mt19937& random) {
  json::Array tools;
  const int n = static_cast<int>(random() % 5);
  for (int i = 0; i < n; ++i) {
    switch (random() % 5) {
      case 0: {
        json::Object t;
        t.set("type", json::Value("function"));
        t.set("function", random_declaration(random));
        tools.push_back(json::Value(std::move(t)));
        break;
      }
      case 1: {
        json::Object t;
        json::Array decls;
        const int m = static_cast<int>(random() % 3);
        for (int k = 0; k < m; ++k)
          decls.push_back(random_declaration(random));
        t.set("functionDeclarations", json::Value(std::move(decls)));
        tools.push_back(json::Value(std::move(t)));
        break;
      }
      case 2:
        tools.push_back(random_value(random, 3));
        break;
      default:
        tools.push_back(random_declaration(random));
    }
  }
  return json::Value(std::move(tools));
}

// Builds 0 to 3 messages. The google flag picks parts-with-text entries, otherwise a content
// field.
json::Value random_messages(std::mt19937& random, bool google) {
  json::Array list;
  const int n = static_cast<int>(random() % 4);
  for (int i = 0; i < n; ++i) {
    json::Object m;
    m.set("role", json::Value(STRINGS[random() % 4]));
    if (google) {
      json::Array parts;
      json::Object part;
      part.set("text", json::Value(STRINGS[random() % std::size(STRINGS)]));
      parts.push_back(json::Value(std::move(part)));
      // One Google message in three gets an extra arbitrary part after the text part.
      if (random() % 3 == 0) parts.push_back(random_value(random, 3));
      m.set("parts", json::Value(std::move(parts)));
    } else {
      // Two times in three the content is a string, otherwise arbitrary JSON.
      m.set("content", random() % 3 ? json::Value(STRINGS[random() % std::size(STRINGS)])
                                    : random_value(random, 3));
    }
    list.push_back(json::Value(std::move(m)));
  }
  return json::Value(std::move(list));
}

TEST(StageRobustness, RandomBodiesNeverBreakTheStages) {
  // A fixed seed makes each run generate the same 3000 bodies, so any failure can be reproduced.
  std::mt19937 random(20261212);
  OutputControlStage::Options all;
  all.max_tokens = 100;
  all.token_budget = 50;
  // Every output-control option is on, so all of its rewrites are exercised together.
  all.concise = all.chain_of_draft = all.compact_code = all.frugal_tools = all.anti_overthink =
      true;
  int tools_changed = 0;
  for (int i = 0; i < 3000; ++i) {
    json::Object top;
    // One body in three uses the Google shape. Every body still goes through all three adapters,
    // so mismatched shapes are covered too.
    const bool google = random() % 3 == 0;
    top.set(google ? "contents" : "messages", random_messages(random, google));
    top.set("tools", random_tools(random));
    const int members = static_cast<int>(random() % 4);
    for (int m = 0; m < members; ++m)
      top.set(KEYS[random() % std::size(KEYS)], random_value(random, 1));
    const json::Value body(std::move(top));
    for (Provider provider : {Provider::OpenAi, Provider::Anthropic, Provider::Google}) {
      const ProviderAdapter& adapter = *adapter_for(provider);
      std::string first;
      for (int repeat = 0; repeat < 2; ++repeat) {
        // A fresh context, extras and pair of stages for each repeat means the second pass shares
        // no state with the first. Equal output then shows determinism.
        StageContext context;
        context.body = body;
        context.provider = provider;
        Extras extras;
        ToolStage tools(5, true, true, true);
        ASSERT_TRUE(tools.run(context, adapter, extras).ok());
        // Counted only on the first repeat, adding 1 when the tool stage changed the body. Counted
        // per provider, so it can reach 9000.
        if (repeat == 0) tools_changed += json::to_compact(context.body) != json::to_compact(body);
        OutputControlStage output(all);
        ASSERT_TRUE(output.run(context, adapter, extras).ok());
        EXPECT_TRUE(extras.empty());
        const std::string written = json::to_compact(context.body);
        // The first pass's compact text is kept, and the second must match it. On mismatch the
        // original body is printed.
        if (repeat == 0)
          first = written;
        else
          ASSERT_EQ(written, first) << json::to_compact(body);
      }
    }
  }
  // The bodies reach the tool declarations often enough to matter.
  EXPECT_GT(tools_changed, 1000);
}

}  // namespace
}  // namespace quobrel
