// The binding layer's value encoding: writer growth and bytes, readers, UTF-8 error reports and
// the guard.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "buffer.h"
#include "guard.h"
#include "json/parse.h"
#include "json/write.h"
#include "reader.h"
#include "records.h"
#include "writer.h"

namespace quobrel::ffi {
namespace {

// Copies the bytes out before freeing the buffer, so each test compares plain vectors. A null or
// empty buffer gives an empty vector but still goes through release_buffer.
std::vector<std::uint8_t> take_bytes(RustBuffer buf) {
  std::vector<std::uint8_t> out;
  if (buf.data != nullptr && buf.len > 0) out.assign(buf.data, buf.data + buf.len);
  release_buffer(buf);
  return out;
}

using Bytes = std::vector<std::uint8_t>;

// Traces the growth of a writer's capacity. An empty writer appending 4 bytes gets 8. At length 6
// and capacity 8, 4 more bytes need 10, so capacity doubles to 16. At length 8, 100 more bytes
// need 108, which is more than double, so the capacity becomes exactly 108.
TEST(Writer, GrowthRule) {
  Writer w;
  w.put_i32(1);
  EXPECT_EQ(w.capacity(), 8u);  // first append of 4 bytes
  w.put_u8(0);
  w.put_u8(0);
  EXPECT_EQ(w.len(), 6u);
  w.put_i32(2);  // 4 more at capacity 8, length 6
  EXPECT_EQ(w.capacity(), 16u);

  Writer big;
  big.put_u64(1);
  EXPECT_EQ(big.capacity(), 8u);
  const std::string hundred(100, 'x');
  big.put_bytes(hundred.data(), hundred.size());  // 100 at capacity 8, length 8
  EXPECT_EQ(big.capacity(), 108u);
  // finish hands over the allocation with its full capacity, so the buffer's capacity is the
  // writer's own, not a trimmed copy.
  RustBuffer out = big.finish();
  EXPECT_EQ(out.capacity, 108u);
  EXPECT_EQ(out.len, 108u);
  release_buffer(out);
}

// The first three expectations fit one rule: the new capacity is the larger of double the capacity
// and the length needed, and at least 8. For example, (10, 4, 7) needs 11, which is under 20, so
// the result is 20.
TEST(Writer, GrownCapacityRefusesOverflow) {
  EXPECT_EQ(grown_capacity(0, 0, 4), 8u);
  EXPECT_EQ(grown_capacity(10, 4, 7), 20u);
  EXPECT_EQ(grown_capacity(8, 8, 100), 108u);
  // Each tuple overflows a different way: the needed length wraps past UINT64_MAX, 4 plus
  // kMaxCapacity goes over kMaxCapacity, a full buffer asks for one more byte, or doubling a
  // capacity above UINT64_MAX / 2 wraps. Each must throw Failure.
  for (auto [cap, len, add] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>{
           {8, 8, UINT64_MAX},
           {8, 4, kMaxCapacity},
           {kMaxCapacity, kMaxCapacity, 1},
           {UINT64_MAX / 2 + 1, 0, 1}}) {
    try {
      grown_capacity(cap, len, add);
      // Reached only if grown_capacity returned instead of throwing.
      ADD_FAILURE() << cap << " " << len << " " << add;
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "capacity overflow");
    }
  }
}

// Pins the wire format. Integers are big-endian, so -2 as an i32 is FF FF FF FE. A text is a
// 4-byte length and then its UTF-8 bytes; "hé" is 3 bytes. An optional is a tag byte, 0 for absent
// and 1 for present, followed by the value.
TEST(Writer, Encodings) {
  struct Case {
    const char* what;
    void (*write)(Writer&);
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"absent text", [](Writer& w) { w.put_optional_text(std::nullopt); }, {0}},
      {"present empty text",
       [](Writer& w) { w.put_optional_text(std::string()); },
       {1, 0, 0, 0, 0}},
      {"u64", [](Writer& w) { w.put_u64(0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"negative i32", [](Writer& w) { w.put_i32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"booleans", [](Writer& w) { w.put_bool(true), w.put_bool(false); }, {1, 0}},
      {"text", [](Writer& w) { w.put_text("h\xC3\xA9"); }, {0, 0, 0, 3, 'h', 0xC3, 0xA9}},
  };
  for (const Case& c : cases) {
    Writer w;
    c.write(w);
    EXPECT_EQ(take_bytes(w.finish()), c.bytes) << c.what;
  }
}

// An empty writer's buffer has data pointer 1 with length and capacity 0. It is not null, yet it
// holds no allocation, and release_buffer must accept it.
TEST(Writer, EmptyWriterFinishesAsThePlaceholder) {
  Writer w;
  RustBuffer out = w.finish();
  EXPECT_EQ(out.capacity, 0u);
  EXPECT_EQ(out.len, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(out.data), 1u);
  release_buffer(out);  // owns nothing
}

// An error is lowered as an i32 variant index and then its text. Compress lowers as 1 and
// UnknownPreset as 2, each followed by the length-prefixed message.
TEST(Records, QuobrelErrors) {
  EXPECT_EQ(take_bytes(lower_quobrel_error({QuobrelError::Kind::Compress, "boom"})),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 4, 'b', 'o', 'o', 'm'}));
  EXPECT_EQ(take_bytes(lower_quobrel_error({QuobrelError::Kind::UnknownPreset, "x"})),
            (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 'x'}));
}

