/*
 * Turns a pipeline output into the exported compress record and serializes it, or the declared
 * error, into a result buffer. serialized_size counts the exact bytes of a record so each Writer
 * reserves once before any field is put. put_after_request writes every field after the body, and
 * both lower_compress_output overloads share it, so the two layouts cannot drift apart. The
 * overload taking a JSON body writes the compact text straight into the reserved storage and
 * checks it before the remaining fields follow.
 */
#include "records.h"

#include <optional>
#include <string_view>

#include "json/write.h"
#include "pipeline/driver.h"
#include "writer.h"

namespace quobrel::ffi {

CompressOutput to_compress_output(PipelineOutput&& output) {
  CompressOutput out;
  out.request_json = std::move(output.request_json);
  // The exported record carries the provider as its name text, not as the engine identifier.
  out.provider = std::string(provider_name(output.provider));
  out.model = std::move(output.model);
  out.tokenizer_label = std::move(output.tokenizer_label);
  out.tokenizer_exact = output.tokenizer_exact;
  out.input_tokens_before = output.input_tokens_before;
  out.input_tokens_after = output.input_tokens_after;
  out.frozen_input_tokens = output.frozen_input_tokens;
  out.output_shaped = output.output_shaped;
  out.stages = std::move(output.stages);
  return out;
}

namespace {

// A 4-byte length prefix plus the bytes, matching put_text: "abc" takes 7 bytes.
std::uint64_t text_size(std::string_view s) {
  return 4 + s.size();
}

// One tag byte, plus the text when present: absent takes 1 byte, "ab" takes 1 + 4 + 2 = 7.
std::uint64_t optional_text_size(const std::optional<std::string>& s) {
  return s ? 1 + text_size(*s) : 1;
}

// The serialized size of a CompressOutput, so its buffer is allocated once.
std::uint64_t serialized_size(const CompressOutput& o) {
  // The fixed tail: 1 byte for tokenizer_exact, three 8-byte counts, 1 byte for output_shaped and
  // the 4-byte stage count. If this undercounts, put_bytes still grows the storage, so only the
  // single allocation is lost.
  std::uint64_t n = text_size(o.request_json) + text_size(o.provider) +
                    optional_text_size(o.model) + text_size(o.tokenizer_label) + 1 + 3 * 8 + 1 + 4;
  for (const StageReport& s : o.stages) {
    // Per stage: name, the applied byte, two 8-byte counts, then the optional note.
    n += text_size(s.name) + 1 + 2 * 8 + optional_text_size(s.note);
  }
  return n;
}

// The fields after request_json.
void put_after_request(Writer& w, const CompressOutput& output) {
  w.put_text(output.provider);
  w.put_optional_text(output.model);
  w.put_text(output.tokenizer_label);
  w.put_bool(output.tokenizer_exact);
  w.put_u64(output.input_tokens_before);
  w.put_u64(output.input_tokens_after);
  w.put_u64(output.frozen_input_tokens);
  w.put_bool(output.output_shaped);
  // Throws Failure when the count exceeds the signed 32-bit limit.
  w.put_length(output.stages.size(), "stage count");
  for (const StageReport& stage : output.stages) {
    w.put_text(stage.name);
    w.put_bool(stage.applied);
    w.put_u64(stage.tokens_before);
    w.put_u64(stage.tokens_after);
    w.put_optional_text(stage.note);
  }
}

}  // namespace

RustBuffer lower_compress_output(CompressOutput&& output) {
  Writer w;
  w.reserve_total(serialized_size(output));
  w.put_text(output.request_json);
  put_after_request(w, output);
  return w.finish();
}

std::variant<RustBuffer, QuobrelError> lower_compress_output(CompressOutput&& output,
                                                             json::Value&& body) {
  // Once cleared, serialized_size counts only the 4-byte prefix for request_json, which is the
  // prefix put_length writes below; the body bytes are added as `size`.
  output.request_json.clear();
  // The exact byte count of the compact form, so the room can be taken uninitialized and filled in
  // place.
  const std::size_t size = json::compact_size(body);
  Writer w;
  w.reserve_total(serialized_size(output) + size);
  w.put_length(size, "text length");
  // The returned pointer is valid only until the storage grows, so the check below reads it before
  // any further put.
  char* written = reinterpret_cast<char*>(w.put_uninitialized(size));
  json::write_compact(body, written);
  // Releases the parsed tree once its text is in the buffer.
  body = json::Value();
  // On failure the Writer's destructor frees the partly filled storage.
  if (std::optional<Error> error = written_request_error(std::string_view(written, size)))
    return QuobrelError{QuobrelError::Kind::Compress, error->detail()};
  put_after_request(w, output);
  return w.finish();
}

// Layout: the kind as i32 (1 Compress, 2 UnknownPreset), then the text. Nothing is reserved here;
// put_bytes grows the storage as it goes.
RustBuffer lower_quobrel_error(QuobrelError&& error) {
  Writer w;
  w.put_i32(static_cast<std::int32_t>(error.kind));
  w.put_text(error.text);
  return w.finish();
}

}  // namespace quobrel::ffi
