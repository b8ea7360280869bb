// The recount after a stage: the texts hygiene, serialize-toon and dedup rewrote in the sample
// requests, counted whole (the old path) against recounted from the text before the edit (only
// the blocks of lines that changed), beside the stage's own run. Compare within one run:
// Whole/<stage> over Stage/<stage> is the share the recount used to take, Edited/<stage> over
// Whole/<stage> the gain; the same for the character-class estimate.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/presets.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "provider/adapter.h"
#include "request/stage_context.h"
#include "stages/registry.h"
#include "tokens/select_tokenizer.h"

namespace {

using namespace quobrel;

struct Edit {
  std::string before;
  std::uint64_t before_count;
  std::string after;
};

struct StageCase {
  StageContext input;  // the body the stage ran on
  std::vector<Edit> edits;
  std::size_t before_bytes = 0, after_bytes = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const TokenCounter& counter() {
  static const std::unique_ptr<TokenCounter> c = select_tokenizer(Provider::OpenAi, "gpt-4o");
  return *c;
}

// A long agent turn made of real material: file reads of the library's sources and the sample
// requests' logs and diffs, with what hygiene and dedup act on here and there (a data URI, a
// pretty fenced JSON block, runs of a repeated log line), as a chat body of two large texts.
std::string long_session_body() {
  const std::string root = QUOBREL_SOURCE_DIR;
  std::vector<std::string> parts;
  for (const char* file :
       {"src/tokens/bpe_ranks.cpp", "src/tokens/bpe_long_merge.cpp", "src/tokens/pretokenize.cpp",
        "src/text/word_break.cpp", "src/json/parse.cpp", "src/pipeline/driver.cpp", "README.md",
        "src/stages/dedup.cpp", "src/stages/hygiene.cpp"})
    parts.push_back("$ cat " + std::string(file) + "\n" + read_file(root + "/" + file));
  const json::Value sample = json::parse(read_file(root + "/examples/agent_chat.json")).value();
  for (const json::Value& m : *sample.get("messages")->if_array())
    if (const json::Value* c = m.get("content"); c && c->is_string())
      parts.push_back(c->as_string());
  std::string tool, user;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string& text = i % 2 ? user : tool;
    text += parts[i];
    text += "\n";
    if (i % 4 == 1) {
      text += "icon: data:image/png;base64,";
      for (int k = 0; k < 40; ++k)
        text += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB";
      text += "\n";
    }
    if (i % 4 == 2)
      text +=
          "```json\n{\n  \"id\": 7,\n  \"ratio\": 0.123456789,\n  \"tags\": [\n    \"a\"\n  "
          "]\n}\n```\n";
    if (i % 4 == 3)
      for (int k = 0; k < 12; ++k)
        text += "WARN retrying connection to db-7 (attempt pending)\n";
  }
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":)";
  json::write_string(user, body);
  body += R"(},{"role":"assistant","content":)";
  json::write_string(tool, body);
  body += "}]}";
  return body;
}

// Runs the preset's stages over the sample (every edit kept; a body given as text meets the stage
// alone) and records, for `stage_name`, the
// body it ran on and the texts it changed.
StageCase make_case(const char* sample, const char* preset, std::string_view stage_name) {
  StageCase out;
  StageContext context;
  context.body =
      json::parse(sample[0] == '{'
                      ? std::string(sample)
                      : read_file(std::string(QUOBREL_SOURCE_DIR) + "/examples/" + sample))
          .value();
  context.provider = Provider::OpenAi;
  const ProviderAdapter& adapter = *adapter_for(Provider::OpenAi);
  StageList stages = build_stage_list(*resolve_preset(preset));
  for (auto& stage : stages) {
    // The long session goes to the stage as it is: the stages before would cut it down.
    if (sample[0] == '{' && stage->name() != stage_name) continue;
    if (stage->name() == stage_name) out.input = context;
    const StageContext before = context;
    Extras extras;
    if (!stage->run(context, adapter, extras).ok()) context = before;
    if (stage->name() != stage_name) continue;
    for (const std::string& pointer : adapter.text_pointers(context)) {
      const json::Value* a = json::pointer_get(context.body, pointer);
      const json::Value* b = json::pointer_get(before.body, pointer);
      if (!a || !b || !a->is_string() || !b->is_string()) continue;
      if (a->as_string() == b->as_string()) continue;
      out.edits.push_back({b->as_string(), counter().count(b->as_string()), a->as_string()});
      out.before_bytes += b->as_string().size();
      out.after_bytes += a->as_string().size();
    }
    break;
  }
  return out;
}

const std::string& long_session() {
  static const std::string body = long_session_body();
  return body;
}

const StageCase& stage_case(int which) {
  static const StageCase cases[] = {
      make_case("agent_chat.json", "agent", "hygiene"),
      make_case("agent_chat.json", "agent", "serialize-toon"),
      make_case("agent_chat.json", "agent", "dedup"),
      make_case("ops_responses.json", "aggressive", "hygiene"),
      make_case("ops_responses.json", "aggressive", "serialize-toon"),
      make_case(long_session().c_str(), "aggressive", "hygiene"),
      make_case(long_session().c_str(), "aggressive", "dedup"),
  };
  return cases[which];
}

const char* const kNames[] = {"agent/hygiene", "agent/serialize-toon", "agent/dedup",
                              "ops/hygiene",   "ops/serialize-toon",   "session/hygiene",
                              "session/dedup"};

void label(benchmark::State& state, const StageCase& c) {
  state.SetLabel(std::string(kNames[state.range(0)]) + " texts=" + std::to_string(c.edits.size()) +
                 " bytes=" + std::to_string(c.after_bytes));
}

void BM_Stage(benchmark::State& state) {
  const StageCase& c = stage_case(static_cast<int>(state.range(0)));
  const ProviderAdapter& adapter = *adapter_for(Provider::OpenAi);
  StageList stages = build_stage_list(*resolve_preset(state.range(0) < 3 ? "agent" : "aggressive"));
  std::string_view name = kNames[state.range(0)];
  name = name.substr(name.find('/') + 1);
  Stage* stage = nullptr;
  for (auto& s : stages)
    if (s->name() == name) stage = s.get();
  for (auto _ : state) {
    StageContext context = c.input;
    Extras extras;
    benchmark::DoNotOptimize(stage->run(context, adapter, extras).ok());
  }
  label(state, c);
}

void BM_Whole(benchmark::State& state) {
  const StageCase& c = stage_case(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const Edit& e : c.edits)
      total += counter().count(e.after);
    benchmark::DoNotOptimize(total);
  }
  label(state, c);
}

