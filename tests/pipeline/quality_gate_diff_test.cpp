// The gate's coverage computed text by text (gate_coverage) against the computation over the
// joined texts (anchor_coverage of gate_context_text), on random and real requests and edits.

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/detect.h"
#include "pipeline/quality_gate.h"
#include "provider/adapter.h"
#include "request/request_text.h"

namespace quobrel {
namespace {

// Pieces that exercise word segmentation around the space that joins two texts: combining
// marks that are letters (U+093E, U+0345) or not (U+0301), format characters, ZWJ, other
// spaces, line ends, mid-word punctuation, case mappings that change length, final sigma.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      "deploy",   "Deploy",  "DEPLOY", "the",        "app",    "now",      "test",
      "fails",    "build",   "log",    "error",      "x",      "42",       "3.14",
      "can't",    "foo_bar", "e.g",    " ",          "  ",     "\n",       "\r\n",
      "\t",       ".",       ",",      "'",          "-",      "\u093E",   "\u0345",
      "\u0301",   "\u00AD",  "\u200D", "\u3000",     "\u2003", "\u00A0",   "ΣΑΣ",
      "İstanbul", "straße",  "日本語", "\U0001F600", "\u2764", "ok\u093E", "a\u0301b"};
  return p;
}

std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
  const std::vector<std::string>& p = pieces();
  std::uniform_int_distribution<std::size_t> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, p.size() - 1);
  std::string out;
  const std::size_t n = count(rng);
  for (std::size_t i = 0; i < n; ++i)
    out += p[pick(rng)];
  return out;
}

std::vector<std::string> string_pointers(const StageContext& context,
                                         const ProviderAdapter& adapter) {
  std::vector<std::string> out;
  for (std::string& pointer : adapter.text_pointers(context)) {
    const json::Value* value = json::pointer_get(context.body, pointer);
    if (value != nullptr && value->is_string()) out.push_back(std::move(pointer));
  }
  return out;
}

// An edit as a stage makes one: some texts kept, some cut down, emptied or replaced.
void edit_texts(StageContext& edited, const ProviderAdapter& adapter, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 5);
  for (const std::string& pointer : string_pointers(edited, adapter)) {
    std::string* text = json::pointer_get(edited.body, pointer)->if_string();
    switch (kind(rng)) {
      case 0:
        *text = text->substr(0, text->size() / 2);
        break;
      case 1: {
        // Every other line.
        std::istringstream in(*text);
        std::string line;
        std::string kept;
        bool keep = true;
        while (std::getline(in, line)) {
          if (keep) kept += line + "\n";
          keep = !keep;
        }
        *text = kept;
        break;
      }
      case 2:
        text->clear();
        break;
      case 3:
        *text = random_text(rng, 12);
        break;
      default:
        break;  // unchanged
    }
  }
}

StageContext random_edit(const StageContext& snapshot, const ProviderAdapter& adapter,
                         std::mt19937& rng) {
  StageContext edited = snapshot;
  edit_texts(edited, adapter, rng);
  return edited;
}

void expect_same_coverage(const StageContext& snapshot, const StageContext& edited,
                          const ProviderAdapter& adapter, const std::vector<std::string>& anchors,
                          const std::string& what) {
  const double joined = anchor_coverage(gate_context_text(snapshot, adapter),
                                        gate_context_text(edited, adapter), anchors);
  EXPECT_EQ(gate_coverage(snapshot, edited, adapter, anchors), joined) << what;
  EXPECT_EQ(quality_gate_passes(snapshot, edited, adapter, anchors),
            joined >= QUALITY_COVERAGE_THRESHOLD)
      << what;
}

