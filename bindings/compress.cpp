// The compress export: lifts the three argument buffers, resolves the configuration, runs the
// pipeline once on the caller's thread and lowers the result or the declared error.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "buffer.h"
#include "config/presets.h"
#include "config/resolve.h"
#include "engine.h"
#include "guard.h"
#include "quobrel.h"
#include "reader.h"
#include "records.h"

namespace quobrel::ffi {
namespace {

[[noreturn]] void conversion_failed(const char* argument, const ReadError& error) {
  throw Failure(std::string("Failed to convert arg '") + argument + "':\n" + error.message());
}

// Releases an argument buffer that will not be read because the call already failed; a buffer
// that fails its check is left alone.
void release_unread(const RustBuffer& buf) noexcept {
  if (buffer_check_message(buf) == nullptr) release_buffer(buf);
}

// Resolves the configuration, parses the request and releases its buffer before the stages run,
// so that the call does not hold the request text beside its parsed body; the result body is
// written straight into the result buffer.
std::variant<RustBuffer, QuobrelError> run_engine(OwnedBuffer& request,
                                                  std::optional<Provider> provider,
                                                  std::optional<std::string> preset) {
  std::optional<DenseConfig> config;
  if (preset) {
    config = resolve_preset(*preset);
    if (!config) return QuobrelError{QuobrelError::Kind::UnknownPreset, std::move(*preset)};
    preset.reset();
  } else {
    // The environment and the configuration file decide; a problem with them falls back to
    // `auto` with one warning line and never fails the call.
    config = resolve_dense_config();
  }
  Result<json::Value> body = parse_request(request.bytes());
  request.reset();
  if (!body) return QuobrelError{QuobrelError::Kind::Compress, body.error().detail()};
  Result<UnwrittenPipelineOutput> result =
      run_parsed_pipeline_unwritten(std::move(body).value(), provider, *config);
  if (!result) return QuobrelError{QuobrelError::Kind::Compress, result.error().detail()};
  return lower_compress_output(to_compress_output(std::move(result->output)),
                               std::move(result->body));
}

RustBuffer compress(RustBuffer input, RustBuffer provider, RustBuffer preset, CallStatus* status) {
  // The preset buffer belongs to the call from the start, so that whatever ends the call before it
  // is read (a bad input or provider, or running out of memory while reading the provider) still
  // releases it. A buffer that fails its check is never released.
  OwnedBuffer held_preset(buffer_check_message(preset) == nullptr ? preset : zero_buffer());
  if (const char* message = buffer_check_message(input)) {
    release_unread(provider);
    throw Failure(message);
  }
  // The request text is read in place, not copied; it is released once parsed.
  OwnedBuffer request(input);

  check_buffer(provider);
  std::optional<Provider> provider_id;
  try {
    OwnedBuffer held(provider);
    if (std::optional<std::uint8_t> id = lift_optional_provider(held.bytes())) {
      provider_id = provider_from_id(*id);
    }
  } catch (const ReadError& e) {
    conversion_failed("provider", e);
  }

  check_buffer(preset);
  std::optional<std::string> preset_name;
  try {
    preset_name = lift_optional_text(held_preset.bytes());
    held_preset.reset();
  } catch (const ReadError& e) {
    held_preset.reset();
    conversion_failed("preset", e);
  }

  std::variant<RustBuffer, QuobrelError> outcome =
      run_engine(request, provider_id, std::move(preset_name));

  if (auto* output = std::get_if<RustBuffer>(&outcome)) return *output;
  RustBuffer error = lower_quobrel_error(std::get<QuobrelError>(std::move(outcome)));
  if (status != nullptr) {
    status->code = QUOBREL_CALL_ERROR;
    status->error_buf = error;
  } else {
    release_buffer(error);
  }
  return zero_buffer();
}

}  // namespace
}  // namespace quobrel::ffi

extern "C" QUOBREL_API RustBuffer uniffi_quobrel_ffi_fn_func_compress(RustBuffer input,
                                                                      RustBuffer provider,
                                                                      RustBuffer preset,
                                                                      CallStatus* status) {
  return quobrel::ffi::guarded(
      status, [&] { return quobrel::ffi::compress(input, provider, preset, status); });
}
