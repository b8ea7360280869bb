#include "pipeline/driver.h"

#include <chrono>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "config/presets.h"
#include "json/equal.h"
#include "json/parse.h"
#include "json/write.h"
#include "pipeline/accounting.h"
#include "pipeline/auto_preset.h"
#include "pipeline/detect.h"
#include "pipeline/profile.h"
#include "pipeline/quality_gate.h"
#include "pipeline/slots.h"
#include "request/request_text.h"
#include "request/text_memo.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

constexpr std::string_view NOTE_NO_REDUCTION = "no token reduction";
constexpr std::string_view NOTE_QUALITY = "quality-gate reverted: coverage below threshold";
constexpr std::string_view NOTE_ERROR_PREFIX = "error: ";

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start, Clock::time_point end) {
  if (end <= start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  const double seconds =
      static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return seconds * 1000.0;
}

// Whether a stage left "tools" as it was: both absent, or both present and equal.
bool tools_unchanged(const json::Value& before, const json::Value& after) {
  const json::Value* a = before.get("tools");
  const json::Value* b = after.get("tools");
  if (a == nullptr || b == nullptr) return a == b;
  return json::deep_equal(*a, *b);
}

// Everything the stage loop reads and updates for one call.
struct RunState {
  StageContext& context;
  Extras& extras;
  const ProviderAdapter& adapter;
  const TokenCounter& counter;
  TokenMemo& memo;
  const std::vector<std::string>& anchors;
  GateMemo& gate_memo;
  bool quality_gate = false;
  bool profile = false;
  std::uint64_t text_tokens = 0;
  std::uint64_t tool_tokens = 0;
  // Each text's count by pointer in the current body, when known; empty otherwise.
  PointerCounts pointer_counts{};
};

// The text memo holds the request's shared strings, so that a stage asks about a text of the
// request without hashing it; it and the gate memo let go of those the request no longer has.
void hold_shared_strings(const json::Value& body, TextMemo& memo, GateMemo& gate_memo) {
  std::vector<std::shared_ptr<const std::string>> texts;
  std::vector<const json::Value*> stack{&body};
  while (!stack.empty()) {
    const json::Value& v = *stack.back();
    stack.pop_back();
    if (const json::Array* a = v.if_array()) {
      for (const json::Value& e : *a)
        stack.push_back(&e);
    } else if (const json::Object* o = v.if_object()) {
      for (const json::Member& m : *o)
        stack.push_back(&m.second);
    } else if (std::shared_ptr<const std::string> text = v.shared_string()) {
      texts.push_back(std::move(text));
    }
  }
  gate_memo.keep_only(texts);
  memo.hold_only(std::move(texts));
}

StageReport run_one_stage(Stage& stage, RunState& state) {
  const EditScope scope = stage.edit_scope();
  const std::uint64_t before = state.text_tokens + state.tool_tokens;

  // The snapshot shares the long texts' bytes with the body: a stage that rewrites a text copies
  // it first, so only the texts it changes are held twice.
  StageContext snapshot{state.context.model_hint, state.context.body.share(),
                        state.context.provider};
  const std::size_t extras_length = state.extras.size();
  const Clock::time_point start = state.profile ? Clock::now() : Clock::time_point{};

  StageReport report;
  report.name = std::string(stage.name());
  report.tokens_before = before;
  report.tokens_after = before;

  auto revert = [&](std::string note) {
    state.context = std::move(snapshot);
    state.extras.erase(state.extras.begin() + static_cast<std::ptrdiff_t>(extras_length),
                       state.extras.end());
    report.applied = false;
    report.note = std::move(note);
  };

  Status status = stage.run(state.context, state.adapter, state.extras);
  if (!status.ok()) {
    revert(std::string(NOTE_ERROR_PREFIX) + status.error().message());
  } else {
    // Texts the stage made are shared from here on, with the memo and the next snapshot.
    state.context.body.share_long_strings();
    std::uint64_t text_tokens = state.text_tokens;
    std::uint64_t tool_tokens = state.tool_tokens;
    PointerCounts pointer_counts;
    bool body_changed = false;
    if (!json::deep_equal(state.context.body, snapshot.body)) {
      body_changed = true;
      if (scope != EditScope::ToolsOnly)
        text_tokens = count_text_tokens(state.context, state.adapter, state.counter, state.memo,
                                        &snapshot.body, &state.pointer_counts, &pointer_counts);
      if (!tools_unchanged(snapshot.body, state.context.body))
        tool_tokens = count_tool_tokens(state.context, state.counter);
    }
    const std::uint64_t after = text_tokens + tool_tokens;

    if (stage.bypass_token_gate() == TokenGate::Applies && after >= before) {
      revert(std::string(NOTE_NO_REDUCTION));
    } else if (quality_gate_applies(stage, state.quality_gate, state.anchors) &&
               !quality_gate_passes(snapshot, state.context, state.adapter, state.anchors,
                                    state.gate_memo)) {
      revert(std::string(NOTE_QUALITY));
    } else {
      report.applied = true;
      report.tokens_after = after;
      state.text_tokens = text_tokens;
      state.tool_tokens = tool_tokens;
      // Texts left uncounted (a tools-only edit) leave no counts to trust by pointer.
      if (body_changed) state.pointer_counts = std::move(pointer_counts);
    }
  }

  if (state.profile) {
    write_profile_line(format_profile_line(report.name, elapsed_ms(start, Clock::now()),
                                           report.tokens_before, report.tokens_after,
                                           report.applied));
  }
  return report;
}

}  // namespace

