// Cost of the pipeline driver around its stages on a ~1 MB chat request: a whole run with no
// stage, with no-op stages (snapshot and equality check only) and with stages that each rewrite
// one text (recount through the memo), against a plain parse and compact write of the same body.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine.h"
#include "json/parse.h"
#include "json/pointer.h"
#include "json/write.h"
#include "pipeline/driver.h"
#include "provider/adapter.h"
#include "provider/adapter_support.h"
#include "provider/noop_adapter.h"

namespace {

using namespace quobrel;

// Lists the message texts the way the chat adapters do; everything else does nothing.
class BenchAdapter final : public testing::NoopAdapter {
 public:
  // The adapter reports Anthropic, the same provider BM_Run hands to run_pipeline_with.
  BenchAdapter() : NoopAdapter(Provider::Anthropic) {}
  // Pointers come only from the "messages" array via message_text_pointers, so "system" and
  // "tools" are never offered as texts; a body without "messages" yields none.
  std::vector<std::string> text_pointers(const StageContext& context) const override {
    std::vector<std::string> out;
    if (const json::Value* messages = context.body.get("messages"))
      message_text_pointers(*messages, out);
    return out;
  }
  Role role_at(const StageContext& context, std::string_view pointer) const override {
    const json::Value* role = nullptr;
    // Searching from offset 10 skips the ten characters of "/messages/", so the first slash found
    // ends the index: "/messages/3/content" gives "/messages/3/role".
    if (auto index = pointer.find('/', 10); index != std::string_view::npos)
      role = json::pointer_get(context.body, std::string(pointer.substr(0, index)) + "/role");
    // A pointer with no slash after the index, or a role that is missing or not a string, gives
    // Role::None.
    return role && role->is_string() ? parse_role(role->as_string()) : Role::None;
  }
};

// A negative edit makes the stage a no-op; otherwise it replaces the content of message `edit`
// with "short", so each instance shrinks a different message.
class BenchStage final : public Stage {
 public:
  explicit BenchStage(int edit) : edit_(edit) {}
  std::string_view name() const override { return "bench"; }
  TokenGate bypass_token_gate() const override { return TokenGate::Applies; }
  EditScope edit_scope() const override { return EditScope::Content; }
  bool needs_quality_gate() const override { return false; }
  Status run(StageContext& context, const ProviderAdapter&, Extras&) override {
    if (edit_ < 0) return ok_status();
    // Indices up to 12 are used (at most 13 stages), and all of them exist among the 400 messages.
    json::pointer_replace(context.body, "/messages/" + std::to_string(edit_) + "/content",
                          json::Value("short"));
    return ok_status();
  }

 private:
  int edit_;
};

const std::string& request_body() {
  // Built once on first call and shared by both benchmarks, so its cost stays out of the timings.
  static const std::string body = [] {
    std::string text = R"({"model":"claude","system":"Be brief.","messages":[)";
    const std::string paragraph =
        "The pipeline parses the request, counts its tokens and runs every stage under a "
        "snapshot; a stage that does not lower the count is undone. ";
    // 400 messages alternate user and assistant, each holding 18 copies of the paragraph tagged
    // with i*100+j, about 1 MB in all. The paragraph has no quotes or backslashes, so it goes into
    // the JSON unescaped.
    for (int i = 0; i < 400; ++i) {
      if (i > 0) text += ',';
      std::string content;
      for (int j = 0; j < 18; ++j)
        content += paragraph + std::to_string(i * 100 + j) + " ";
      text += R"({"role":")" + std::string(i % 2 ? "assistant" : "user") + R"(","content":")" +
              content + R"("})";
    }
    text += R"(],"tools":[{"name":"search","description":"Find documents."}]})";
    return text;
  }();
  return body;
}

// Baseline for BM_Run: the parse and write every pipeline run must do at least.
void BM_ParseAndWrite(benchmark::State& state) {
  const std::string& body = request_body();
  for (auto _ : state) {
    Result<json::Value> parsed = json::parse(body);
    benchmark::DoNotOptimize(json::to_compact(parsed.value()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);

// state.range(0) stages; range(1) 0: the stages change nothing, 1: each rewrites one text.
void BM_Run(benchmark::State& state) {
  // Static, so the pointer returned by adapter_for stays valid for every run.
  static const BenchAdapter adapter;
  PipelineServices services = library_services();
  services.adapter_for = [](Provider) { return &adapter; };
  const int count = static_cast<int>(state.range(0));
  const bool edit = state.range(1) != 0;
  services.build_stages = [count, edit](const DenseConfig&) {
    StageList stages;
    for (int i = 0; i < count; ++i)
      stages.push_back(std::make_unique<BenchStage>(edit ? i : -1));
    return stages;
  };
  const std::string& body = request_body();
  for (auto _ : state) {
    Result<PipelineOutput> out =
        run_pipeline_with(body, Provider::Anthropic, DenseConfig::defaults(), services);
    benchmark::DoNotOptimize(out.value().input_tokens_after);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// Each pair is {stage count, edit flag}: empty pipeline, four no-op stages, four editing stages,
// thirteen editing stages.
BENCHMARK(BM_Run)->Args({0, 0})->Args({4, 0})->Args({4, 1})->Args({13, 1})->Unit(
    benchmark::kMillisecond);

}  // namespace
