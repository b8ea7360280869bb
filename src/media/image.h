#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quobrel::media {

// A provider's image size profile.
struct ImageLimits {
  std::uint64_t max_pixels;      // bound on width x height; the largest value means none
  std::uint32_t max_long_side;   // bound on the longer side
  std::uint32_t max_short_side;  // bound on the shorter side; the largest value means none
  std::uint32_t tile;            // sides are snapped down to multiples of it when close; 0: none
};

inline constexpr std::uint64_t kNoPixelBound = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint32_t kNoSideBound = std::numeric_limits<std::uint32_t>::max();

inline constexpr ImageLimits OPENAI_IMAGE_LIMITS{kNoPixelBound, 2048, 768, 512};
inline constexpr ImageLimits ANTHROPIC_IMAGE_LIMITS{1150000, 1568, kNoSideBound, 0};
inline constexpr ImageLimits GOOGLE_IMAGE_LIMITS{kNoPixelBound, 3072, kNoSideBound, 0};

// Decoder limits, the same for every profile: each side, and the decoded pixel buffer
// (width x height x bytes per decoded pixel).
inline constexpr std::uint32_t MAX_IMAGE_SIDE = 8192;
inline constexpr std::uint64_t MAX_DECODE_BYTES = 64ull << 20;
inline constexpr int JPEG_QUALITY = 90;

enum class ImageFormat { Png, Jpeg, Other };

// The format by its leading bytes: PNG's 8-byte signature, or FF D8 FF for JPEG.
ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The size an image of width x height is brought to under the limits (scaled down to fit, then
// sides close above a multiple of the tile snapped down to it), or nullopt when that is its own
// size and it stays as it is.
std::optional<ImageSize> image_target_size(std::uint32_t width, std::uint32_t height,
                                           const ImageLimits& limits);

// The largest size inside `box` with the aspect ratio of width x height, rounded half away from
// zero, each side at least 1.
ImageSize fit_inside(std::uint32_t width, std::uint32_t height, ImageSize box);

// Shrinks one base64 PNG or JPEG image (surrounding White_Space allowed) to fit the limits and
// returns the new base64 text in the same format, or nullopt when the image stays unchanged:
// invalid base64, another format, a JPEG whose EXIF orientation is not 1, an image over the
// decoder limits or corrupt, already within the limits, or not smaller once re-encoded. Never
// throws.
std::optional<std::string> shrink_image(std::string_view data, const ImageLimits& limits);

}  // namespace quobrel::media
