/*
 * Tests the PNG codec. decode_png turns PNG bytes into a Bitmap within DecodeLimits, and an
 * optional header filter sees width and height before any pixels; encode_png writes a Bitmap back.
 * Cases check that 8-bit and 16-bit layouts decode as stored, and that palette, low-bit grey and
 * tRNS expand to 8-bit channels. They also check that 16-bit data survives a round trip, and that
 * oversized, filtered, truncated, corrupt or warned-about data yields no image.
 */
#include "media/png_codec.h"

#include <gtest/gtest.h>

#include "media/image_fixtures.h"

namespace quobrel::media {
namespace {

using testing::Bytes;
using testing::make_png;
using testing::PngSpec;

// Side 8192 and 64 MiB of decoded bytes.
constexpr DecodeLimits kLimits{8192, 64ull << 20};

Bytes rgb_raw(std::uint32_t w, std::uint32_t h) {
  // Deterministic RGB bytes that vary along each row.
  Bytes raw(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
  return raw;
}

TEST(PngCodec, DecodesLayoutsAsStored) {
  struct Case {
    int color_type;
    int bit_depth;
    std::uint32_t channels;
  };
  const Case cases[] = {{PNG_COLOR_TYPE_GRAY, 8, 1},  {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
                        {PNG_COLOR_TYPE_RGB, 8, 3},   {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4},
                        {PNG_COLOR_TYPE_GRAY, 16, 1}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
                        {PNG_COLOR_TYPE_RGB, 16, 3},  {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4}};
  for (const Case& c : cases) {
    // Adam7 interlacing must decode to the same samples as the plain layout.
    for (bool interlaced : {false, true}) {
      PngSpec spec;
      spec.width = 13;
      spec.height = 11;
      spec.color_type = c.color_type;
      spec.bit_depth = c.bit_depth;
      spec.interlaced = interlaced;
      const std::size_t samples = 13 * 11 * c.channels;
      // 13 * 11 pixels times channels, with two raw bytes per sample at 16 bits.
      const std::size_t bytes = samples * (c.bit_depth / 8);
      for (std::size_t i = 0; i < bytes; ++i)
        spec.raw.push_back(static_cast<std::uint8_t>(i * 31 + 7));
      const Bytes png = make_png(spec);
      ASSERT_FALSE(png.empty());
      const auto image = decode_png(png, kLimits);
      ASSERT_TRUE(image.has_value()) << c.color_type << "/" << c.bit_depth;
      EXPECT_EQ(image->width, 13u);
      EXPECT_EQ(image->height, 11u);
      EXPECT_EQ(image->channels, c.channels);
      ASSERT_EQ(image->bit_depth(), static_cast<std::uint32_t>(c.bit_depth));
      for (std::size_t i = 0; i < samples; ++i) {
        if (c.bit_depth == 8) {
          ASSERT_EQ(std::get<0>(image->samples)[i], spec.raw[i]);
        } else {
          // PNG stores 16-bit samples big-endian; for example, raw bytes 0x12 0x34 must decode to
          // 0x1234.
          const std::uint16_t be =
              static_cast<std::uint16_t>((spec.raw[2 * i] << 8) | spec.raw[2 * i + 1]);
          ASSERT_EQ(std::get<1>(image->samples)[i], be);
        }
      }
    }
  }
}

TEST(PngCodec, ExpandsPaletteLowBitGreyAndTransparency) {
  PngSpec pal;
  pal.width = 4;
  pal.height = 1;
  pal.color_type = PNG_COLOR_TYPE_PALETTE;
  pal.bit_depth = 8;
  pal.palette = {{10, 20, 30}, {40, 50, 60}};
  pal.raw = {0, 1, 1, 0};
  auto image = decode_png(make_png(pal), kLimits);
  ASSERT_TRUE(image.has_value());
  // Palette indices are expanded to RGB, giving 3 channels.
  EXPECT_EQ(image->channels, 3u);
  EXPECT_EQ(std::get<0>(image->samples),
            (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 40, 50, 60, 10, 20, 30}));
  // tRNS gives only index 0 an alpha of 0. Index 1 has no entry and is opaque at 255, and a fourth
  // channel appears.
  pal.trns_alpha = {0};
  image = decode_png(make_png(pal), kLimits);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->channels, 4u);
  EXPECT_EQ(std::get<0>(image->samples)[3], 0);
  EXPECT_EQ(std::get<0>(image->samples)[7], 255);

  PngSpec bits;
  bits.width = 8;
  bits.height = 1;
  bits.color_type = PNG_COLOR_TYPE_GRAY;
  bits.bit_depth = 1;
  // 1-bit grey scales each bit to 0 or 255: bits 1,0,1,1,0,0,0,0.
  bits.raw = {0b10110000};
  image = decode_png(make_png(bits), kLimits);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->channels, 1u);
  EXPECT_EQ(std::get<0>(image->samples), (std::vector<std::uint8_t>{255, 0, 255, 255, 0, 0, 0, 0}));

  PngSpec grey;
  grey.width = 2;
  grey.height = 1;
  grey.color_type = PNG_COLOR_TYPE_GRAY;
  grey.bit_depth = 8;
  grey.raw = {5, 9};
  // Grey value 9 is marked transparent, so an alpha channel is added: 5 gets 255 and 9 gets 0.
  grey.grey_trns = true;
  grey.trns_color.gray = 9;
  image = decode_png(make_png(grey), kLimits);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->channels, 2u);
  EXPECT_EQ(std::get<0>(image->samples), (std::vector<std::uint8_t>{5, 255, 9, 0}));
}

