// Out of memory inside the exports: operator new fails at the n-th allocation of a call, for every
// n up to the call's whole count. Each call must end with a status (never an exception across the
// boundary, never std::terminate), and under the sanitizer build every argument buffer must still
// be released (LeakSanitizer reports anything left at exit).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "provider/image_payloads.h"
#include "quobrel.h"

namespace {

// Allocations left before operator new fails on this thread; negative: never fails.
thread_local long t_allocations_left = -1;
// Allocations made on this thread while counting.
thread_local long t_allocations_seen = 0;

void* allocate(std::size_t n) {
  if (t_allocations_left == 0) throw std::bad_alloc();
  if (t_allocations_left > 0) --t_allocations_left;
  ++t_allocations_seen;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// CLD2 (language detection) is not exception-safe: when one of its new[] calls throws, the scratch
// buffers it already holds are lost. That is the library's own code and only happens here, where
// allocation fails on purpose; leaks of ours are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcld2.so\n";
}

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

RustBuffer lower(std::string_view bytes) {
  CallStatus st{0, {0, 0, nullptr}};
  RustBuffer out = ffi_quobrel_ffi_rustbuffer_from_bytes(
      ForeignBytes{static_cast<std::int32_t>(bytes.size()),
                   reinterpret_cast<const std::uint8_t*>(bytes.data())},
      &st);
  EXPECT_EQ(st.code, 0);
  return out;
}

void release(RustBuffer buf) {
  CallStatus st{0, {0, 0, nullptr}};
  ffi_quobrel_ffi_rustbuffer_free(buf, &st);
  EXPECT_EQ(st.code, 0);
}

// The serialized result of the last successful call.
std::string t_last_result;

struct Call {
  std::string body, provider, preset;
};

// Runs the call with operator new failing after `budget` allocations (-1: never); returns the
// status code and checks the result/status pairing.
int run(const Call& c, long budget) {
  RustBuffer input = lower(c.body), provider = lower(c.provider), preset = lower(c.preset);
  CallStatus st{0, {0, 0, nullptr}};
  t_allocations_seen = 0;
  t_allocations_left = budget;
  RustBuffer result = uniffi_quobrel_ffi_fn_func_compress(input, provider, preset, &st);
  t_allocations_left = -1;
  if (st.code == 0) {
    EXPECT_NE(result.data, nullptr);
    t_last_result.assign(reinterpret_cast<const char*>(result.data), result.len);
    release(result);
  } else {
    EXPECT_TRUE(st.code == 1 || st.code == 2) << int(st.code);
    EXPECT_EQ(result.data, nullptr);
    EXPECT_EQ(result.capacity, 0u);
    release(st.error_buf);
  }
  return st.code;
}

using namespace std::literals;

TEST(AllocationFailure, EveryAllocationOfCompressMayFail) {
  const std::string openai = "\x01\x00\x00\x00\x01"s;
  const std::string body =
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
      R"({"role":"user","content":"Summarise:\n2024-05-01 INFO a\n2024-05-01 INFO b\nERROR c"},)"
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"t1","type":"function",)"
      R"("function":{"name":"grep","arguments":"{\"q\":\"x\"}"}}]},)"
      R"({"role":"tool","tool_call_id":"t1","content":"line 1\nline 2\nline 2\nline 2"},)"
      R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,)" +
      quobrel::testing::noise_png_base64(560, 12) + R"("}}]}]})";
  const Call calls[] = {
      // Success through the engine, with a preset and through the configuration.
      {body, openai, "\x01\x00\x00\x00\x0a"s + "aggressive"},
      {body, openai, "\x00"s},
      // A declared error from the engine.
      {"{", "\x00"s, "\x01\x00\x00\x00\x04safe"s},
      // Unreadable provider, valid preset: the preset buffer must still be released.
      {"{}", "\x01\x00\x00\x00\x09"s, "\x01\x00\x00\x00\x04safe"s},
      // Unreadable preset.
      {"{}", "\x00"s, "\x01\x00\x00\x00\x01\xff"s},
      // Unknown preset.
      {"{}", openai, "\x01\x00\x00\x00\x04nope"s},
  };
  // The image is snapped from 560 to 512 pixels wide by the image stage, which "safe" leaves out.
  const std::string image = quobrel::testing::noise_png_base64(560, 12);
  ASSERT_EQ(run({body, openai, "\x01\x00\x00\x00\x04safe"s}, -1), 0);
  ASSERT_NE(t_last_result.find(image), std::string::npos);
  ASSERT_EQ(run(calls[0], -1), 0);
  ASSERT_EQ(t_last_result.find(image), std::string::npos);
  for (const Call& c : calls) {
    const int expected = run(c, -1);  // also builds the process-wide tables
    const long total = t_allocations_seen;
    for (long budget = 0; budget < total; ++budget) {
      const int code = run(c, budget);
      EXPECT_TRUE(code == 2 || code == expected) << budget << " of " << total;
    }
    EXPECT_EQ(run(c, total), expected);
  }
}

TEST(AllocationFailure, BufferFunctions) {
  // The buffer functions allocate with malloc, not operator new, but their messages do not: a
  // failure while making a message must still leave a status.
  for (long budget = 0; budget < 4; ++budget) {
    CallStatus st{0, {0, 0, nullptr}};
    t_allocations_left = budget;
    const RustBuffer r = ffi_quobrel_ffi_rustbuffer_alloc(UINT64_MAX, &st);
    t_allocations_left = -1;
    EXPECT_EQ(st.code, 2);
    EXPECT_EQ(r.data, nullptr);
    release(st.error_buf);
  }
}

}  // namespace