Result<json::Value> parse_request(std::string_view request) {
  Result<json::Value> parsed = json::parse(request);
  if (!parsed.ok())
    return json_error_with_context("request body is not valid JSON", std::move(parsed).error());
  return parsed;
}

Result<PipelineOutput> run_pipeline_with(std::string_view request, std::optional<Provider> provider,
                                         const DenseConfig& config,
                                         const PipelineServices& services) {
  Result<json::Value> parsed = parse_request(request);
  if (!parsed.ok()) return std::move(parsed).error();
  return run_parsed_pipeline_with(std::move(parsed).value(), provider, config, services);
}

std::optional<Error> written_request_error(std::string_view written) {
  // A stage may have stored bytes that are not UTF-8; such a body is no JSON text to hand back.
  if (text::is_valid_utf8(written)) return std::nullopt;
  return json_error_with_context("failed to serialize request",
                                 Error("a string of the request is not valid UTF-8"));
}

Result<PipelineOutput> run_parsed_pipeline_with(json::Value body, std::optional<Provider> provider,
                                                const DenseConfig& config,
                                                const PipelineServices& services) {
  Result<UnwrittenPipelineOutput> run =
      run_parsed_pipeline_unwritten_with(std::move(body), provider, config, services);
  if (!run.ok()) return std::move(run).error();
  std::string written;
  // Sized once: a long body grown by doubling would hold up to three times its size meanwhile.
  // Written in place, without a capacity check per piece.
  written.resize(json::compact_size(run->body));
  json::write_compact(run->body, written.data());
  run->body = json::Value();
  if (std::optional<Error> error = written_request_error(written)) return std::move(*error);
  run->output.request_json = std::move(written);
  return std::move(run->output);
}

Result<UnwrittenPipelineOutput> run_parsed_pipeline_unwritten_with(
    json::Value body, std::optional<Provider> provider, const DenseConfig& config,
    const PipelineServices& services) {
  StageContext context;
  context.body = std::move(body);
  context.body.share_long_strings();
  // Several stages ask what kind a text is; the answer for an unchanged text is kept.
  TextMemo text_memo;
  const TextMemoScope text_memo_scope(text_memo);
  GateMemo gate_memo;
  hold_shared_strings(context.body, text_memo, gate_memo);

  if (!provider) provider = detect_provider(context.body);
  if (!provider) return provider_detection_error();
  context.provider = *provider;

  std::optional<std::string> model = request_model(context);

  const std::unique_ptr<TokenCounter> counter = services.select_tokenizer(
      *provider, model ? std::optional<std::string_view>(*model) : std::nullopt);
  const ProviderAdapter* adapter = services.adapter_for(*provider);
  if (adapter == nullptr)
    return Error("no provider adapter for " + std::string(provider_name(*provider)));

  // The automatic choice replaces the whole record; the chosen preset is used as it stands.
  std::optional<DenseConfig> chosen;
  if (config.auto_) chosen = resolve_preset(choose_auto_preset(context, *adapter));
  const DenseConfig& effective = chosen ? *chosen : config;

  StageList stages = services.build_stages(effective);

  std::vector<std::string> anchors;
  if (effective.quality_gate) anchors = anchor_words(context, *adapter);

  const bool profile = std::getenv("QUOBREL_PROFILE") != nullptr;

  Extras extras;
  TokenMemo memo;
  RunState state{context, extras, *adapter, *counter, memo, anchors, gate_memo};
  state.quality_gate = effective.quality_gate;
  state.profile = profile;
  state.text_tokens =
      count_text_tokens(context, *adapter, *counter, memo, nullptr, nullptr, &state.pointer_counts);
  state.tool_tokens = count_tool_tokens(context, *counter);
  const std::uint64_t frozen_tokens =
      count_frozen_tokens(context, frozen_pointers(context, *adapter), *counter, memo);
  const std::uint64_t tokens_before = state.text_tokens + state.tool_tokens;

  std::vector<StageReport> reports;
  reports.reserve(stages.size());
  // The gate memo serves only gates still to come: after the last one it is let go, so that the
  // stages after it do not peak with its word tables and summaries.
  std::size_t gated_left = 0;
  for (const std::unique_ptr<Stage>& stage : stages)
    gated_left += quality_gate_applies(*stage, state.quality_gate, anchors) ? 1 : 0;
  for (const std::unique_ptr<Stage>& stage : stages) {
    reports.push_back(run_one_stage(*stage, state));
    if (gated_left > 0 && quality_gate_applies(*stage, state.quality_gate, anchors) &&
        --gated_left == 0)
      gate_memo.clear();
    // Texts a stage replaced or a revert dropped need not stay alive for the memo.
    // The text memo lets go first, so the token memo sees which texts nobody else holds.
    hold_shared_strings(context.body, text_memo, gate_memo);
    memo.forget_unheld(json::Value::SHARE_MIN_BYTES);
  }

  // The stages' working state goes with this function; the body is written by the caller.
  PipelineOutput output;
  output.provider = *provider;
  output.model = std::move(model);
  output.tokenizer_label = std::string(counter->label());
  output.tokenizer_exact = counter->is_exact();
  output.input_tokens_before = tokens_before;
  output.input_tokens_after = state.text_tokens + state.tool_tokens;
  output.frozen_input_tokens = frozen_tokens;
  output.output_shaped = effective.output_control || effective.output_compact_code;
  output.stages = std::move(reports);
  output.extras = std::move(extras);
  return UnwrittenPipelineOutput{std::move(context.body), std::move(output)};
}

}  // namespace quobrel
