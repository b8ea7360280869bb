/* quobrel: compresses the JSON body of an LLM API request before it is sent.
 *
 * The exported C interface of libquobrel_ffi. Every value that is not a plain number travels in a
 * RustBuffer; every function that can fail takes a CallStatus as its last argument.
 *
 * Ownership, in brief:
 * - A RustBuffer with capacity above 0 was allocated by the library and is released only by the
 *   library: by ffi_quobrel_ffi_rustbuffer_free, or by the call that receives it as an argument.
 * - A RustBuffer passed as an argument belongs to the library from the moment of the call,
 *   whatever the outcome: do not use or free it afterwards.
 * - A RustBuffer the library returns (as a result or in CallStatus.error_buf) belongs to
 *   the caller, who frees it exactly once with ffi_quobrel_ffi_rustbuffer_free or passes it
 *   back as an argument.
 * - ForeignBytes are the caller's bytes, only read during the call.
 * - Set CallStatus.code to 0 and error_buf to the zero buffer before a call; the library writes the
 *   status only when the call fails, and then the caller owns error_buf.
 *
 * Serialized values inside buffers are big-endian with no padding: booleans one byte, u64 eight
 * bytes, i32 four bytes, texts an i32 byte length then UTF-8, optionals a tag byte (0 absent,
 * 1 present) then the value, enums an i32 index counted from 1, lists an i32 count then the items,
 * records their fields in order.
 */
#ifndef QUOBREL_H
#define QUOBREL_H

#include <stdint.h>

#if defined(QUOBREL_BUILDING_FFI) && defined(__GNUC__)
#define QUOBREL_API __attribute__((visibility("default")))
#else
#define QUOBREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A library-owned byte buffer, passed and returned by value.
 * Valid forms: data NULL with capacity 0 and len 0 (empty), or data non-NULL with len <= capacity.
 * An empty buffer the library creates has capacity 0, len 0 and data (uint8_t*)1, never read. */
typedef struct RustBuffer {
  uint64_t capacity; /* bytes allocated at data */
  uint64_t len;      /* bytes in use */
  uint8_t* data;
} RustBuffer;

/* Caller-owned bytes lent for the length of one call. */
typedef struct ForeignBytes {
  int32_t len;
  const uint8_t* data;
} ForeignBytes;

/* Call outcome codes. */
#define QUOBREL_CALL_SUCCESS 0   /* the library never writes it */
#define QUOBREL_CALL_ERROR 1     /* error_buf: a serialized QuobrelError */
#define QUOBREL_CALL_PANIC 2     /* error_buf: the message's UTF-8 bytes, no length prefix */
#define QUOBREL_CALL_CANCELLED 3 /* error_buf: empty; only the future functions write it */

typedef struct CallStatus {
  int8_t code;
  RustBuffer error_buf;
} CallStatus;

/* ---- compress ------------------------------------------------------------------------------
 * input:    the request body's UTF-8 bytes (the whole buffer, no length prefix).
 * provider: a serialized optional Provider (0 absent; 1 then i32 1 OpenAi, 2 Anthropic, 3 Google).
 * preset:   a serialized optional text (0 absent; 1 then i32 length and UTF-8 bytes).
 * All three buffers pass to the library. Result: a serialized CompressOutput
 *   request_json text, provider text, model optional text, tokenizer_label text,
 *   tokenizer_exact bool, input_tokens_before u64, input_tokens_after u64,
 *   frozen_input_tokens u64, output_shaped bool,
 *   stages list of StageReport {name text, applied bool, tokens_before u64, tokens_after u64,
 *                               note optional text};
 * or, with code 1, a QuobrelError in error_buf: i32 1 Compress {detail text} or
 * i32 2 UnknownPreset {name text}; with code 1 or 2 the result is the zero buffer. */
QUOBREL_API RustBuffer uniffi_quobrel_ffi_fn_func_compress(RustBuffer input, RustBuffer provider,
                                                           RustBuffer preset, CallStatus* status);

