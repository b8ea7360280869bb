#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/bitmap.h"

namespace quobrel::media {

// Decodes a PNG into grey, grey+alpha, RGB or RGBA at 8 or 16 bits per channel: palette images
// become RGB (RGBA with a transparency chunk), low-bit grey becomes 8-bit, a transparency chunk
// becomes an alpha channel. nullopt on anything the decoder reports, errors and warnings alike,
// on a shape over the limits, or when the filter declines. Ancillary chunks are not read.
std::optional<Bitmap> decode_png(std::span<const std::uint8_t> data, const DecodeLimits& limits,
                                 const HeaderFilter& filter = {});

// Encodes a bitmap as a non-interlaced PNG with fast deflate and adaptive per-row filtering.
// nullopt on an encoder failure.
std::optional<std::vector<std::uint8_t>> encode_png(const Bitmap& image);

}  // namespace quobrel::media
