/*
 * Tests the JPEG codec. decode_jpeg turns bytes into a Bitmap within DecodeLimits, encode_jpeg
 * writes one back, and count_jpeg_scans counts scans up to a cap. Fixtures come from make_jpeg,
 * and jpeg_header reads back colour space and subsampling. Refusals covered are CMYK, corrupt or
 * truncated data, shapes past the limits, and more than kMaxJpegScans scans.
 */
#include "media/jpeg_codec.h"

#include <gtest/gtest.h>

#include "media/image_fixtures.h"

namespace quobrel::media {
namespace {

using testing::Bytes;
using testing::make_jpeg;
using testing::photo_like;

// Side limit 8192 and 64 MiB of decoded bytes, the same values as MAX_IMAGE_SIDE and
// MAX_DECODE_BYTES.
constexpr DecodeLimits kLimits{8192, 64ull << 20};

TEST(JpegCodec, DecodesColourAndGrey) {
  const Bytes rgb = make_jpeg(photo_like(64, 48, 3), 64, 48, TJPF_RGB, 95);
  auto image = decode_jpeg(rgb, kLimits);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
  EXPECT_EQ(image->channels, 3u);
  EXPECT_EQ(image->bit_depth(), 8u);

  const Bytes grey_pixels = photo_like(33, 17, 1);
  const Bytes grey = make_jpeg(grey_pixels, 33, 17, TJPF_GRAY, 100, TJSAMP_GRAY);
  image = decode_jpeg(grey, kLimits);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->channels, 1u);
  // Quality 100 keeps the samples within a couple of levels.
  const auto& s = std::get<0>(image->samples);
  for (std::size_t i = 0; i < s.size(); ++i)
    EXPECT_NEAR(s[i], grey_pixels[i], 3) << i;
}

TEST(JpegCodec, RoundTripKeepsLayout) {
  for (std::uint32_t channels : {1u, 3u}) {
    Bitmap image;
    image.width = 50;
    image.height = 20;
    image.channels = channels;
    image.samples = photo_like(50, 20, static_cast<int>(channels));
    const auto jpeg = encode_jpeg(image, 90);
    ASSERT_TRUE(jpeg.has_value());
    const auto header = testing::jpeg_header(*jpeg);
    EXPECT_EQ(header.width, 50);
    EXPECT_EQ(header.colorspace, channels == 1 ? TJCS_GRAY : TJCS_YCbCr);
    // Grey is written without chroma; three channels get 4:2:0 subsampling.
    EXPECT_EQ(header.subsamp, channels == 1 ? TJSAMP_GRAY : TJSAMP_420);
  }
  Bitmap rgba;
  rgba.width = 2;
  rgba.height = 2;
  rgba.channels = 4;
  rgba.samples = std::vector<std::uint8_t>(16);
  // Four-channel input is refused rather than encoded.
  EXPECT_FALSE(encode_jpeg(rgba, 90).has_value());
}

TEST(JpegCodec, RefusesCmyk) {
  const Bytes cmyk = make_jpeg(photo_like(32, 32, 4), 32, 32, TJPF_CMYK, 90, TJSAMP_444);
  ASSERT_FALSE(cmyk.empty());
  const int cs = testing::jpeg_header(cmyk).colorspace;
  // Four-channel output may be marked CMYK or YCCK; decoding must refuse either.
  ASSERT_TRUE(cs == TJCS_CMYK || cs == TJCS_YCCK);
  EXPECT_FALSE(decode_jpeg(cmyk, kLimits).has_value());
}

TEST(JpegCodec, RefusesCorruptAndTruncatedData) {
  const Bytes jpeg = make_jpeg(photo_like(64, 64, 3), 64, 64, TJPF_RGB, 90);
  ASSERT_TRUE(decode_jpeg(jpeg, kLimits).has_value());
  // Truncated inside the scan: libjpeg warns (premature end) and pads; that is refused.
  EXPECT_FALSE(decode_jpeg(Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3), kLimits));
  EXPECT_FALSE(decode_jpeg(Bytes(jpeg.begin(), jpeg.begin() + 100), kLimits));
  // Three bytes leave little beyond the start marker.
  EXPECT_FALSE(decode_jpeg(Bytes(jpeg.begin(), jpeg.begin() + 3), kLimits));
  // A marker inside the entropy-coded data.
  Bytes corrupt = jpeg;
  // FF C4 is a Huffman-table marker, placed 40 bytes before the end, inside the scan data.
  corrupt[corrupt.size() - 40] = 0xFF;
  corrupt[corrupt.size() - 39] = 0xC4;
  EXPECT_FALSE(decode_jpeg(corrupt, kLimits).has_value());
}

TEST(JpegCodec, RefusesShapesOverTheLimits) {
  const Bytes jpeg = make_jpeg(photo_like(120, 10, 3), 120, 10, TJPF_RGB, 90);
  // 120 * 10 * 3 = 3600 decoded bytes. Both limits are inclusive, so one less on either refuses.
  EXPECT_TRUE(decode_jpeg(jpeg, DecodeLimits{120, 3600}).has_value());
  EXPECT_FALSE(decode_jpeg(jpeg, DecodeLimits{119, 3600}).has_value());
  EXPECT_FALSE(decode_jpeg(jpeg, DecodeLimits{120, 3599}).has_value());
}

// Splits a JPEG into its header part (up to the first SOS), its scans and the trailer.
TEST(JpegCodec, CountsScansAndRefusesScanFloods) {
  const Bytes pixels = photo_like(64, 64, 3);
  const Bytes baseline = make_jpeg(pixels, 64, 64, TJPF_RGB, 90);
  EXPECT_EQ(count_jpeg_scans(baseline, 1000), 1u);
  const Bytes progressive = make_jpeg(pixels, 64, 64, TJPF_RGB, 90, TJSAMP_420, TJFLAG_PROGRESSIVE);
  const std::uint32_t scans = count_jpeg_scans(progressive, 1000);
  EXPECT_GT(scans, 4u);
  EXPECT_LT(scans, 20u);
  ASSERT_TRUE(decode_jpeg(progressive, kLimits).has_value());

  // Repeat the last scan (segment and entropy data) until there are too many.
  std::size_t last_sos = 0;
  // Starting at 2 skips the FF D8 start marker; the last FF DA found opens the final scan.
  for (std::size_t i = 2; i + 1 < progressive.size(); ++i) {
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) last_sos = i;
  }
  ASSERT_GT(last_sos, 0u);
  // From that SOS marker to just before the closing FF D9.
  const Bytes scan(progressive.begin() + last_sos, progressive.end() - 2);
  Bytes flood(progressive.begin(), progressive.end() - 2);
  // Appends kMaxJpegScans - scans + 1 copies, giving kMaxJpegScans + 1 scans in all, one over the
  // maximum.
  for (std::uint32_t i = scans; i <= kMaxJpegScans; ++i)
    flood.insert(flood.end(), scan.begin(), scan.end());
  flood.push_back(0xFF);
  flood.push_back(0xD9);
  EXPECT_EQ(count_jpeg_scans(flood, 1000), kMaxJpegScans + 1);
  // With a cap of 10, counting stops at 11, one past the cap.
  EXPECT_EQ(count_jpeg_scans(flood, 10), 11u);
  EXPECT_FALSE(decode_jpeg(flood, kLimits).has_value());
}

}  // namespace
}  // namespace quobrel::media