// Texts of random pieces, some of them long enough to be shared between copies of the body.
std::string random_request(std::mt19937& rng, Provider shape, bool long_texts = false) {
  std::uniform_int_distribution<int> messages(1, 7);
  const int n = messages(rng);
  auto text = [&] {
    std::string out = random_text(rng, 30);
    if (long_texts && rng() % 2 == 0) {
      while (out.size() < json::Value::SHARE_MIN_BYTES)
        out += random_text(rng, 30);
    }
    return out;
  };
  auto quoted = [&](const std::string& s) {
    std::string out;
    json::write_compact(json::Value(s), out);
    return out;
  };
  std::string items;
  for (int i = 0; i < n; ++i) {
    if (!items.empty()) items += ',';
    const bool user = i % 2 == 0 || i == n - 1;
    switch (shape) {
      case Provider::Anthropic:
        if (user && i % 3 == 1) {
          items +=
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":)" +
              quoted(text()) + R"(},{"type":"text","text":)" + quoted(text()) + "}]}";
        } else {
          items += std::string(R"({"role":")") + (user ? "user" : "assistant") + R"(","content":)" +
                   quoted(text()) + "}";
        }
        break;
      case Provider::Google:
        items += std::string(R"({"role":")") + (user ? "user" : "model") +
                 R"(","parts":[{"text":)" + quoted(text()) + R"(},{"text":)" + quoted(text()) +
                 "}]}";
        break;
      default:
        items += std::string(R"({"role":")") + (user ? "user" : (i % 3 ? "assistant" : "tool")) +
                 R"(","content":)" + quoted(text()) + "}";
        break;
    }
  }
  switch (shape) {
    case Provider::Anthropic:
      return R"({"model":"claude-x","max_tokens":10,"system":)" + quoted(text()) +
             R"(,"messages":[)" + items + "]}";
    case Provider::Google:
      return R"({"systemInstruction":{"parts":[{"text":)" + quoted(text()) + R"(}]},"contents":[)" +
             items + "]}";
    default:
      return R"({"model":"gpt-4o","messages":[{"role":"system","content":)" + quoted(text()) +
             "}," + items + "]}";
  }
}

TEST(GateCoverageDifferential, RandomRequestsAndEdits) {
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<std::size_t> anchor_count(1, 6);
  std::uniform_int_distribution<std::size_t> pick(0, pieces().size() - 1);
  int gated = 0;
  for (int round = 0; round < 3000; ++round) {
    const Provider shape = round % 3 == 0   ? Provider::OpenAi
                           : round % 3 == 1 ? Provider::Anthropic
                                            : Provider::Google;
    const std::string request = random_request(rng, shape);
    StageContext snapshot;
    snapshot.body = json::parse(request).value();
    snapshot.provider = shape;
    const ProviderAdapter& adapter = *adapter_for(shape);
    std::vector<std::string> anchors = anchor_words(snapshot, adapter);
    if (anchors.empty() || round % 4 == 0) {
      // Random anchors, lower-cased as anchor words are, reach the odd pieces too.
      anchors.clear();
      for (std::size_t i = anchor_count(rng); i > 0; --i)
        for (std::string& word : lower_words(pieces()[pick(rng)]))
          anchors.push_back(std::move(word));
      if (anchors.empty()) continue;
    }
    const StageContext edited = random_edit(snapshot, adapter, rng);
    expect_same_coverage(snapshot, edited, adapter, anchors, request);
    expect_same_coverage(snapshot, snapshot, adapter, anchors, request);
    ++gated;
  }
  EXPECT_GT(gated, 2000);
}

