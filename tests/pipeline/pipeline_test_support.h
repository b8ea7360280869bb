/*
 * Supplies test doubles for driving the pipeline without real providers or tokenizers. TestAdapter
 * turns the text fields of a parsed body into pointer strings and maps those pointers back to each
 * entry's "role". FixedPointerAdapter returns a preset pointer list. CountingCounter counts tokens
 * as space-separated pieces and records every call in a CountLog that the test keeps. FnStage
 * wraps a lambda as a stage with fixed answers, and parse_json and make_context build the
 * StageContext that stages and adapters read. Both adapters bump a mutable pointer_calls on each
 * text_pointers call so tests can check how often the driver asked.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/parse.h"
#include "pipeline/driver.h"
#include "pipeline/stage.h"
#include "provider/adapter.h"
#include "provider/adapter_support.h"
#include "provider/noop_adapter.h"
#include "tokens/token_counter.h"

namespace quobrel::testing {

// A small adapter over the shapes the driver meets: "system" (a string or text blocks),
// "instructions", "messages" (through the shared message routine), "input" items with a string
// "content", and "contents" entries with text parts. Roles come from each entry's "role".
class TestAdapter : public NoopAdapter {
 public:
  // Defaults to the OpenAi kind when a test does not pick one.
  explicit TestAdapter(Provider kind = Provider::OpenAi) : NoopAdapter(kind) {}

  std::vector<std::string> text_pointers(const StageContext& context) const override {
    // The counter is mutable so this const override can still count its calls.
    ++pointer_calls;
    std::vector<std::string> out;
    const json::Value& body = context.body;
    if (const json::Value* system = body.get("system")) {
      if (system->is_string()) {
        out.push_back("/system");
      } else if (const json::Array* blocks = system->if_array()) {
        for (std::size_t i = 0; i < blocks->size(); ++i) {
          const json::Value* text = (*blocks)[i].get("text");
          if (text != nullptr && text->is_string())
            out.push_back("/system/" + std::to_string(i) + "/text");
        }
      }
    }
    if (const json::Value* instructions = body.get("instructions");
        instructions != nullptr && instructions->is_string())
      out.push_back("/instructions");
    // Messages go through the shared routine, which appends to the same list after the system and
    // instructions pointers.
    if (const json::Value* messages = body.get("messages")) message_text_pointers(*messages, out);
    if (const json::Value* input = body.get("input")) {
      if (const json::Array* items = input->if_array()) {
        for (std::size_t i = 0; i < items->size(); ++i) {
          const json::Value* content = (*items)[i].get("content");
          if (content != nullptr && content->is_string())
            out.push_back("/input/" + std::to_string(i) + "/content");
        }
      }
    }
    if (const json::Value* contents = body.get("contents")) {
      if (const json::Array* entries = contents->if_array()) {
        for (std::size_t i = 0; i < entries->size(); ++i) {
          const json::Value* parts = (*entries)[i].get("parts");
          // Entries without an array "parts" are skipped entirely.
          const json::Array* list = parts ? parts->if_array() : nullptr;
          if (list == nullptr) continue;
          for (std::size_t j = 0; j < list->size(); ++j) {
            const json::Value* text = (*list)[j].get("text");
            if (text != nullptr && text->is_string())
              out.push_back("/contents/" + std::to_string(i) + "/parts/" + std::to_string(j) +
                            "/text");
          }
        }
      }
    }
    return out;
  }

  Role role_at(const StageContext& context, std::string_view pointer) const override {
    for (std::string_view key : {"messages", "input", "contents"}) {
      const std::string prefix = "/" + std::string(key) + "/";
      if (!pointer.starts_with(prefix)) continue;
      std::string_view rest = pointer.substr(prefix.size());
      // The index is the text up to the next '/', so "/messages/3/content" gives rest "3/content"
      // and reads messages[3].role.
      const std::size_t index = std::stoul(std::string(rest.substr(0, rest.find('/'))));
      const json::Value* list = context.body.get(key);
      // A missing list, a non-array or an out-of-range index gives Role::None rather than an
      // error.
      if (list == nullptr || !list->is_array() || index >= list->as_array().size())
        return Role::None;
      const json::Value* role = list->as_array()[index].get("role");
      if (role == nullptr || !role->is_string()) return Role::None;
      return parse_role(role->as_string());
    }
    // Pointers outside the three lists, such as "/system" or "/instructions", have no role.
    return Role::None;
  }

  mutable int pointer_calls = 0;
};

// An adapter that lists a fixed set of pointers, whatever the body holds.
class FixedPointerAdapter : public NoopAdapter {
 public:
  // No provider kind is passed, so NoopAdapter's default construction applies.
  explicit FixedPointerAdapter(std::vector<std::string> pointers)
      : pointers_(std::move(pointers)) {}
  std::vector<std::string> text_pointers(const StageContext&) const override {
    ++pointer_calls;
    return pointers_;
  }
  mutable int pointer_calls = 0;

 private:
  std::vector<std::string> pointers_;
};

// What a CountingCounter saw: how often each text was encoded.
struct CountLog {
  // Keyed by the full text, so each distinct text is tallied separately.
  std::map<std::string, int> calls;
  int total = 0;
  // Texts never seen give zero.
  int calls_for(const std::string& text) const {
    auto it = calls.find(text);
    return it == calls.end() ? 0 : it->second;
  }
};

// One token per space-separated piece of a text; logs every call.
class CountingCounter : public TokenCounter {
 public:
  // The log is shared so the test can still read it after the counter is handed to the pipeline;
  // exact only sets what is_exact reports.
  explicit CountingCounter(std::shared_ptr<CountLog> log, bool exact = false)
      : log_(std::move(log)), exact_(exact) {}
  std::uint64_t count(std::string_view text) const override {
    // Repeated calls on the same text are all counted, which lets tests detect re-encoding.
    ++log_->calls[std::string(text)];
    ++log_->total;
    return pieces(text);
  }
  bool is_exact() const override { return exact_; }
  std::string_view label() const override { return "counting"; }

  // Only ' ' separates pieces, so "a  b c" gives 3, while "" and "  " give 0, and tabs or newlines
  // stay inside a piece.
  static std::uint64_t pieces(std::string_view text) {
    std::uint64_t n = 0;
    bool in_piece = false;
    for (char ch : text) {
      const bool space = ch == ' ';
      if (!space && !in_piece) ++n;
      in_piece = !space;
    }
    return n;
  }

 private:
  std::shared_ptr<CountLog> log_;
  bool exact_;
};

using StageFn = std::function<Status(StageContext&, const ProviderAdapter&, Extras&)>;

// A stage whose constant answers (as the interface's codes) and edit are given by the test.
class FnStage : public Stage {
 public:
  // bypass and scope are raw codes cast to TokenGate and EditScope on each query, so the test must
  // pass values those enums define.
  FnStage(std::string name, std::uint8_t bypass, std::uint8_t scope, bool needs_gate, StageFn fn)
      : name_(std::move(name)),
        bypass_(bypass),
        scope_(scope),
        needs_gate_(needs_gate),
        fn_(std::move(fn)) {}
  std::string_view name() const override { return name_; }
  TokenGate bypass_token_gate() const override { return static_cast<TokenGate>(bypass_); }
  EditScope edit_scope() const override { return static_cast<EditScope>(scope_); }
  bool needs_quality_gate() const override { return needs_gate_; }
  Status run(StageContext& context, const ProviderAdapter& adapter, Extras& extras) override {
    return fn_(context, adapter, extras);
  }

 private:
  std::string name_;
  std::uint8_t bypass_;
  std::uint8_t scope_;
  bool needs_gate_;
  StageFn fn_;
};

// A body parsed from test text; the text must be valid JSON.
inline json::Value parse_json(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  // Invalid test JSON throws with the parser's detail instead of returning an error.
  if (!parsed.ok()) throw std::runtime_error("bad test JSON: " + parsed.error().detail());
  return std::move(parsed).value();
}

// Only the body and provider are set; every other context field keeps its default.
inline StageContext make_context(std::string_view body, Provider provider = Provider::OpenAi) {
  StageContext context;
  context.body = parse_json(body);
  context.provider = provider;
  return context;
}

}  // namespace quobrel::testing
