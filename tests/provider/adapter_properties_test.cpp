// Random bodies built from the member names and values the adapters look for, run through every
// operation of every adapter: nothing may crash, and the operations must agree with each other.
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/equal.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "provider/adapter.h"

namespace quobrel {
namespace {

// Member names the adapters look for, plus "a/b" and "~x", whose "/" and "~" must be escaped in a
// JSON pointer (as ~1 and ~0), and "0", a name that reads like an array index.
constexpr const char* kKeys[] = {"messages",
                                 "input",
                                 "instructions",
                                 "system",
                                 "contents",
                                 "parts",
                                 "text",
                                 "type",
                                 "content",
                                 "role",
                                 "tool_calls",
                                 "function",
                                 "arguments",
                                 "output",
                                 "tools",
                                 "functionDeclarations",
                                 "name",
                                 "description",
                                 "generationConfig",
                                 "generation_config",
                                 "systemInstruction",
                                 "system_instruction",
                                 "max_tokens",
                                 "max_completion_tokens",
                                 "max_output_tokens",
                                 "maxOutputTokens",
                                 "inlineData",
                                 "inline_data",
                                 "data",
                                 "image_url",
                                 "url",
                                 "source",
                                 "functionCall",
                                 "args",
                                 "functionResponse",
                                 "response",
                                 "stop",
                                 "stop_sequences",
                                 "stopSequences",
                                 "prompt_cache_key",
                                 "input_schema",
                                 "a/b",
                                 "~x",
                                 "0"};
// String values for type and role members and for text, including the empty string and a data URL,
// drawn wherever a string is wanted.
constexpr const char* kStrings[] = {"text",
                                    "input_text",
                                    "output_text",
                                    "function_call",
                                    "function_call_output",
                                    "message",
                                    "user",
                                    "system",
                                    "developer",
                                    "assistant",
                                    "model",
                                    "tool",
                                    "image",
                                    "image_url",
                                    "input_image",
                                    "tool_result",
                                    "tool_use",
                                    "document",
                                    "base64",
                                    "text/plain",
                                    "data:image/png;base64,AAAA",
                                    "",
                                    "words of text"};
// Numbers as text for json::Value::number; the last is 2^64, one past the largest std::uint64_t.
// Limit members take only the first three.
constexpr const char* kNumbers[] = {"0", "7", "1.5", "-2", "1e3", "18446744073709551616"};

class BodyMaker {
 public:
  // A fixed seed makes the sequence of bodies repeat on every run, so a failing body can be
  // reproduced.
  explicit BodyMaker(std::uint32_t seed) : rng_(seed) {}

  // Mostly the shape a member of that name has in some provider's request, sometimes anything.
  json::Value value_for(std::string_view key, int depth) {
    // With depth spent, or one time in four, the member gets an arbitrary value; value() at depth
    // 0 or below returns only scalars.
    if (depth <= 0 || below(4) == 0) return value(depth);
    static constexpr std::string_view kLists[] = {"messages",
                                                  "input",
                                                  "contents",
                                                  "tools",
                                                  "parts",
                                                  "content",
                                                  "functionDeclarations",
                                                  "tool_calls",
                                                  "output",
                                                  "system",
                                                  "stop",
                                                  "stop_sequences",
                                                  "stopSequences"};
    static constexpr std::string_view kObjects[] = {
        "generationConfig", "generation_config", "systemInstruction", "system_instruction",
        "function",         "functionCall",      "functionResponse",  "source",
        "inlineData",       "inline_data",       "image_url",         "args",
        "response",         "input_schema"};
    static constexpr std::string_view kCounts[] = {"max_tokens", "max_completion_tokens",
                                                   "max_output_tokens", "maxOutputTokens"};
    // Members that hold text in the providers' shapes always get a string.
    if (key == "text" || key == "description" || key == "arguments" || key == "data" ||
        key == "url" || key == "name")
      return json::Value(kStrings[below(std::size(kStrings))]);
    for (std::string_view k : kLists) {
      if (k != key) continue;
      // A list member is a plain string one time in four, the shape a content member has when it
      // is not a list of parts.
      if (below(4) == 0) return json::Value(kStrings[below(std::size(kStrings))]);
      json::Array a;
      // Zero to four elements, each an object whose parent name is the list's name, so kChildren
      // supplies likely member names; a "messages" element, for example, mostly gets role,
      // content, tool_calls or type.
      for (int i = below(5); i > 0; --i)
        a.push_back(object(key, depth - 1));
      return json::Value(std::move(a));
    }
    for (std::string_view k : kObjects)
      if (k == key) return object(key, depth - 1);
    // Limit members take "0", "7" or "1.5", the first three entries of kNumbers.
    for (std::string_view k : kCounts)
      if (k == key) return json::Value::number(kNumbers[below(3)]);
    // Every other name, such as role or type, gets one of the known strings.
    return json::Value(kStrings[below(std::size(kStrings))]);
  }

