#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/bitmap.h"

namespace quobrel::media {

// Most scans a JPEG may hold. Encoders write about ten for a progressive image; thousands of tiny
// scans are a known way to make decoding take very long.
inline constexpr std::uint32_t kMaxJpegScans = 100;

// Decodes a JPEG into 8-bit grey (greyscale images) or RGB (everything else that is YCbCr or
// RGB). nullopt for CMYK and YCCK images, too many scans, a shape over the limits, a filter that
// declines, and for any decoder error or warning (corrupt or truncated data).
std::optional<Bitmap> decode_jpeg(std::span<const std::uint8_t> data, const DecodeLimits& limits,
                                  const HeaderFilter& filter = {});

// Encodes an 8-bit grey or RGB bitmap as a baseline JPEG (4:2:0 chroma for colour).
std::optional<std::vector<std::uint8_t>> encode_jpeg(const Bitmap& image, int quality);

// Number of start-of-scan markers before the end of the image, counted on the marker structure
// alone (entropy-coded data is skipped byte-wise). Stops counting past `limit`.
std::uint32_t count_jpeg_scans(std::span<const std::uint8_t> data, std::uint32_t limit);

}  // namespace quobrel::media
