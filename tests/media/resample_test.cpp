/*
 * Checks the Lanczos-3 kernel and the resizer built on it against images whose correct output is
 * known in advance. Each test builds an interleaved, row-major Bitmap with make from a function of
 * x, y and channel. It resizes the bitmap and reads the result back through samples, using the
 * element type that matches its bit depth. The expectations cover exact kernel values, constant
 * and same-size images, a linear ramp, one-pixel and mixed-direction ratios, and colour under zero
 * alpha.
 */
#include "media/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace quobrel::media {
namespace {

// Fills samples so that channel c of pixel (x, y) sits at (y * w + x) * channels + c. For w = 97
// and 3 channels, channel 1 of pixel (2, 1) is index 298. The size is widened to size_t before
// multiplying, and each value is cast to T, so the function's values should fit in T.
template <class T>
Bitmap make(std::uint32_t w, std::uint32_t h, std::uint32_t channels, auto&& value) {
  Bitmap b;
  b.width = w;
  b.height = h;
  b.channels = channels;
  std::vector<T> s(static_cast<std::size_t>(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        s[(static_cast<std::size_t>(y) * w + x) * channels + c] = static_cast<T>(value(x, y, c));
      }
    }
  }
  b.samples = std::move(s);
  return b;
}

// std::get throws std::bad_variant_access when the bitmap holds the other sample type, so T must
// match the bitmap's bit depth.
template <class T>
const std::vector<T>& samples(const Bitmap& b) {
  return std::get<std::vector<T>>(b.samples);
}

TEST(Lanczos3, KernelValues) {
  EXPECT_DOUBLE_EQ(lanczos3(0.0), 1.0);
  for (double x : {1.0, 2.0, -1.0, -2.0})
    EXPECT_NEAR(lanczos3(x), 0.0, 1e-15) << x;
  // At and beyond the support radius of 3 the kernel is exactly zero, not merely close to it.
  EXPECT_EQ(lanczos3(3.0), 0.0);
  EXPECT_EQ(lanczos3(-3.5), 0.0);
  // The expected value at 0.5 is sinc(0.5) * sinc(0.5 / 3), using the normalised sinc sin(pi x) /
  // (pi x); this gives the pi/2 and pi/6 terms.
  const double half = (std::sin(std::numbers::pi / 2) / (std::numbers::pi / 2)) *
                      (std::sin(std::numbers::pi / 6) / (std::numbers::pi / 6));
  EXPECT_NEAR(lanczos3(0.5), half, 1e-12);
  EXPECT_NEAR(lanczos3(-0.5), half, 1e-12);
  EXPECT_LT(lanczos3(1.5), 0.0);  // the negative lobe
}

TEST(Resample, ConstantImagesStayConstant) {
  for (std::uint32_t channels = 1; channels <= 4; ++channels) {
    // Channel c gets 17 + 60c, so 17, 77, 137 and 197 for four channels, all distinct and within 8
    // bits.
    const auto v8 = [](auto, auto, std::uint32_t c) { return 17 + 60 * c; };
    const Bitmap in8 = make<std::uint8_t>(97, 53, channels, v8);
    const Bitmap out8 = resize_lanczos3(in8, 31, 20);
    ASSERT_EQ(out8.width, 31u);
    ASSERT_EQ(out8.height, 20u);
    ASSERT_EQ(out8.channels, channels);
    ASSERT_EQ(out8.bit_depth(), 8u);
    for (std::size_t i = 0; i < out8.sample_count(); ++i) {
      // Samples are interleaved, so i % channels is the channel of sample i.
      ASSERT_EQ(samples<std::uint8_t>(out8)[i], 17 + 60 * (i % channels)) << channels << " " << i;
    }
    // 16-bit values that 8 bits cannot hold survive exactly.
    const auto v16 = [](auto, auto, std::uint32_t c) { return 12345 + 10001 * c; };
    // Channel values run 12345, 22346, 32347 and 42348, all above 255 and below 65536.
    const Bitmap in16 = make<std::uint16_t>(64, 40, channels, v16);
    const Bitmap out16 = resize_lanczos3(in16, 25, 13);
    ASSERT_EQ(out16.bit_depth(), 16u);
    for (std::size_t i = 0; i < out16.sample_count(); ++i) {
      ASSERT_EQ(samples<std::uint16_t>(out16)[i], 12345 + 10001 * (i % channels)) << channels;
    }
  }
}