// The gates of one call as the driver runs them, one memo carried along: each edit made on a
// copy that shares the long texts, kept or dropped at random, the memo then told which texts the
// body still holds. Long texts met again are taken from the memo, on either side.
TEST(GateCoverageDifferential, MemoCarriedFromGateToGate) {
  std::mt19937 rng(1312);
  int shared_reused = 0;
  for (int round = 0; round < 400; ++round) {
    const Provider shape = round % 3 == 0   ? Provider::OpenAi
                           : round % 3 == 1 ? Provider::Anthropic
                                            : Provider::Google;
    const std::string request = random_request(rng, shape, true);
    StageContext context;
    context.body = json::parse(request).value();
    context.body.share_long_strings();
    context.provider = shape;
    const ProviderAdapter& adapter = *adapter_for(shape);
    std::vector<std::string> anchors = anchor_words(context, adapter);
    if (anchors.empty()) anchors = lower_words("deploy the app now 42");
    GateMemo memo;
    for (int gate = 0; gate < 4; ++gate) {
      StageContext snapshot{context.model_hint, context.body.share(), context.provider};
      edit_texts(context, adapter, rng);
      context.body.share_long_strings();
      const double joined = anchor_coverage(gate_context_text(snapshot, adapter),
                                            gate_context_text(context, adapter), anchors);
      ASSERT_EQ(gate_coverage(snapshot, context, adapter, anchors, memo), joined)
          << request << " gate " << gate;
      if (rng() % 3 == 0) context = std::move(snapshot);
      std::vector<std::shared_ptr<const std::string>> held;
      for (const std::string& pointer : string_pointers(context, adapter)) {
        std::shared_ptr<const std::string> text =
            json::pointer_get(context.body, pointer)->shared_string();
        if (text != nullptr) {
          held.push_back(std::move(text));
          shared_reused += gate > 0 ? 1 : 0;
        }
      }
      memo.keep_only(held);
    }
  }
  EXPECT_GT(shared_reused, 500);
}

TEST(GateCoverageDifferential, SampleRequests) {
  std::mt19937 rng(7);
  for (const char* name : {"agent_chat.json", "code_google.json", "ops_responses.json",
                           "rag_anthropic.json", "sample_request.json"}) {
    std::ifstream in(std::string(QUOBREL_SOURCE_DIR) + "/examples/" + name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    StageContext snapshot;
    snapshot.body = json::parse(buffer.str()).value();
    const std::optional<Provider> shape = detect_provider(snapshot.body);
    ASSERT_TRUE(shape.has_value()) << name;
    snapshot.provider = *shape;
    const ProviderAdapter& adapter = *adapter_for(*shape);
    std::vector<std::string> anchors = anchor_words(snapshot, adapter);
    // A question too long to anchor: take words such a question holds.
    if (anchors.empty()) anchors = lower_words("What does the code return for a node outside?");
    for (int round = 0; round < 20; ++round)
      expect_same_coverage(snapshot, random_edit(snapshot, adapter, rng), adapter, anchors, name);
  }
}

// Texts whose first character binds to the joining space (marks, spaces) next to texts that end
// in spaces or are empty: the joined text puts them in one segment.
TEST(GateCoverageDifferential, TextsThatJoinAcrossTheSeparator) {
  const ProviderAdapter& adapter = *adapter_for(Provider::OpenAi);
  const std::vector<std::vector<std::string>> cases = {
      {"deploy  ", "\u093Eok deploy", "x"},
      {"", "\u093E", "deploy the"},
      {"deploy", "   ", "\u0345deploy\nthe app"},
      {"deploy\u3000", "\u3000\u093E app", "deploy app"},
      {"\u093Edeploy", "deploy \u200D", "\u00ADdeploy"},
  };
  for (const std::vector<std::string>& texts : cases) {
    std::string body = R"({"messages":[)";
    for (const std::string& text : texts) {
      std::string quoted;
      json::write_compact(json::Value(text), quoted);
      body += R"({"role":"assistant","content":)" + quoted + "},";
    }
    body += R"({"role":"user","content":"deploy \u093e app"}]})";
    StageContext snapshot;
    snapshot.body = json::parse(body).value();
    snapshot.provider = Provider::OpenAi;
    const std::vector<std::string> anchors = anchor_words(snapshot, adapter);
    StageContext edited = snapshot;
    // Only the first text changes: the others are taken over from the snapshot.
    *json::pointer_get(edited.body, "/messages/0/content")->if_string() = "app  ";
    expect_same_coverage(snapshot, edited, adapter, anchors, body);
    expect_same_coverage(snapshot, snapshot, adapter, anchors, body);
  }
}

}  // namespace
}  // namespace quobrel