  // Members of an object under `parent` (a list's name for its elements): mostly the names such
  // an object has in some provider's request, sometimes any name.
  json::Value object(std::string_view parent, int depth) {
    // Maps a parent name to the member names its objects typically have; the empty name is the
    // request's top level.
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kChildren =
        {
            {"",
             {"messages", "input", "instructions", "system", "contents", "tools",
              "systemInstruction", "system_instruction", "generationConfig", "generation_config",
              "max_tokens", "max_completion_tokens", "max_output_tokens", "stop", "stop_sequences",
              "prompt_cache_key"}},
            {"messages", {"role", "content", "tool_calls", "type"}},
            {"input", {"role", "content", "type", "arguments", "output"}},
            {"contents", {"role", "parts"}},
            {"content", {"type", "text", "image_url", "source", "content", "input"}},
            {"output", {"type", "text", "image_url"}},
            {"system", {"type", "text"}},
            {"parts", {"text", "inlineData", "inline_data", "functionCall", "functionResponse"}},
            {"tools", {"type", "function", "name", "description", "functionDeclarations"}},
            {"functionDeclarations", {"name", "description"}},
            {"function", {"name", "description", "arguments"}},
            {"tool_calls", {"function"}},
            {"generationConfig", {"maxOutputTokens", "max_output_tokens", "stopSequences"}},
            {"generation_config", {"maxOutputTokens", "max_output_tokens", "stopSequences"}},
            {"systemInstruction", {"parts", "role"}},
            {"system_instruction", {"parts"}},
            {"source", {"type", "data"}},
            {"inlineData", {"data"}},
            {"inline_data", {"data"}},
            {"image_url", {"url"}},
            {"functionCall", {"name", "args"}},
            {"functionResponse", {"name", "response", "parts"}},
        };
    const std::vector<std::string_view>* names = nullptr;
    // A parent missing from the table, such as the "?" that value() passes, leaves names null, so
    // every member name then comes from kKeys.
    for (const auto& [name, children] : kChildren)
      if (name == parent) names = &children;
    json::Object o;
    // One to four members; seven times in eight the name fits the parent, otherwise it is any of
    // kKeys.
    for (int i = 1 + below(4); i > 0; --i) {
      const std::string_view key = names != nullptr && below(8) != 0
                                       ? (*names)[below(names->size())]
                                       : std::string_view(kKeys[below(std::size(kKeys))]);
      o.set(std::string(key), value_for(key, depth));
    }
    return json::Value(std::move(o));
  }

  json::Value value(int depth) {
    // At depth 0 or below only cases 0 to 3 (null, bool, number, string) can come up, so arrays
    // stop nesting; above that, cases 5 and 6 both reach the default, giving an object two times
    // in seven.
    const int pick = depth <= 0 ? below(4) : below(7);
    switch (pick) {
      case 0:
        return json::Value();
      case 1:
        return json::Value(below(2) == 0);
      case 2:
        return json::Value::number(kNumbers[below(std::size(kNumbers))]);
      case 3:
        return json::Value(kStrings[below(std::size(kStrings))]);
      case 4: {
        json::Array a;
        for (int i = below(4); i > 0; --i)
          a.push_back(value(depth - 1));
        return json::Value(std::move(a));
      }
      default:
        // An object with no known parent, its member names drawn from kKeys.
        return object("?", depth);
    }
  }