TEST(Resample, SameSizeIsIdentity) {
  const Bitmap in = make<std::uint8_t>(
      40, 30, 3, [](auto x, auto y, auto c) { return (x * 37 + y * 101 + c * 53) % 256; });
  const Bitmap out = resize_lanczos3(in, 40, 30);
  EXPECT_EQ(samples<std::uint8_t>(out), samples<std::uint8_t>(in));
}

TEST(Resample, RampKeepsItsSlope) {
  // A horizontal ramp halved in width: each output pixel is the mean of its two source pixels
  // away from the edges (Lanczos3 reproduces linear functions up to rounding).
  const Bitmap in = make<std::uint16_t>(200, 8, 1, [](auto x, auto, auto) { return 300 * x; });
  const Bitmap out = resize_lanczos3(in, 100, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 5; x < 95; ++x) {
      // Output pixel x covers source pixels 2x and 2x + 1, whose mean is 300 * (2x + 0.5). For x =
      // 5 that is (3000 + 3300) / 2 = 3150. Five output pixels on each side are skipped, where the
      // kernel reaches past the image.
      const double expected = 300.0 * (2 * x + 0.5);
      EXPECT_NEAR(samples<std::uint16_t>(out)[y * 100 + x], expected, 2.0) << x;
    }
  }
}

TEST(Resample, OnePixelAndExtremeRatios) {
  const Bitmap in = make<std::uint8_t>(
      300, 2, 2, [](auto x, auto, auto c) { return c == 1 ? 255 : (x < 150 ? 0 : 200); });
  const Bitmap dot = resize_lanczos3(in, 1, 1);
  ASSERT_EQ(dot.sample_count(), 2u);
  EXPECT_NEAR(samples<std::uint8_t>(dot)[0], 100, 2);
  EXPECT_EQ(samples<std::uint8_t>(dot)[1], 255);
  // Enlarging one axis while shrinking the other also works (not used by the downscaler).
  const Bitmap tall = resize_lanczos3(in, 10, 7);
  // Only the shape is checked: 10 x 7 pixels of 2 channels give 140 samples.
  EXPECT_EQ(tall.sample_count(), 10u * 7 * 2);
}

TEST(Resample, TransparentColourDoesNotBleed) {
  // Left half: fully transparent red. Right half: opaque blue.
  const Bitmap in = make<std::uint8_t>(64, 16, 4, [](auto x, auto, auto c) -> int {
    if (x < 32) return c == 0 ? 255 : 0;
    return c == 2 || c == 3 ? 255 : 0;
  });
  const Bitmap out = resize_lanczos3(in, 16, 4);
  const auto& s = samples<std::uint8_t>(out);
  for (std::uint32_t x = 0; x < 16; ++x) {
    // Reads row 1 of the 16 x 4 result; pixel x of that row starts at sample (16 + x) * 4.
    const std::uint8_t* px = &s[(1 * 16 + x) * 4];
    if (px[3] == 0) {
      EXPECT_EQ(px[0] + px[1] + px[2], 0) << x;
    } else {
      // Visible pixels are blue only: no red from the invisible half.
      EXPECT_EQ(px[0], 0) << x;
      EXPECT_GT(px[2], 200) << x;
    }
  }
  // The first output column lies in the transparent half and the last in the opaque one.
  EXPECT_EQ(s[(1 * 16 + 0) * 4 + 3], 0);
  EXPECT_EQ(s[(1 * 16 + 15) * 4 + 3], 255);
}

}  // namespace
}  // namespace quobrel::media