TEST(Records, CompressOutputLayout) {
  PipelineOutput p;
  p.request_json = "{}";
  p.provider = Provider::Google;
  p.tokenizer_label = "approx(google)";
  p.tokenizer_exact = false;
  p.input_tokens_before = 258;
  p.input_tokens_after = 3;
  p.frozen_input_tokens = 1;
  p.output_shaped = true;
  p.extras.push_back(json::Value());  // never exported
  // The provider goes out as its lowercase name. The lone 0 after it is an absent optional, since
  // the model is not set in this test.
  Bytes expected = {0, 0, 0, 2, '{', '}', 0, 0, 0, 6, 'g', 'o', 'o', 'g', 'l', 'e', 0};
  expected.insert(expected.end(), {0, 0, 0, 14});
  for (char c : std::string("approx(google)"))
    expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  // 258 as a u64 is 0x0102, hence the bytes 1, 2. It is followed by the after count 3, the frozen
  // count 1, and the output_shaped byte 1.
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3});
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 1, 1});
  Bytes no_stages = expected;
  // With no stages, the record ends with an i32 stage count of 0.
  no_stages.insert(no_stages.end(), {0, 0, 0, 0});
  EXPECT_EQ(take_bytes(lower_compress_output(to_compress_output(PipelineOutput(p)))), no_stages);

  p.stages.push_back({"dedup", true, 10, 7, std::nullopt});
  p.stages.push_back({"ngram", false, 7, 7, std::string("no gain")});
  Bytes with_stages = expected;
  // Each stage is written as name, applied flag, tokens before and after as u64, and an optional
  // note. The note "no gain" appears as tag 1 and then its text.
  with_stages.insert(with_stages.end(), {0, 0, 0, 2, 0, 0, 0, 5, 'd', 'e', 'd', 'u', 'p', 1});
  with_stages.insert(with_stages.end(), {0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 7, 0});
  with_stages.insert(with_stages.end(), {0, 0, 0, 5, 'n', 'g', 'r', 'a', 'm', 0});
  with_stages.insert(with_stages.end(), {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 7, 1});
  with_stages.insert(with_stages.end(), {0, 0, 0, 7, 'n', 'o', ' ', 'g', 'a', 'i', 'n'});
  RustBuffer lowered = lower_compress_output(to_compress_output(std::move(p)));
  EXPECT_EQ(lowered.capacity, lowered.len);  // sized once, up front
  EXPECT_EQ(take_bytes(lowered), with_stages);
}