  // Each body starts as a top-level object with a depth budget of six.
  json::Value body() { return object("", 6); }

  // Uniform over 0 to n-1 inclusive; n must be at least 1, since n - 1 would wrap for 0. below(1)
  // is always 0.
  int below(std::size_t n) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_));
  }

 private:
  std::mt19937 rng_;
};

// Counts cache_control members anywhere in the tree, also descending into their values, so a
// nested marker counts as well.
std::size_t count_cache_markers(const json::Value& v) {
  std::size_t n = 0;
  if (const json::Object* o = v.if_object()) {
    for (const json::Member& m : *o)
      n += (m.first == "cache_control") + count_cache_markers(m.second);
  } else if (const json::Array* a = v.if_array()) {
    for (const json::Value& e : *a)
      n += count_cache_markers(e);
  }
  return n;
}

// Compares serialised forms, so two objects holding the same members in another order differ.
bool same(const json::Value& a, const json::Value& b) {
  return json::to_compact(a) == json::to_compact(b);
}

// How many bodies reached each shape; the test demands minimums so the properties are not met
// vacuously.
struct Coverage {
  int with_pointers = 0;
  int with_tools = 0;
  int with_limit = 0;
  int with_markers = 0;
};

// Runs each property on one body; every block edits its own copy of the context, so blocks never
// see each other's edits and original stays as built.
void check_body(const ProviderAdapter& adapter, const json::Value& original, Coverage& seen_cov) {
  const std::string shown = json::to_compact(original);
  SCOPED_TRACE(shown);
  StageContext context;
  context.provider = adapter.kind();
  context.body = original;

  // Listed pointers name distinct strings; every role is a known code.
  const std::vector<std::string> pointers = adapter.text_pointers(context);
  // A bool adds 0 or 1.
  seen_cov.with_pointers += !pointers.empty();
  std::set<std::string> seen;
  for (const std::string& p : pointers) {
    const json::Value* v = json::pointer_get(context.body, p);
    ASSERT_NE(v, nullptr) << p;
    EXPECT_TRUE(v->is_string()) << p;
    // A pointer listed twice would fail this insert.
    EXPECT_TRUE(seen.insert(p).second) << p;
    const int role = static_cast<int>(adapter.role_at(context, p));
    // Role values accepted: 0 through 3, and 255.
    EXPECT_TRUE(role <= 3 || role == 255) << p;
  }
  // Listing pointers and reading roles must leave the body unchanged.
  EXPECT_TRUE(same(context.body, original));

  // A request that reports a limit keeps it as it is.
  {
    StageContext c = context;
    const auto before = adapter.get_max_output_tokens(c);
    seen_cov.with_limit += before.has_value();
    adapter.set_max_output_tokens(c, 4242);
    if (before) {
      EXPECT_TRUE(same(c.body, original));
    } else if (!same(c.body, original)) {
      // A body without a limit is either left alone, when the adapter places none, or must then
      // report 4242.
      EXPECT_EQ(adapter.get_max_output_tokens(c), 4242u);
    }
    StageContext again = c;
    // A second set on a body that now holds a limit must change nothing, so the first value stays.
    adapter.set_max_output_tokens(again, 99);
    if (!same(c.body, original)) EXPECT_TRUE(same(again.body, c.body));
  }

  // Appended system text is a listed text afterwards.
  {
    StageContext c = context;
    adapter.append_system(c, "APPENDED-NOTE");
    // An adapter may leave the body unchanged; only when it changed must the note show up.
    if (!same(c.body, original)) {
      bool found = false;
      for (const std::string& p : adapter.text_pointers(c)) {
        const std::string& s = json::pointer_get(c.body, p)->as_string();
        // ends_with rather than equality, since the note may be appended to an existing system
        // text.
        found = found || s.ends_with("APPENDED-NOTE");
      }
      EXPECT_TRUE(found);
    }
  }

  // Cache markers: never more than asked, none when one exists already.
  for (std::uint64_t maximum : {0u, 1u, 2u, 4u}) {
    StageContext c = context;
    const std::size_t before = count_cache_markers(c.body);
    adapter.add_cache_breakpoints(c, maximum);
    const std::size_t after = count_cache_markers(c.body);
    // Coverage counts only the largest maximum.
    seen_cov.with_markers += maximum == 4 && after > before;
    if (before > 0) {
      EXPECT_TRUE(same(c.body, original));
    } else {
      EXPECT_LE(after, maximum);
    }
  }

  // Tool masks count as list_tools does.
  const std::vector<ToolInfo> tools = adapter.list_tools(context);
  seen_cov.with_tools += tools.size() >= 2;
  {
    StageContext c = context;
    // A mask holds one flag per tool of list_tools, in that order: all true keeps the list as it
    // was, all false removes every tool.
    adapter.retain_tools(c, std::vector<bool>(tools.size(), true));
    EXPECT_EQ(adapter.list_tools(c), tools);
    adapter.retain_tools(c, std::vector<bool>(tools.size(), false));
    EXPECT_TRUE(adapter.list_tools(c).empty());
  }
  if (tools.size() >= 2) {
    StageContext c = context;
    std::vector<bool> keep(tools.size(), false);
    // Keeping only the second tool checks that masks follow the same order list_tools reports.
    keep[1] = true;
    adapter.retain_tools(c, keep);
    EXPECT_EQ(adapter.list_tools(c), std::vector<ToolInfo>{tools[1]});
  }

  // The remaining operations only need to leave a well-formed body behind.
  StageContext c = context;
  adapter.add_stop_sequence(c, "STOP");
  adapter.force_json_output(c, "out", json::Value(json::Object{}));
  adapter.set_cache_key(c, "key");
  adapter.trim_tool_descriptions(c, 3);
  adapter.set_image_detail(c, "low");
  adapter.shrink_images(c);
  (void)adapter.response_text(original);
  // A serialise-and-parse round trip that gives back an equal tree shows the edited body is still
  // well-formed JSON.
  auto reparsed = json::parse(json::to_compact(c.body));
  ASSERT_TRUE(reparsed.ok());
  EXPECT_TRUE(json::deep_equal(reparsed.value(), c.body));
}

