/*
 * Shrinks a base64 PNG or JPEG to a provider's size profile. It decodes the text and sniffs the
 * format, and the decoder reads only the header until image_target_size says a resize is needed.
 * Only then are the pixels decoded and fitted inside the target with their aspect ratio. They are
 * resampled with Lanczos-3, re-encoded in the same format and base64-encoded. Every refusal along
 * the way yields nullopt, and the caller keeps the original.
 */
#include "media/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "media/base64.h"
#include "media/exif.h"
#include "media/jpeg_codec.h"
#include "media/png_codec.h"
#include "media/resample.h"
#include "text/unicode.h"

namespace quobrel::media {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::optional<std::string> shrink_decoded(std::span<const std::uint8_t> bytes,
                                          const ImageLimits& limits) {
  const ImageFormat format = sniff_image_format(bytes);
  if (format == ImageFormat::Other) return std::nullopt;
  if (format == ImageFormat::Jpeg) {
    // Only JPEGs with no Orientation entry or orientation 1 go on; their pixels are resized as
    // stored, with no rotation applied.
    const auto orientation = jpeg_orientation(bytes);
    if (orientation && *orientation != 1) return std::nullopt;
  }

  const DecodeLimits decode_limits{MAX_IMAGE_SIDE, MAX_DECODE_BYTES};
  // The target is known from the header alone: an image that keeps its size is not decoded.
  std::optional<ImageSize> target;
  // Runs inside the decoder after its own header checks. It records the target and returns false
  // when none is needed, so the decoder stops before allocating pixels and nullopt follows.
  const HeaderFilter needs_resize = [&](std::uint32_t w, std::uint32_t h) {
    target = image_target_size(w, h, limits);
    return target.has_value();
  };
  const std::optional<Bitmap> image = format == ImageFormat::Png
                                          ? decode_png(bytes, decode_limits, needs_resize)
                                          : decode_jpeg(bytes, decode_limits, needs_resize);
  if (!image || !target) return std::nullopt;

  // The target's sides are floored and tile-snapped separately, so its ratio can differ from the
  // image's; fit_inside keeps the original ratio within that box.
  const ImageSize out = fit_inside(image->width, image->height, *target);
  const Bitmap resized = resize_lanczos3(*image, out.width, out.height);
  const auto encoded =
      format == ImageFormat::Png ? encode_png(resized) : encode_jpeg(resized, JPEG_QUALITY);
  // Compared with the decoded input bytes, not the base64 text; an equal size also keeps the
  // original.
  if (!encoded || encoded->size() >= bytes.size()) return std::nullopt;
  return base64::encode(std::span<const std::uint8_t>(encoded->data(), encoded->size()));
}

}  // namespace

ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) {
    return ImageFormat::Png;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return ImageFormat::Jpeg;
  }
  return ImageFormat::Other;
}

std::optional<ImageSize> image_target_size(std::uint32_t width, std::uint32_t height,
                                           const ImageLimits& limits) {
  // Each bound lowers the scale factor s only when exceeded, and the smallest factor wins.
  const double w = width, h = height;
  const double long_side = std::max(w, h), short_side = std::min(w, h);
  double s = 1.0;
  if (static_cast<double>(limits.max_long_side) < long_side) {
    s = std::min(static_cast<double>(limits.max_long_side) / long_side, 1.0);
  }
  if (static_cast<double>(limits.max_short_side) < short_side) {
    s = std::min(static_cast<double>(limits.max_short_side) / short_side, s);
  }
  // With the Anthropic profile, 2000 x 1500 gets 0.784 from the long side (1568 / 2000), then
  // about 0.619 from the pixel bound (sqrt(1150000 / 3000000)). So s is about 0.619 and the target
  // is 1238 x 928.
  if (static_cast<double>(limits.max_pixels) < w * h) {
    s = std::min(std::sqrt(static_cast<double>(limits.max_pixels) / (w * h)), s);
  }
  std::uint64_t nw = width, nh = height;
  if (s < 1.0) {
    const auto scaled = [](double v) {
      v = std::floor(v);
      if (!(v >= 1.0)) return std::uint64_t{1};  // also catches NaN
      if (v >= 4294967295.0) return std::uint64_t{4294967295u};
      return static_cast<std::uint64_t>(v);
    };
    nw = scaled(w * s);
    nh = scaled(h * s);
  }
  if (limits.tile > 0) {
    const std::uint64_t tile = limits.tile;
    const auto snap = [tile](std::uint64_t side) {
      // A side snaps only when above the tile and less than a tenth of a tile past a multiple.
      // With tile 512 (tile / 10 = 51), 1040 becomes 1024 but 1100 stays.
      if (side > tile && side % tile < tile / 10) side -= side % tile;
      return side;
    };
    nw = snap(nw);
    nh = snap(nh);
  }
  // Also nullopt for every image already inside the limits whose sides snap to themselves.
  if (nw == width && nh == height) return std::nullopt;
  return ImageSize{static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh)};
}

ImageSize fit_inside(std::uint32_t width, std::uint32_t height, ImageSize box) {
  // Example: 1000 x 500 into a 300 x 200 box gives r = min(0.3, 0.4) = 0.3 and a size of 300 x
  // 150.
  const double r =
      std::min(static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
  const auto side = [r](std::uint32_t v) {
    const double x = std::round(static_cast<double>(v) * r);
    if (!(x >= 1.0)) return std::uint32_t{1};
    if (x >= 4294967295.0) return std::uint32_t{4294967295u};
    return static_cast<std::uint32_t>(x);
  };
  return ImageSize{side(width), side(height)};
}

std::optional<std::string> shrink_image(std::string_view data, const ImageLimits& limits) {
  try {
    const std::optional<std::string> bytes = base64::decode(text::trim(data));
    if (!bytes) return std::nullopt;
    return shrink_decoded(std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                          limits);
  } catch (const std::exception&) {
    // Out of memory is the only thing that can throw here; the image then stays as it was.
    return std::nullopt;
  }
}

}  // namespace quobrel::media