TEST(PngCodec, RoundTripsSixteenBitsExactly) {
  Bitmap image;
  image.width = 7;
  image.height = 5;
  image.channels = 4;
  std::vector<std::uint16_t> s(7 * 5 * 4);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::uint16_t>(i * 1871 + 1);
  image.samples = s;
  const auto png = encode_png(image);
  ASSERT_TRUE(png.has_value());
  const auto header = testing::png_header(*png);
  EXPECT_EQ(header.bit_depth, 16);
  EXPECT_EQ(header.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  const auto back = decode_png(*png, kLimits);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<1>(back->samples), s);
}

TEST(PngCodec, RefusesShapesOverTheLimitsFromTheHeader) {
  PngSpec wide;
  wide.width = 9000;
  wide.height = 10;
  wide.color_type = PNG_COLOR_TYPE_GRAY;
  wide.raw.assign(9000, 128);
  wide.repeat_row = true;
  const Bytes wide_png = make_png(wide);
  ASSERT_FALSE(wide_png.empty());
  EXPECT_FALSE(decode_png(wide_png, kLimits).has_value());
  EXPECT_TRUE(decode_png(wide_png, DecodeLimits{9000, 64ull << 20}).has_value());

  // 5000 x 5000 RGBA: 100,000,000 bytes decoded.
  PngSpec big;
  big.width = 5000;
  big.height = 5000;
  big.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  big.level = 1;
  big.raw.assign(5000 * 4, 200);
  big.repeat_row = true;
  const Bytes big_png = make_png(big);
  ASSERT_FALSE(big_png.empty());
  bool reached_filter = false;
  EXPECT_FALSE(decode_png(big_png, kLimits, [&](auto, auto) {
                 reached_filter = true;
                 return true;
               }).has_value());
  // The filter never runs, because the 100,000,000-byte size is refused from the header first.
  EXPECT_FALSE(reached_filter);
  // Exactly at the byte limit is allowed.
  EXPECT_TRUE(decode_png(wide_png, DecodeLimits{9000, 90000}).has_value());
  // 9000 * 10 grey at 8 bits is 90,000 bytes, so one byte less of limit refuses.
  EXPECT_FALSE(decode_png(wide_png, DecodeLimits{9000, 89999}).has_value());
}

TEST(PngCodec, HeaderFilterStopsBeforePixels) {
  PngSpec spec;
  spec.width = 20;
  spec.height = 10;
  spec.raw = rgb_raw(20, 10);
  const Bytes png = make_png(spec);
  std::uint32_t seen_w = 0, seen_h = 0;
  // Returning false from the filter ends decoding with no image, after it has seen the header's
  // 20x10.
  EXPECT_FALSE(decode_png(png, kLimits, [&](std::uint32_t w, std::uint32_t h) {
                 seen_w = w;
                 seen_h = h;
                 return false;
               }).has_value());
  EXPECT_EQ(seen_w, 20u);
  EXPECT_EQ(seen_h, 10u);
}

TEST(PngCodec, RefusesCorruptTruncatedAndWarnedData) {
  PngSpec spec;
  spec.width = 40;
  spec.height = 30;
  spec.raw = rgb_raw(40, 30);
  const Bytes png = make_png(spec);
  ASSERT_TRUE(decode_png(png, kLimits).has_value());

  for (std::size_t cut :
       {std::size_t{8}, std::size_t{20}, std::size_t{33}, png.size() / 2, png.size() - 13}) {
    EXPECT_FALSE(decode_png(Bytes(png.begin(), png.begin() + cut), kLimits).has_value()) << cut;
  }
  // A flipped byte in the image data: CRC or zlib error.
  Bytes flipped = png;
  flipped[png.size() / 2] ^= 0x55;
  EXPECT_FALSE(decode_png(flipped, kLimits).has_value());

  // An ancillary chunk with a bad CRC only draws a warning from libpng: still refused.
  Bytes warned(png.begin(), png.begin() + 33);
  // A 4-byte tEXt chunk with a CRC that does not match, inserted right after IHDR at byte 33.
  const Bytes text_chunk = {0,   0, 0,   4,   't',  'E',  'X',  't',
                            'a', 0, 'b', 'c', 0xDE, 0xAD, 0xBE, 0xEF};
  warned.insert(warned.end(), text_chunk.begin(), text_chunk.end());
  warned.insert(warned.end(), png.begin() + 33, png.end());
  EXPECT_FALSE(decode_png(warned, kLimits).has_value());

  EXPECT_FALSE(decode_png(Bytes{}, kLimits).has_value());
  // A signature with no chunks is refused.
  EXPECT_FALSE(decode_png(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, kLimits).has_value());
}

TEST(PngCodec, EncodesEveryLayout) {
  for (std::uint32_t channels = 1; channels <= 4; ++channels) {
    Bitmap image;
    image.width = 9;
    image.height = 4;
    image.channels = channels;
    std::vector<std::uint8_t> s(9 * 4 * channels);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<std::uint8_t>(i * 13);
    image.samples = s;
    const auto png = encode_png(image);
    ASSERT_TRUE(png.has_value());
    // Channel counts 1 to 4 map to grey, grey+alpha, RGB and RGBA, and 8-bit samples come back
    // unchanged.
    static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    EXPECT_EQ(testing::png_header(*png).color_type, kTypes[channels - 1]);
    const auto back = decode_png(*png, kLimits);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::get<0>(back->samples), s);
  }
}

}  // namespace
}  // namespace quobrel::media
