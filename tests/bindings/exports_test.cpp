// The exports called in-process, so that the sanitizer build checks every ownership path of
// compress and the buffer functions for leaks and double frees.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/presets.h"
#include "engine.h"
#include "pipeline/driver.h"
#include "quobrel.h"
#include "records.h"

namespace {

// Copies the bytes into a buffer the library owns, so the export under test may free it. The
// length must fit an int32.
RustBuffer lower(std::string_view bytes) {
  CallStatus st{0, {0, 0, nullptr}};
  RustBuffer out = ffi_quobrel_ffi_rustbuffer_from_bytes(
      ForeignBytes{static_cast<std::int32_t>(bytes.size()),
                   reinterpret_cast<const std::uint8_t*>(bytes.data())},
      &st);
  EXPECT_EQ(st.code, 0);
  return out;
}

// Frees every buffer through the library's own free export, including results whose data is null,
// so the sanitizer sees the same pairing a foreign caller would make.
std::string take(RustBuffer buf) {
  std::string out;
  if (buf.data != nullptr) out.assign(reinterpret_cast<const char*>(buf.data), buf.len);
  CallStatus st{0, {0, 0, nullptr}};
  ffi_quobrel_ffi_rustbuffer_free(buf, &st);
  EXPECT_EQ(st.code, 0);
  return out;
}

struct Outcome {
  int code;
  std::string payload;  // result bytes on success, error_buf bytes otherwise
};

// On success the payload is the result. On any other code the result must be empty, and the
// payload is the error buffer. Code 1 carries a lowered error, and code 2 carries a plain message.
Outcome call(RustBuffer input, RustBuffer provider, RustBuffer preset) {
  CallStatus st{0, {0, 0, nullptr}};
  RustBuffer r = uniffi_quobrel_ffi_fn_func_compress(input, provider, preset, &st);
  if (st.code == 0) return {0, take(r)};
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.capacity, 0u);
  return {st.code, take(st.error_buf)};
}

using namespace std::literals;
constexpr std::string_view kBody =
    R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}]})";

TEST(CompressOwnership, EveryFailurePathReleasesTheArguments) {
  std::uint8_t scratch[4] = {};
  // Length 3 over capacity 2 fails the check. It points at stack memory, so it must never reach
  // free.
  const RustBuffer too_long{2, 3, scratch};  // fails its check; never released by the library
  struct Case {
    const char* what;
    int code;
    std::string payload;
    RustBuffer input, provider, preset;
  };
  // Every case lowers fresh buffers for the other arguments. compress must release them even when
  // a different argument is rejected, and the sanitizer build reports any that stay. The unknown
  // preset gives code 1 with variant 2 and the text "nope".
  const std::vector<Case> cases = {
      {"bad input", 2, "RustBuffer length exceeds capacity", too_long, lower("\x00"sv),
       lower("\x00"sv)},
      {"bad provider buffer", 2, "RustBuffer length exceeds capacity", lower(kBody), too_long,
       lower("\x01\x00\x00\x00\x01x"sv)},
      {"unreadable provider", 2,
       "Failed to convert arg 'provider':\nunexpected tag byte for Option", lower(kBody),
       lower("\x07"sv), lower("\x01\x00\x00\x00\x01x"sv)},
      {"bad preset buffer", 2, "RustBuffer length exceeds capacity", lower(kBody), lower("\x00"sv),
       too_long},
      {"unreadable preset", 2,
       "Failed to convert arg 'preset':\ninvalid utf-8 sequence of 1 bytes from index 0",
       lower(kBody), lower("\x00"sv), lower("\x01\x00\x00\x00\x01\x80"sv)},
      {"unknown preset", 1, "\x00\x00\x00\x02\x00\x00\x00\x04nope"s, lower(kBody),
       lower("\x01\x00\x00\x00\x02"sv), lower("\x01\x00\x00\x00\x04nope"sv)},
  };
  for (const Case& c : cases) {
    const Outcome o = call(c.input, c.provider, c.preset);
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.payload, c.payload) << c.what;
  }
}

TEST(CompressOwnership, EngineErrorIsDeclared) {
  // An empty body fails in the engine. It comes back as code 1, with variant index 1 and then a
  // length-prefixed message, hence at least 8 bytes.
  const Outcome o = call(lower(""), lower("\x00"sv), lower("\x01\x00\x00\x00\x04safe"sv));
  ASSERT_EQ(o.code, 1);
  ASSERT_GE(o.payload.size(), 8u);
  EXPECT_EQ(o.payload.substr(0, 4), "\x00\x00\x00\x01"sv);
}

