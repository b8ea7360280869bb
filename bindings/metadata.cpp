// Exports the interface description and the checksum derived from it. This file does not include
// quobrel.h: it defines the blobs as std::array objects, whose bytes are laid out exactly as the
// plain byte arrays the header declares to C hosts.

#include "metadata.h"

#define QUOBREL_EXPORTED __attribute__((visibility("default")))
// Sanitizer red zones would pad the exported objects past their blobs' ends.
#if defined(__clang__)
#define QUOBREL_BLOB QUOBREL_EXPORTED __attribute__((no_sanitize("address")))
#else
#define QUOBREL_BLOB QUOBREL_EXPORTED
#endif

namespace meta = quobrel::ffi::metadata;

inline constexpr auto kNamespaceBlob = meta::exact<meta::namespace_blob>();
inline constexpr auto kCompressBlob = meta::exact<meta::compress_blob>();
inline constexpr auto kCompressOutputBlob = meta::exact<meta::compress_output_blob>();
inline constexpr auto kStageReportBlob = meta::exact<meta::stage_report_blob>();
inline constexpr auto kProviderBlob = meta::exact<meta::provider_blob>();
inline constexpr auto kQuobrelErrorBlob = meta::exact<meta::quobrel_error_blob>();

// The sizes the public header declares.
static_assert(kNamespaceBlob.size() == 25);
static_assert(kCompressBlob.size() == 684);
static_assert(kCompressOutputBlob.size() == 983);
static_assert(kStageReportBlob.size() == 773);
static_assert(kProviderBlob.size() == 151);
static_assert(kQuobrelErrorBlob.size() == 441);

inline constexpr std::uint16_t kCompressChecksum = meta::checksum(kCompressBlob);
// Bindings generated for this interface were generated against this value.
static_assert(kCompressChecksum == 197, "the description of compress changed");

// Exported data must have external linkage and default visibility spelled out: a namespace-scope
// const object is internal by default, even inside extern "C".
extern "C" {
QUOBREL_BLOB extern const std::array<std::uint8_t, 25> UNIFFI_META_NAMESPACE_QUOBREL_FFI;
QUOBREL_BLOB extern const std::array<std::uint8_t, 684> UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS;
QUOBREL_BLOB extern const std::array<std::uint8_t, 983>
    UNIFFI_META_QUOBREL_FFI_RECORD_COMPRESSOUTPUT;
QUOBREL_BLOB extern const std::array<std::uint8_t, 773> UNIFFI_META_QUOBREL_FFI_RECORD_STAGEREPORT;
QUOBREL_BLOB extern const std::array<std::uint8_t, 151> UNIFFI_META_QUOBREL_FFI_ENUM_PROVIDER;
QUOBREL_BLOB extern const std::array<std::uint8_t, 441> UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR;

const std::array<std::uint8_t, 25> UNIFFI_META_NAMESPACE_QUOBREL_FFI = kNamespaceBlob;
const std::array<std::uint8_t, 684> UNIFFI_META_QUOBREL_FFI_FUNC_COMPRESS = kCompressBlob;
const std::array<std::uint8_t, 983> UNIFFI_META_QUOBREL_FFI_RECORD_COMPRESSOUTPUT =
    kCompressOutputBlob;
const std::array<std::uint8_t, 773> UNIFFI_META_QUOBREL_FFI_RECORD_STAGEREPORT = kStageReportBlob;
const std::array<std::uint8_t, 151> UNIFFI_META_QUOBREL_FFI_ENUM_PROVIDER = kProviderBlob;
const std::array<std::uint8_t, 441> UNIFFI_META_QUOBREL_FFI_ERROR_QUOBRELERROR = kQuobrelErrorBlob;

QUOBREL_EXPORTED std::uint16_t uniffi_quobrel_ffi_checksum_func_compress(void) {
  return kCompressChecksum;
}
}  // extern "C"