TEST(AdapterProperties, RandomBodies) {
  // Bodies generated per provider.
  constexpr int kBodies = 4000;
  for (std::uint8_t id = 0; id < PROVIDER_COUNT; ++id) {
    // Every id below PROVIDER_COUNT must map to a provider that has an adapter.
    const ProviderAdapter* adapter = adapter_for(*provider_from_id(id));
    ASSERT_NE(adapter, nullptr);
    // Seeds differ per provider, so each adapter sees its own bodies.
    BodyMaker maker(1000 + id);
    Coverage coverage;
    for (int i = 0; i < kBodies; ++i) {
      check_body(*adapter, maker.body(), coverage);
      // After the first failure the whole test returns, skipping the remaining bodies and
      // providers, so one fault is not reported thousands of times.
      if (::testing::Test::HasFailure()) return;
    }
    // The generator must reach the shapes the properties are about.
    EXPECT_GE(coverage.with_pointers, 150) << int{id};
    EXPECT_GE(coverage.with_tools, 40) << int{id};
    EXPECT_GE(coverage.with_limit, 150) << int{id};
    // Only the Anthropic adapter is required to add cache markers.
    if (adapter->kind() == Provider::Anthropic) EXPECT_GE(coverage.with_markers, 150);
  }
}

}  // namespace
}  // namespace quobrel