/* ---- buffers ------------------------------------------------------------------------------- */

/* A zero-filled buffer of size bytes (capacity = len = size). */
QUOBREL_API RustBuffer ffi_quobrel_ffi_rustbuffer_alloc(uint64_t size, CallStatus* status);
/* A library-owned copy of the caller's bytes. */
QUOBREL_API RustBuffer ffi_quobrel_ffi_rustbuffer_from_bytes(ForeignBytes bytes,
                                                             CallStatus* status);
/* Releases a buffer the library handed out. */
QUOBREL_API void ffi_quobrel_ffi_rustbuffer_free(RustBuffer buf, CallStatus* status);
/* Room for additional more bytes; the returned buffer replaces buf (its data may move). */
QUOBREL_API RustBuffer ffi_quobrel_ffi_rustbuffer_reserve(RustBuffer buf, uint64_t additional,
                                                          CallStatus* status);

/* ---- contract ------------------------------------------------------------------------------ */

/* The binding contract version: 30. */
QUOBREL_API uint32_t ffi_quobrel_ffi_uniffi_contract_version(void);
/* Checksum of the compress description in UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS. */
QUOBREL_API uint16_t uniffi_quobrel_ffi_checksum_func_compress(void);

/* ---- interface description, read by binding generators ------------------------------------- */

QUOBREL_API extern const uint8_t UNIFFI_META_NAMESPACE_QUOBREL_FFI[25];
QUOBREL_API extern const uint8_t UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS[684];
QUOBREL_API extern const uint8_t UNIFFI_META_QUOBREL_FFI_RECORD_COMPRESSOUTPUT[983];
QUOBREL_API extern const uint8_t UNIFFI_META_QUOBREL_FFI_RECORD_STAGEREPORT[773];
QUOBREL_API extern const uint8_t UNIFFI_META_QUOBREL_FFI_ENUM_PROVIDER[151];
QUOBREL_API extern const uint8_t UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR[441];

/* ---- futures --------------------------------------------------------------------------------
 * Present for bindings that expect them. The library has no asynchronous call, so it never issues
 * a handle; any handle passed here is treated as an operation that was cancelled: poll calls the
 * continuation once with 0 (ready), cancel and free do nothing, complete sets code 3 and returns
 * the zero value. */

typedef void (*QuobrelFutureContinuation)(uint64_t data, int8_t poll_code);

#define QUOBREL_FUTURE_FAMILY(suffix, type)                                           \
  QUOBREL_API void ffi_quobrel_ffi_rust_future_poll_##suffix(                         \
      uint64_t handle, QuobrelFutureContinuation callback, uint64_t callback_data);   \
  QUOBREL_API void ffi_quobrel_ffi_rust_future_cancel_##suffix(uint64_t handle);      \
  QUOBREL_API type ffi_quobrel_ffi_rust_future_complete_##suffix(uint64_t handle,     \
                                                                 CallStatus* status); \
  QUOBREL_API void ffi_quobrel_ffi_rust_future_free_##suffix(uint64_t handle);

QUOBREL_FUTURE_FAMILY(i8, int8_t)
QUOBREL_FUTURE_FAMILY(i16, int16_t)
QUOBREL_FUTURE_FAMILY(i32, int32_t)
QUOBREL_FUTURE_FAMILY(i64, int64_t)
QUOBREL_FUTURE_FAMILY(u8, uint8_t)
QUOBREL_FUTURE_FAMILY(u16, uint16_t)
QUOBREL_FUTURE_FAMILY(u32, uint32_t)
QUOBREL_FUTURE_FAMILY(u64, uint64_t)
QUOBREL_FUTURE_FAMILY(f32, float)
QUOBREL_FUTURE_FAMILY(f64, double)
QUOBREL_FUTURE_FAMILY(rust_buffer, RustBuffer)
QUOBREL_FUTURE_FAMILY(void, void)

#undef QUOBREL_FUTURE_FAMILY

#ifdef __cplusplus
}
#endif

#endif /* QUOBREL_H */
