#pragma once

#include <cstdint>

#include "media/bitmap.h"

namespace quobrel::media {

// Lanczos3 (windowed sinc, support 3): the kernel value at distance x, in source pixels of the
// filter's own scale.
double lanczos3(double x);

// Resamples src to width x height (each at least 1) with a separable Lanczos3 filter. Channels and
// bit depth are kept. Colour is filtered premultiplied by alpha, so fully transparent pixels do not
// bleed their (invisible) colour into visible neighbours. Filter windows are clipped at the image
// edges and their weights renormalised.
Bitmap resize_lanczos3(const Bitmap& src, std::uint32_t width, std::uint32_t height);

}  // namespace quobrel::media