void BM_Edited(benchmark::State& state) {
  const StageCase& c = stage_case(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const Edit& e : c.edits)
      total += counter().recount(e.before, e.before_count, e.after);
    benchmark::DoNotOptimize(total);
  }
  label(state, c);
}

// The character-class estimate (Anthropic, Google) of the same edits: estimated whole against
// recounted from before's tally.
const ApproxTokenCounter& approx() {
  static const ApproxTokenCounter c("approx(anthropic)");
  return c;
}

void BM_ApproxWhole(benchmark::State& state) {
  const StageCase& c = stage_case(static_cast<int>(state.range(0)));
  tokens::CutTally tally;
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const Edit& e : c.edits)
      total += approx().count_tallied(e.after, tally);
    benchmark::DoNotOptimize(total);
  }
  label(state, c);
}

void BM_ApproxEdited(benchmark::State& state) {
  const StageCase& c = stage_case(static_cast<int>(state.range(0)));
  std::vector<tokens::CutTally> tallies(c.edits.size());
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 0; i < c.edits.size(); ++i)
    counts.push_back(approx().count_tallied(c.edits[i].before, tallies[i]));
  tokens::CutTally after;
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.edits.size(); ++i)
      total += approx().recount_tallied(c.edits[i].before, counts[i], tallies[i], c.edits[i].after,
                                        after);
    benchmark::DoNotOptimize(total);
  }
  label(state, c);
}

BENCHMARK(BM_Stage)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Whole)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Edited)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApproxWhole)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApproxEdited)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace
