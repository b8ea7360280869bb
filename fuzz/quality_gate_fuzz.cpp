// Fuzz target over the quality gate: the coverage computed text by text against the coverage of
// the joined texts.
//
// Input: texts separated by 0x01; a 0x02 splits the snapshot's texts from the edited ones. The
// first text is the user's question (the anchor), the others are assistant messages before it.
// An edited text replaces the snapshot's text at the same place; a missing one keeps it. Texts
// that are not valid UTF-8 (no request text is) end the run. Checked: gate_coverage equals
// anchor_coverage over gate_context_text of both sides, and lies in [0, 1].

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.h"
#include "json/write.h"
#include "pipeline/quality_gate.h"
#include "provider/adapter.h"
#include "text/unicode.h"

namespace {

using namespace quobrel;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(separator, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  json::write_compact(json::Value(std::string(text)), out);
  return out;
}

StageContext request(std::string_view question, const std::vector<std::string_view>& texts) {
  std::string body = R"({"model":"gpt-4o","messages":[)";
  for (const std::string_view text : texts)
    body += R"({"role":"assistant","content":)" + quoted(text) + "},";
  body += R"({"role":"user","content":)" + quoted(question) + "}]}";
  StageContext context;
  context.body = json::parse(body).value();
  context.provider = Provider::OpenAi;
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split_at = input.find('\x02');
  std::vector<std::string_view> before = split(input.substr(0, split_at), '\x01');
  std::vector<std::string_view> edits;
  if (split_at != std::string_view::npos) edits = split(input.substr(split_at + 1), '\x01');
  for (const std::string_view text : before)
    if (!text::is_valid_utf8(text)) return 0;
  for (const std::string_view text : edits)
    if (!text::is_valid_utf8(text)) return 0;

  const std::string_view question = before.front();
  before.erase(before.begin());
  std::vector<std::string_view> after = before;
  for (std::size_t i = 0; i < edits.size() && i < after.size(); ++i)
    after[i] = edits[i];

  const ProviderAdapter& adapter = *adapter_for(Provider::OpenAi);
  const StageContext snapshot = request(question, before);
  const StageContext edited = request(question, after);
  const std::vector<std::string> anchors = anchor_words(snapshot, adapter);
  if (anchors.empty()) return 0;
  const double joined = anchor_coverage(gate_context_text(snapshot, adapter),
                                        gate_context_text(edited, adapter), anchors);
  const double coverage = gate_coverage(snapshot, edited, adapter, anchors);
  check(coverage == joined);
  check(coverage >= 0.0 && coverage <= 1.0);
  return 0;
}