// Written straight from the body, the result is the layout of the body's compact text; a body
// holding bytes that are not UTF-8 is the declared error instead.
TEST(Records, CompressOutputWrittenFromTheBody) {
  PipelineOutput p;
  p.provider = Provider::OpenAi;
  p.model = "gpt-4o";
  p.tokenizer_label = "o200k_base";
  p.tokenizer_exact = true;
  p.input_tokens_before = 40;
  p.input_tokens_after = 31;
  p.stages.push_back({"hygiene", true, 40, 31, std::nullopt});
  const char* bodies[] = {
      R"({"model":"gpt-4o","messages":[{"role":"user","content":"line\none \"quoted\" \u0001"}]})",
      R"({"messages":[{"role":"tool","content":"é ✓ 😀"},{"role":"user","content":""}]})",
      "[]",
  };
  // Each body is lowered twice: once from its compact text, and once from the parsed value with
  // request_json set to "ignored". Equal bytes show that the second path writes the body and not
  // request_json. The bodies cover escapes, a control character, multi-byte code points up to four
  // bytes, an empty string and a top-level array.
  for (const char* text : bodies) {
    SCOPED_TRACE(text);
    Result<json::Value> body = json::parse(text);
    ASSERT_TRUE(body.ok());
    PipelineOutput with_text = p;
    with_text.request_json = json::to_compact(*body);
    const Bytes expected =
        take_bytes(lower_compress_output(to_compress_output(std::move(with_text))));
    PipelineOutput without_text = p;
    without_text.request_json = "ignored";
    std::variant<RustBuffer, QuobrelError> lowered =
        lower_compress_output(to_compress_output(std::move(without_text)), std::move(*body));
    ASSERT_TRUE(std::holds_alternative<RustBuffer>(lowered));
    const RustBuffer buffer = std::get<RustBuffer>(lowered);
    EXPECT_EQ(buffer.capacity, buffer.len);  // sized once, up front
    EXPECT_EQ(take_bytes(buffer), expected);
  }
  // "ok \xc3" ends in the middle of a two-byte sequence. Writing from the body must then return
  // the Compress error instead of a buffer.
  json::Value bad(json::Object{});
  bad.if_object()->set("content", json::Value(std::string("ok \xc3")));
  std::variant<RustBuffer, QuobrelError> lowered =
      lower_compress_output(to_compress_output(PipelineOutput(p)), std::move(bad));
  ASSERT_TRUE(std::holds_alternative<QuobrelError>(lowered));
  const QuobrelError& error = std::get<QuobrelError>(lowered);
  EXPECT_EQ(error.kind, QuobrelError::Kind::Compress);
  EXPECT_EQ(error.text, "failed to serialize request: a string of the request is not valid UTF-8");
}

// Returns the ReadError message, or "" when the lift succeeds. Other exception types are not
// caught here.
std::string read_error(std::string_view bytes, bool provider) {
  try {
    if (provider) {
      lift_optional_provider(bytes);
    } else {
      lift_optional_text(bytes);
    }
  } catch (const ReadError& e) {
    return e.message();
  }
  return "";
}

TEST(Reader, ValuesAndErrors) {
  using namespace std::string_view_literals;
  // A provider is tag 1 and then an i32 that is one more than the value, so 3 lifts as 2 and 1
  // lifts as 0.
  EXPECT_EQ(lift_optional_provider("\x00"sv), std::nullopt);
  EXPECT_EQ(lift_optional_provider("\x01\x00\x00\x00\x03"sv), std::optional<std::uint8_t>(2));
  EXPECT_EQ(lift_optional_provider("\x01\x00\x00\x00\x01"sv), std::optional<std::uint8_t>(0));
  EXPECT_EQ(lift_optional_text("\x01\x00\x00\x00\x04safe"sv), std::optional<std::string>("safe"));
  EXPECT_EQ(lift_optional_text("\x01\x00\x00\x00\x00"sv), std::optional<std::string>(""));

  // The errors report the bytes left against the bytes needed. An empty input has none left for
  // the tag. After the tag, 3 bytes remain for a 4-byte integer. An out-of-range provider is
  // printed as a signed i32, so 0x80000000 reads as -2147483648. "\x00\x00\x00" lifts as absent
  // after 1 byte and leaves 2 bytes of junk.
  EXPECT_EQ(read_error(""sv, true), "not enough bytes remaining in buffer (0 < 1)");
  EXPECT_EQ(read_error("\x01\x00\x00\x00"sv, true), "not enough bytes remaining in buffer (3 < 4)");
  EXPECT_EQ(read_error("\x01\x7f\xff\xff\xff"sv, true), "Invalid Provider enum value: 2147483647");
  EXPECT_EQ(read_error("\x01\x80\x00\x00\x00"sv, true), "Invalid Provider enum value: -2147483648");
  EXPECT_EQ(read_error("\x01\x00\x00\x00\x05safe"sv, false),
            "not enough bytes remaining in buffer (4 < 5)");
  EXPECT_EQ(read_error("\x01\x7f\xff\xff\xff"sv, false),
            "not enough bytes remaining in buffer (0 < 2147483647)");
  EXPECT_EQ(read_error("\x00\x00\x00"sv, false),
            "junk data left in buffer after lifting (count: 2)");
}