TEST(Compress, ResultIsTheEngineOutputLowered) {
  // The export's result equals the engine's own output for the same arguments, lowered.
  const std::vector<std::tuple<std::string, std::string, std::optional<quobrel::Provider>>> cases = {
      {std::string(kBody), "safe", quobrel::Provider::OpenAi},
      {R"({"model":"claude-3-5-sonnet","max_tokens":64,"system":"Be brief.","messages":[{"role":"user","content":"Hello hello hello"}]})",
       "aggressive", std::nullopt},
      {R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}]})", "AGENT",
       quobrel::Provider::Google}};
  for (const auto& [body, preset, provider] : cases) {
    auto direct = quobrel::run_pipeline(body, provider, *quobrel::resolve_preset(preset));
    ASSERT_TRUE(direct.ok()) << direct.error().detail();
    const std::string expected = take(quobrel::ffi::lower_compress_output(
        quobrel::ffi::to_compress_output(std::move(direct).value())));

    // Builds the arguments by hand: the provider is tag 1 and a big-endian i32 one above the enum
    // value. The preset's length goes in the low byte only, which holds for names shorter than 256
    // bytes.
    std::string provider_arg(1, provider ? '\x01' : '\x00');
    if (provider) provider_arg += std::string("\x00\x00\x00", 3) + char(int(*provider) + 1);
    std::string preset_arg = std::string("\x01\x00\x00\x00", 4) + char(preset.size()) + preset;
    const Outcome o = call(lower(body), lower(provider_arg), lower(preset_arg));
    EXPECT_EQ(o.code, 0) << o.payload;
    EXPECT_EQ(o.payload, expected) << body;
  }
}

TEST(CompressOwnership, NullStatusStillReleasesEverything) {
  // A null status pointer, with tag 9 as an unreadable provider. The call must still return an
  // empty buffer and free all three arguments.
  RustBuffer r =
      uniffi_quobrel_ffi_fn_func_compress(lower(kBody), lower("\x09"sv), lower("\x00"sv), nullptr);
  EXPECT_EQ(r.data, nullptr);
}

TEST(BufferFamily, ReserveKeepsBytesAndFailureReleases) {
  CallStatus st{0, {0, 0, nullptr}};
  RustBuffer b = lower("abc");
  // Reserving 10 more on a length of 3 gives capacity 13. The caller then writes into the spare
  // bytes and raises len itself.
  b = ffi_quobrel_ffi_rustbuffer_reserve(b, 10, &st);
  ASSERT_EQ(st.code, 0);
  EXPECT_EQ(b.capacity, 13u);
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(b.data), b.len), "abc");
  std::memcpy(b.data + b.len, "defghijklm", 10);
  b.len += 10;
  EXPECT_EQ(take(b), "abcdefghijklm");

  // An overflowing request fails, and the buffer it was given is released, not leaked.
  RustBuffer c = lower("xyz");
  // st still reads code 0 from the first part. The overflowing request sets code 2 and also
  // releases c.
  RustBuffer r = ffi_quobrel_ffi_rustbuffer_reserve(c, UINT64_MAX, &st);
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(take(st.error_buf), "capacity overflow");
}

TEST(Futures, CancelNamesAreOneFunction) {
  // Every cancel export shares one address. Completing a handle that was never made, such as 42,
  // gives code 3 and an empty result.
  const void* first = reinterpret_cast<const void*>(&ffi_quobrel_ffi_rust_future_cancel_i8);
  for (auto* fn : {&ffi_quobrel_ffi_rust_future_cancel_i16, &ffi_quobrel_ffi_rust_future_cancel_u64,
                   &ffi_quobrel_ffi_rust_future_cancel_rust_buffer,
                   &ffi_quobrel_ffi_rust_future_cancel_void}) {
    EXPECT_EQ(reinterpret_cast<const void*>(fn), first);
  }
  CallStatus st{0, {0, 0, nullptr}};
  const RustBuffer r = ffi_quobrel_ffi_rust_future_complete_rust_buffer(42, &st);
  EXPECT_EQ(st.code, 3);
  EXPECT_EQ(r.data, nullptr);
}

TEST(Metadata, HeaderSizesMatchTheBlobs) {
  // Pins the metadata blobs, the function checksum and the contract version, which generated
  // bindings compare against when they load the library.
  EXPECT_EQ(sizeof(UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS), 684u);
  EXPECT_EQ(UNIFFI_META_NAMESPACE_QUOBREL_FFI[0], 6);
  EXPECT_EQ(UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS[0], 0);
  EXPECT_EQ(UNIFFI_META_QUOBREL_FFI_RECORD_COMPRESSOUTPUT[0], 2);
  // The error blob ends with the type's doc text "... bound language."
  EXPECT_EQ(UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR[440], '.');
  EXPECT_EQ(UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR[439], 'e');
  EXPECT_EQ(uniffi_quobrel_ffi_checksum_func_compress(), 197);
  EXPECT_EQ(ffi_quobrel_ffi_uniffi_contract_version(), 30u);
}

}  // namespace
