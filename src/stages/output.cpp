/*
 * Appends short fixed instructions to the request's system text according to the stage's options,
 * then possibly a reply-language line, and fills in an output-token limit. run reads a few facts
 * up front: whether tools are busy, whether a reasoning key is present, and, where needed, the
 * first-turn test, the model's rating and markers already in system texts. If any instruction was
 * appended, the users' recent prose is sampled with code blanked out and passed to the detector.
 * The language line is added unless that detection is confidently English. The token limit is set
 * last, and only where the request has none.
 */
#include "stages/output.h"

#include <algorithm>
#include <array>
#include <string>

#include "capability/capability.h"
#include "json/pointer.h"
#include "pipeline/slots.h"
#include "stages/shared/first_turn.h"
#include "text/unicode.h"

namespace quobrel {

namespace {

// The sample stops growing once it holds more than this many bytes.
constexpr std::size_t SAMPLE_STOP_BYTES = 4094;
// No text adds bytes beyond this length of the sample.
constexpr std::size_t SAMPLE_MAX_BYTES = 4096;
// Ratings at or below this mark a model too weak for the frugal tool-use instruction.
constexpr std::uint64_t FRUGAL_MIN_RATING = 1401;
// A detection must be strictly above this to count as English; a confidence of exactly 0.9 still
// adds the language line.
constexpr double ENGLISH_CONFIDENCE = 0.9;

// Every occurrence counts against the letters in reads_as_prose, so "()" counts as two.
constexpr std::string_view CODE_LIKE_CHARACTERS = "{}();=<>|&/\\[]";

// True only for a non-empty tools array whose tool_choice is not the string "none"; a missing or
// non-string tool_choice leaves the tools busy.
bool tools_busy(const json::Value& body) {
  const json::Value* tools = body.get("tools");
  if (tools == nullptr || !tools->is_array() || tools->as_array().empty()) return false;
  const json::Value* choice = body.get("tool_choice");
  return !(choice && choice->is_string() && choice->as_string() == "none");
}

// Any of the three keys counts, whatever value it holds.
bool has_reasoning_key(const json::Value& body) {
  return body.get("reasoning") || body.get("reasoning_effort") || body.get("thinking");
}

// The request's own model wins, then the context's hint, then the empty string.
std::string model_name(const StageContext& context) {
  if (std::optional<std::string> model = request_model(context)) return std::move(*model);
  return context.model_hint.value_or(std::string());
}

// Whether a system text (or a text outside any message) already holds the marker. Read afresh
// each time, so instructions appended earlier in the same run count.
bool marker_present(const StageContext& context, const ProviderAdapter& adapter,
                    std::string_view marker) {
  for (const TextSlot& slot : request_texts(context, adapter)) {
    const Role role = adapter.role_at(context, slot.pointer);
    // User and assistant texts are skipped, so a marker that a user quotes does not hold back the
    // instruction.
    if (role != Role::System && role != Role::None) continue;
    if (slot.text.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Replaces every fenced block, ```...``` or ~~~...~~~ (shortest, across lines), by one space:
// the pattern (?s)```.*?```|~~~.*?~~~ tried at each position from the left. Once a fence has no
// closing copy after it, no later one of that kind can have one, which keeps the scan linear.
std::string blank_fenced_blocks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool backticks_may_close = true;
  bool tildes_may_close = true;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = s.find_first_of("`~", i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    const bool backtick = s[j] == '`';
    const std::string_view fence = backtick ? "```" : "~~~";
    bool& may_close = backtick ? backticks_may_close : tildes_may_close;
    // A lone backtick or tilde, or a fence whose kind already failed to close, is copied and the
    // scan moves one byte on. Example: "a ```b``` c" becomes "a   c", because the whole fenced
    // block turns into one space.
    if (may_close && s.compare(j, fence.size(), fence) == 0) {
      if (std::size_t close = s.find(fence, j + fence.size()); close != std::string_view::npos) {
        out.push_back(' ');
        i = close + fence.size();
        continue;
      }
      may_close = false;
    }
    out.push_back(s[j]);
    i = j + 1;
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

// Replaces every inline code span, `...` within one line, by one space (the pattern `[^`\n]*`).
std::string blank_inline_code(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (true) {
    const std::size_t j = s.find('`', i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    // The span ends at the next backtick on the same line. If a newline or the end comes first,
    // the opening backtick is kept and scanning resumes just after it. So "x `a` y" becomes "x
    // y", while "`a\nb`" keeps both backticks.
    const std::size_t stop = s.find_first_of("`\n", j + 1);
    if (stop != std::string_view::npos && s[stop] == '`') {
      out.push_back(' ');
      i = stop + 1;
    } else {
      out.push_back('`');
      i = j + 1;
    }
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

// Blank lines count as prose. A line holding any code-like character needs strictly more
// alphabetic code points than code-like bytes: "f(x);" has three code-like bytes and two letters,
// so it is not prose.
bool reads_as_prose(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return true;
  static constexpr auto is_code_like = [] {
    std::array<bool, 256> table{};
    for (char c : CODE_LIKE_CHARACTERS)
      table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  std::size_t code_like = 0;
  for (char c : trimmed)
    code_like += is_code_like[static_cast<unsigned char>(c)];
  if (code_like == 0) return true;
  std::size_t letters = 0;
  // decode_utf8 advances pos, so letters are counted once per code point, not per byte.
  for (std::size_t pos = 0; pos < trimmed.size();)
    letters += text::is_alphabetic(text::decode_utf8(trimmed, pos));
  return letters > code_like;
}

}  // namespace

std::string blank_code(std::string_view text) {
  return blank_inline_code(blank_fenced_blocks(text));
}

// A final line without a newline is kept, a trailing newline adds no empty line, and one trailing
// \r is dropped before the indentation and prose tests.
std::vector<std::string_view> prose_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    if (line.starts_with("    ") || line.starts_with('\t')) continue;
    if (reads_as_prose(line)) lines.push_back(line);
  }
  return lines;
}

// Only user-role texts are read. Their kept lines are rejoined with \n, so dropped lines leave no
// gap.
std::string language_sample(const StageContext& context, const ProviderAdapter& adapter) {
  const std::vector<TextSlot> user_texts = request_texts(context, adapter, Role::User);
  std::string sample;
  // Newest first, so that recent texts fill the sample.
  for (auto it = user_texts.rbegin(); it != user_texts.rend(); ++it) {
    const std::string without_code = blank_code(it->text);
    std::string prose;
    const std::vector<std::string_view> lines = prose_lines(without_code);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) prose.push_back('\n');
      prose.append(lines[i]);
    }
    // The room is cut back to a character boundary so no multibyte character is split. A space
    // follows each text even when nothing fit, so the sample is empty only when there are no user
    // texts. Example: 5,000 bytes of prose fills 4,096, the sample is then full, the space makes
    // 4,097, and the loop ends.
    const std::size_t room =
        sample.size() < SAMPLE_MAX_BYTES ? SAMPLE_MAX_BYTES - sample.size() : 0;
    sample.append(prose, 0, text::floor_char_boundary(prose, room));
    const bool full = sample.size() > SAMPLE_STOP_BYTES;
    sample.push_back(' ');
    if (full) break;
  }
  return sample;
}

bool OutputControlStage::wanted(const DenseConfig& config) {
  return config.output_control || config.output_compact_code || config.output_frugal_tools ||
         config.output_anti_overthink;
}

std::unique_ptr<Stage> OutputControlStage::build(const DenseConfig& config) {
  if (!wanted(config)) return nullptr;
  return std::make_unique<OutputControlStage>(from_config(config));
}

OutputControlStage OutputControlStage::from_config(const DenseConfig& config) {
  Options o;
  o.max_tokens = config.output_max_tokens;
  o.token_budget = config.output_token_budget;
  o.concise = config.output_control;
  // chain_of_draft only picks which text the concise branch appends; without output_control it has
  // no effect.
  o.chain_of_draft = output_level_selects_draft(config.output_level);
  o.compact_code = config.output_compact_code;
  o.frugal_tools = config.output_frugal_tools;
  o.anti_overthink = config.output_anti_overthink;
  return OutputControlStage(o);
}

Status OutputControlStage::run(StageContext& context, const ProviderAdapter& adapter, Extras&) {
  const Options& o = options_;
  bool appended = false;
  // Only the instructions count toward appended; the language line below is appended directly, so
  // it cannot trigger itself.
  auto append = [&](std::string_view text) {
    adapter.append_system(context, text);
    appended = true;
  };
  const bool busy = tools_busy(context.body);
  const bool reasoning_key = has_reasoning_key(context.body);

  // The first-turn test is asked for only where a switch is on and tools are busy.
  if (o.concise && !(busy && !is_first_turn(context)))
    append(o.chain_of_draft ? CHAIN_OF_DRAFT_INSTRUCTION : CONCISE_INSTRUCTION);

  // The budget and compact-code lines are left out whenever tools are busy, and the budget also
  // gives way to any reasoning key. A budget of 800 gives "Keep your answer within about 800
  // tokens."
  if (!busy && o.token_budget && !reasoning_key) {
    std::string text(TOKEN_BUDGET_INSTRUCTION);
    const std::size_t at = text.find("{budget}");
    text.replace(at, std::string_view("{budget}").size(), std::to_string(*o.token_budget));
    append(text);
  }

  if (!busy && o.compact_code) append(COMPACT_CODE_INSTRUCTION);

  // This applies only on a first turn with busy tools. An unknown rating lets it through; a known
  // one must be 1401 or more, and it is skipped when a system text already holds the marker.
  if (o.frugal_tools && busy && is_first_turn(context)) {
    const std::optional<std::uint64_t> rating = capability::model_rating(model_name(context));
    if ((!rating || *rating >= FRUGAL_MIN_RATING) &&
        !marker_present(context, adapter, FRUGAL_TOOLS_MARKER))
      append(FRUGAL_TOOLS_INSTRUCTION);
  }

  // This needs a reasoning key or a model that capability reports as reasoning. The marker test
  // also sees instructions appended earlier in this run.
  if (o.anti_overthink && !(busy && !is_first_turn(context)) &&
      (reasoning_key || capability::is_reasoning_model(model_name(context))) &&
      !marker_present(context, adapter, ANTI_OVERTHINK_MARKER))
    append(ANTI_OVERTHINK_INSTRUCTION);

  if (appended) {
    const std::string sample = language_sample(context, adapter);
    // An empty sample skips the detector and counts as not English, so the language line is added.
    const std::optional<DetectedLanguage> detected =
        sample.empty() ? std::nullopt : detector_(sample);
    const bool confidently_english =
        detected && detected->code == "en" && detected->confidence > ENGLISH_CONFIDENCE;
    if (!confidently_english) adapter.append_system(context, LANGUAGE_INSTRUCTION);
  }

  // This only fills a missing limit; a limit already in the request is kept, even if it is larger.
  if (o.max_tokens && !adapter.get_max_output_tokens(context))
    adapter.set_max_output_tokens(context, *o.max_tokens);
  return ok_status();
}

}  // namespace quobrel
