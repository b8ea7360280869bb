#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The interface description that binding generators read from the library file: six byte blobs
// built at compile time. The checksum a binding verifies at load time is derived from the
// compress blob here, so the two cannot drift apart.
namespace quobrel::ffi::metadata {

// A blob under construction, in a fixed-size store (constexpr evaluation cannot allocate memory
// that outlives it).
struct Blob {
  std::array<std::uint8_t, 2048> bytes{};
  std::size_t size = 0;

  constexpr void byte(std::uint8_t b) { bytes[size++] = b; }
  // One length byte, then the UTF-8 bytes.
  constexpr void short_text(std::string_view s) {
    byte(static_cast<std::uint8_t>(s.size()));
    for (char c : s)
      byte(static_cast<std::uint8_t>(c));
  }
  // A 16-bit little-endian length, then the UTF-8 bytes.
  constexpr void doc(std::string_view s) {
    byte(static_cast<std::uint8_t>(s.size() & 0xFF));
    byte(static_cast<std::uint8_t>(s.size() >> 8));
    for (char c : s)
      byte(static_cast<std::uint8_t>(c));
  }
};

inline constexpr std::string_view kModulePath = "quobrel_ffi";

// Kind codes.
inline constexpr std::uint8_t kFunction = 0;
inline constexpr std::uint8_t kRecord = 2;
inline constexpr std::uint8_t kEnum = 3;
inline constexpr std::uint8_t kNamespace = 6;

// Type codes.
inline constexpr std::uint8_t kU64 = 3;
inline constexpr std::uint8_t kBool = 10;
inline constexpr std::uint8_t kString = 11;
inline constexpr std::uint8_t kOptional = 12;
inline constexpr std::uint8_t kRecordType = 13;
inline constexpr std::uint8_t kEnumType = 14;
inline constexpr std::uint8_t kList = 17;
inline constexpr std::uint8_t kResult = 23;

constexpr Blob namespace_blob() {
  Blob b;
  b.byte(kNamespace);
  b.short_text(kModulePath);
  b.short_text("quobrel_ffi");
  return b;
}

inline constexpr std::string_view kCompressDoc =
    "Compress an LLM API request body (JSON string).\n"
    "\n"
    "- `provider`: the target API shape, or `None` to auto-detect from the body.\n"
    "- `preset`: a named workload preset (`aggressive`, `agent`, `code`, `rag`, `safe`, "
    "\xE2\x80\xA6)\n"
    "to compress with. `None` uses the configuration from the environment / config file\n"
    "(the same defaults the `quobrel` CLI uses).\n"
    "\n"
    "Cross-binding note: with no preset, this binding reads the host's environment/config,\n"
    "while the WASM binding applies `auto`. For output that matches every binding regardless\n"
    "of host, pass an explicit preset.";

constexpr Blob compress_blob() {
  Blob b;
  b.byte(kFunction);
  b.short_text(kModulePath);
  b.short_text("compress");
  b.byte(0);
  b.byte(0);
  b.byte(3);
  b.short_text("input");
  b.byte(kString);
  b.byte(0);
  b.byte(0);
  b.short_text("provider");
  b.byte(kOptional);
  b.byte(kEnumType);
  b.short_text(kModulePath);
  b.short_text("Provider");
  b.byte(0);
  b.byte(0);
  b.short_text("preset");
  b.byte(kOptional);
  b.byte(kString);
  b.byte(0);
  b.byte(0);
  b.byte(kResult);
  b.byte(kRecordType);
  b.short_text(kModulePath);
  b.short_text("CompressOutput");
  b.byte(kEnumType);
  b.short_text(kModulePath);
  b.short_text("QuobrelError");
  b.doc(kCompressDoc);
  return b;
}

// Field types as the bytes that follow the field name.
struct TypeRef {
  std::uint8_t code = 0;
  std::uint8_t inner = 0;      // optional and list: the inner type code (0: none)
  std::string_view name = {};  // record or enumeration name of the inner type
};

constexpr void type_ref(Blob& b, const TypeRef& t) {
  b.byte(t.code);
  if (t.inner != 0) b.byte(t.inner);
  if (!t.name.empty()) {
    b.short_text(kModulePath);
    b.short_text(t.name);
  }
}

// A record field or a variant field: name, flag, type, flag, doc text.
constexpr void field(Blob& b, std::string_view name, const TypeRef& t, std::string_view doc) {
  b.short_text(name);
  b.byte(0);
  type_ref(b, t);
  b.byte(0);
  b.doc(doc);
}

constexpr Blob compress_output_blob() {
  Blob b;
  b.byte(kRecord);
  b.short_text(kModulePath);
  b.short_text("CompressOutput");
  b.byte(0);
  b.byte(10);
  field(b, "request_json", {kString},
        "The compressed, provider-shaped request body, ready to send.");
  field(b, "provider", {kString},
        "The provider the engine compressed for (after any auto-detection): `openai`,\n"
        "`anthropic` or `google`.");
  field(b, "model", {kOptional, kString}, "The `model` field from the request, if present.");
  field(b, "tokenizer_label", {kString},
        "Human-readable tokenizer used for the counts (e.g. `cl100k_base`).");
  field(b, "tokenizer_exact", {kBool},
        "Whether the token counts are exact (the provider's real tokenizer) or estimated.");
  field(b, "input_tokens_before", {kU64}, "Input tokens before compression.");
  field(b, "input_tokens_after", {kU64}, "Input tokens after compression.");
  field(b, "frozen_input_tokens", {kU64},
        "Tokens in the frozen (cache-controlled) prefix the stages skipped.");
  field(b, "output_shaped", {kBool}, "Whether output-shaping (Stage F) ran on this request.");
  field(b, "stages", {kList, kRecordType, "StageReport"},
        "Per-stage breakdown, in pipeline order. Each entry is one stage's own token\n"
        "contribution; sum the deltas of applied stages to attribute the total reduction.");
  b.doc("The result of compressing one request body.");
  return b;
}

constexpr Blob stage_report_blob() {
  Blob b;
  b.byte(kRecord);
  b.short_text(kModulePath);
  b.short_text("StageReport");
  b.byte(0);
  b.byte(5);
  field(b, "name", {kString}, "Stage identifier, e.g. `toolout`, `retrieve`, `dedup`, `output`.");
  field(b, "applied", {kBool},
        "Whether the stage actually changed the request (a stage can run yet be a no-op, or\n"
        "be reverted by the token gate when it would not have saved tokens).");
  field(b, "tokens_before", {kU64}, "Content tokens the stage saw before running.");
  field(b, "tokens_after", {kU64}, "Content tokens after the stage ran.");
  field(b, "note", {kOptional, kString},
        "Optional human-readable note (e.g. why a stage was skipped or gated).");
  b.doc(
      "What one pipeline stage did to the request, projected from\n"
      "[`quobrel_core::pipeline::StageReport`]. The token counts are over the content the\n"
      "stage saw, so `tokens_before - tokens_after` is that stage's own contribution to the\n"
      "total input reduction (mirrors the per-strategy breakdown other compressors report).");
  return b;
}

// A variant: name, two flag bytes, field count, fields, doc text.
constexpr void variant_head(Blob& b, std::string_view name, std::uint8_t fields) {
  b.short_text(name);
  b.byte(0);
  b.byte(0);
  b.byte(fields);
}

constexpr Blob provider_blob() {
  Blob b;
  b.byte(kEnum);
  b.short_text(kModulePath);
  b.short_text("Provider");
  b.byte(0);
  b.byte(0);  // plain enumeration
  b.byte(0);
  b.byte(3);
  for (std::string_view name : {"OpenAi", "Anthropic", "Google"}) {
    variant_head(b, name, 0);
    b.doc("");
  }
  b.byte(0);
  b.doc("Target LLM API shape. `None` on the call lets the engine auto-detect from the body.");
  return b;
}

inline constexpr std::string_view kCompressErrorDoc =
    "The request body was not valid JSON, the provider could not be detected, or a\n"
    "stage failed. `detail` carries the full context chain. (Named `detail`, not\n"
    "`message`, as generated bindings map this error onto a Kotlin exception\n"
    "whose `Throwable` supertype has `message`.)";

constexpr Blob quobrel_error_blob() {
  Blob b;
  b.byte(kEnum);
  b.short_text(kModulePath);
  b.short_text("QuobrelError");
  b.byte(0);
  b.byte(1);  // error whose variants carry fields
  b.byte(0);
  b.byte(2);
  variant_head(b, "Compress", 1);
  field(b, "detail", {kString}, "");
  b.doc(kCompressErrorDoc);
  variant_head(b, "UnknownPreset", 1);
  field(b, "name", {kString}, "");
  b.doc("`preset` named a workload that does not exist.");
  b.byte(0);
  b.doc("Errors surfaced to the bound language.");
  return b;
}

// The blob in an array of exactly its size.
template <auto Build>
constexpr auto exact() {
  constexpr Blob blob = Build();
  std::array<std::uint8_t, blob.size> out{};
  for (std::size_t i = 0; i < blob.size; ++i)
    out[i] = blob.bytes[i];
  return out;
}

// 64-bit FNV-1a folded to 16 bits by the exclusive or of its four 16-bit quarters.
template <std::size_t N>
constexpr std::uint16_t checksum(const std::array<std::uint8_t, N>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

}  // namespace quobrel::ffi::metadata