// Reference: decode by the Unicode table of well-formed sequences, reporting the maximal subpart.
std::string reference_utf8_error(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // lo and hi bound only the first continuation byte; later ones must be 0x80 to 0xBF. E0 needs
    // at least A0, which excludes overlong forms. ED stops at 9F, which excludes surrogates. F0
    // needs at least 90, and F4 stops at 8F, which keeps code points at or below U+10FFFF.
    int need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      need = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3, hi = 0x8F;
    } else {
      // Lone continuation bytes, C0, C1 and F5 to FF can never start a sequence.
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    for (int k = 1; k <= need; ++k) {
      // Running out of input before a needed continuation byte counts as incomplete, not invalid.
      // For example, E1 80 at the end of the text is incomplete from index 0.
      if (i + k >= s.size())
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const auto c = static_cast<unsigned char>(s[i + k]);
      const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      // k is the length of the maximal subpart that was accepted. E0 80 fails at k = 1 and reports
      // 1 byte, while E1 80 41 fails at k = 2 and reports 2 bytes.
      if (c < l || c > h) {
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " +
               std::to_string(i);
      }
    }
    i += need + 1;
  }
  return "";
}

TEST(Utf8, EveryShortSequenceMatchesTheReference) {
  // All one- and two-byte strings, and three-byte strings over bytes that matter at boundaries.
  const std::vector<unsigned> edge = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                      0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                      0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::size_t checked = 0;
  // The len loop yields each single byte once and each of the 256 pairs after it, so 256 × 257 =
  // 65792 strings in all.
  for (unsigned a = 0; a < 256; ++a) {
    for (int len = 1; len <= 2; ++len) {
      for (unsigned b = 0; b < (len == 2 ? 256u : 1u); ++b) {
        std::string s(1, static_cast<char>(a));
        if (len == 2) s.push_back(static_cast<char>(b));
        EXPECT_EQ(utf8_error(s).value_or(""), reference_utf8_error(s));
        ++checked;
      }
    }
  }
  // There are 25^4 = 390625 edge combinations. The trailing 'z' is not a continuation byte, so a
  // sequence cut short inside the four bytes reports as invalid rather than incomplete. ASSERT
  // stops at the first mismatch.
  for (unsigned a : edge)
    for (unsigned b : edge)
      for (unsigned c : edge)
        for (unsigned d : edge) {
          const std::string s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                 static_cast<char>(d), 'z'};
          ASSERT_EQ(utf8_error(s).value_or(""), reference_utf8_error(s));
          ++checked;
        }
  // 65792 + 390625 = 456417, which guards against a loop that silently runs short.
  EXPECT_GT(checked, 400000u);
}

TEST(Guard, FailuresBecomeStatusTwo) {
  struct NotAnException {};
  // Takes a copy of the message and releases error_buf, because each failure hands the caller a
  // new buffer.
  const auto message = [](CallStatus& st) {
    std::string out(reinterpret_cast<const char*>(st.error_buf.data), st.error_buf.len);
    release_buffer(st.error_buf);
    return out;
  };
  CallStatus st{0, zero_buffer()};
  // An exception derived from std::exception becomes code 2 with its what() text, and the returned
  // value is empty.
  RustBuffer r = guarded(&st, []() -> RustBuffer { throw std::runtime_error("broken invariant"); });
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(message(st), "broken invariant");
  EXPECT_EQ(r.data, nullptr);

  st = {0, zero_buffer()};
  // A thrown value that is not an exception still becomes code 2, with a fixed message.
  guarded(&st, [] { throw NotAnException{}; });
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(message(st), "Unknown panic!");

  st = {0, zero_buffer()};
  const int v = guarded(&st, [] { return 7; });
  EXPECT_EQ(v, 7);
  EXPECT_EQ(st.code, 0);  // success leaves the status alone
  EXPECT_EQ(st.error_buf.data, nullptr);
}

}  // namespace
}  // namespace quobrel::ffi
