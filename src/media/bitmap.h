#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

namespace quobrel::media {

// A decoded image: rows top to bottom, samples interleaved per pixel, no row padding.
// Channels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA (alpha always last). 16-bit samples are kept
// in host byte order.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>> samples;

  std::uint32_t bit_depth() const { return samples.index() == 0 ? 8 : 16; }
  bool has_alpha() const { return channels == 2 || channels == 4; }
  std::size_t sample_count() const { return static_cast<std::size_t>(width) * height * channels; }
};

// Bounds checked from an image's header before any pixel buffer is allocated.
struct DecodeLimits {
  std::uint32_t max_side;   // width and height each
  std::uint64_t max_bytes;  // width x height x bytes per decoded pixel
};

// Called with the decoded width and height once the header is read and within the limits;
// returning false stops decoding before the pixel buffer is allocated.
using HeaderFilter = std::function<bool(std::uint32_t width, std::uint32_t height)>;

// Whether a decoded image of this shape stays within the limits (64-bit arithmetic throughout).
inline bool within_limits(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_pixel,
                          const DecodeLimits& limits) {
  if (width == 0 || height == 0) return false;
  if (width > limits.max_side || height > limits.max_side) return false;
  if (bytes_per_pixel == 0) return false;
  // (2^32 - 1)^2 fits in 64 bits; the byte count is compared by division so it cannot wrap.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  return pixels <= limits.max_bytes / bytes_per_pixel;
}

}  // namespace quobrel::media
