/*
 * Tests shrink_image, which takes base64 image text and a size profile and returns new base64 when
 * it resized the image and the copy came out smaller, and an empty optional when the input should
 * stay as it is. Fixtures build PNG and JPEG bytes, b64 and unb64 wrap them, and each case checks
 * the returned header's size, layout and format. The sizes are traced through image_target_size
 * and fit_inside. Further cases cover decoder limits, orientation tags, base64 strictness, unknown
 * formats and damaged input.
 */
#include "media/image.h"

#include <gtest/gtest.h>

#include "media/base64.h"
#include "media/image_fixtures.h"
#include "media/png_codec.h"
#include "media/resample.h"

namespace quobrel::media {
namespace {

using testing::Bytes;
using testing::make_jpeg;
using testing::make_png;
using testing::photo_like;
using testing::PngSpec;

// Encodes test bytes the way a caller passes them to shrink_image.
std::string b64(const Bytes& bytes) {
  return base64::encode(std::span<const std::uint8_t>(bytes));
}

Bytes unb64(const std::string& text) {
  const auto decoded = base64::decode(text);
  // A failed decode is recorded as a test failure, and returning empty bytes makes the header
  // checks that follow fail too, instead of dereferencing an empty optional.
  EXPECT_TRUE(decoded.has_value());
  if (!decoded) return {};
  return Bytes(decoded->begin(), decoded->end());
}

// A stored (uncompressed) PNG whose rows are a smooth ramp: any real shrink makes it smaller.
Bytes stored_png(std::uint32_t w, std::uint32_t h, int color_type = PNG_COLOR_TYPE_GRAY,
                 int bit_depth = 8) {
  // Channels per PNG colour type, indexed by the type value: grey 1, RGB 3, palette 1, grey+alpha
  // 2, RGBA 4. The zeros fill type numbers that PNG does not use.
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.color_type = color_type;
  spec.bit_depth = bit_depth;
  // Level 0 stores the data uncompressed, so file size tracks pixel count and any real shrink
  // produces fewer bytes.
  spec.level = 0;
  // Bytes per row: for example, 1600 wide RGB at 16 bits gives 1600 * 3 * 16 / 8 = 9600.
  const std::size_t row = static_cast<std::size_t>(w) * kChannels[color_type] * bit_depth / 8;
  spec.raw.resize(row * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < row; ++i) {
      // The value steps up every 7 bytes across and every 5 rows down, wrapping at 256.
      spec.raw[y * row + i] = static_cast<std::uint8_t>((i / 7 + y / 5) & 0xFF);
    }
  }
  return make_png(spec);
}

// One row of the size table: target is what image_target_size must return, and output is what
// fit_inside gives for that target.
struct SizeCase {
  std::uint32_t w, h;
  ImageLimits limits;
  std::optional<ImageSize> target;
  ImageSize output;  // when target is present
};

// Worked rows: under OPENAI_IMAGE_LIMITS, 4000x3000 expects the 768 short side, and 768 / 3000 *
// 4000 = 1024. Under ANTHROPIC_IMAGE_LIMITS the target 1238x928 is fitted with the aspect kept:
// 928 / 3000 * 4000 = 1237.3, so 1237. For 1030x600, the width snaps to 1024, and fit_inside gives
// 600 * 1024 / 1030 = 596.5, so 597.
TEST(ImageTargetSize, FollowsTheSizeRule) {
  const SizeCase cases[] = {
      {4000, 3000, GOOGLE_IMAGE_LIMITS, ImageSize{3072, 2304}, {3072, 2304}},
      {4000, 3000, ANTHROPIC_IMAGE_LIMITS, ImageSize{1238, 928}, {1237, 928}},
      {4000, 3000, OPENAI_IMAGE_LIMITS, ImageSize{1024, 768}, {1024, 768}},
      {1030, 600, OPENAI_IMAGE_LIMITS, ImageSize{1024, 600}, {1024, 597}},
      {2048, 768, OPENAI_IMAGE_LIMITS, std::nullopt, {}},
      {768, 2048, OPENAI_IMAGE_LIMITS, std::nullopt, {}},
      // 2048/3073 * 3073 falls just below 2048 in double precision.
      {3073, 10, OPENAI_IMAGE_LIMITS, ImageSize{2047, 6}, {1844, 6}},
      // Exactly at the bounds: strict comparisons, nothing to do.
      {1568, 733, ANTHROPIC_IMAGE_LIMITS, std::nullopt, {}},
      {3072, 3072, GOOGLE_IMAGE_LIMITS, std::nullopt, {}},
      {1150, 1000, ANTHROPIC_IMAGE_LIMITS, std::nullopt, {}},
      {1151, 1000, ANTHROPIC_IMAGE_LIMITS, ImageSize{1150, 999}, {1150, 999}},
      // Snapping alone, and only when the remainder is below tile / 10.
      {563, 300, OPENAI_IMAGE_LIMITS, std::nullopt, {}},
      {562, 300, OPENAI_IMAGE_LIMITS, ImageSize{512, 300}, {512, 273}},
      {512, 300, OPENAI_IMAGE_LIMITS, std::nullopt, {}},
      {540, 540, OPENAI_IMAGE_LIMITS, ImageSize{512, 512}, {512, 512}},
      // Tiny results are at least one pixel.
      {8192, 1, OPENAI_IMAGE_LIMITS, ImageSize{2048, 1}, {2048, 1}},
      {8192, 2, GOOGLE_IMAGE_LIMITS, ImageSize{3072, 1}, {3072, 1}},
  };
  // Bound rows expect no change at exactly 1,150,000 pixels (1150x1000), but 1151x1000 expects
  // 1150x999. Snapping expects 562 to become 512 (remainder 50) but not 563 (remainder 51). The
  // last two rows expect at least 1 pixel where scaling gives 0.25 or 0.75.
  for (const SizeCase& c : cases) {
    const auto target = image_target_size(c.w, c.h, c.limits);
    // Streaming the size makes a failing row identifiable in the output.
    EXPECT_EQ(target, c.target) << c.w << "x" << c.h;
    // fit_inside is checked only when both the result and the table expect a resize; output is
    // left empty for rows without a target.
    if (target && c.target) {
      EXPECT_EQ(fit_inside(c.w, c.h, *target), c.output) << c.w << "x" << c.h;
    }
  }
}

// Pins the constants the size table's expectations depend on. MAX_DECODE_BYTES is 64 MiB, 64 << 20
// = 67,108,864.
TEST(ImageProfiles, Values) {
  EXPECT_EQ(OPENAI_IMAGE_LIMITS.max_pixels, UINT64_MAX);
  EXPECT_EQ(OPENAI_IMAGE_LIMITS.max_long_side, 2048u);
  EXPECT_EQ(OPENAI_IMAGE_LIMITS.max_short_side, 768u);
  EXPECT_EQ(OPENAI_IMAGE_LIMITS.tile, 512u);
  EXPECT_EQ(ANTHROPIC_IMAGE_LIMITS.max_pixels, 1150000u);
  EXPECT_EQ(ANTHROPIC_IMAGE_LIMITS.max_long_side, 1568u);
  EXPECT_EQ(ANTHROPIC_IMAGE_LIMITS.max_short_side, 4294967295u);
  EXPECT_EQ(ANTHROPIC_IMAGE_LIMITS.tile, 0u);
  EXPECT_EQ(GOOGLE_IMAGE_LIMITS.max_pixels, UINT64_MAX);
  EXPECT_EQ(GOOGLE_IMAGE_LIMITS.max_long_side, 3072u);
  EXPECT_EQ(GOOGLE_IMAGE_LIMITS.max_short_side, 4294967295u);
  EXPECT_EQ(GOOGLE_IMAGE_LIMITS.tile, 0u);
  EXPECT_EQ(MAX_IMAGE_SIDE, 8192u);
  EXPECT_EQ(MAX_DECODE_BYTES, 67108864u);
  EXPECT_EQ(JPEG_QUALITY, 90);
}

TEST(ShrinkImage, LargePngUnderEachProfile) {
  // 4000x3000 grey at level 0 is 12,000,000 raw bytes, so every profile must shrink it and the
  // base64 must get shorter.
  const std::string input = b64(stored_png(4000, 3000));
  const struct {
    ImageLimits limits;
    std::uint32_t w, h;
  } cases[] = {{GOOGLE_IMAGE_LIMITS, 3072, 2304},
               {ANTHROPIC_IMAGE_LIMITS, 1237, 928},
               {OPENAI_IMAGE_LIMITS, 1024, 768}};
  for (const auto& c : cases) {
    const auto out = shrink_image(input, c.limits);
    ASSERT_TRUE(out.has_value()) << c.w;
    const Bytes png = unb64(*out);
    const auto header = testing::png_header(png);
    EXPECT_EQ(header.width, c.w);
    EXPECT_EQ(header.height, c.h);
    // The output keeps the source layout: grey at 8 bits is not widened to RGB.
    EXPECT_EQ(header.color_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_LT(out->size(), input.size());
  }
}

TEST(ShrinkImage, SnapsWithinLimitsAndLeavesExactFits) {
  // Matches the 1030x600 row of the size table: snapped to 1024 wide, then 597 high from the
  // aspect ratio.
  auto out = shrink_image(b64(stored_png(1030, 600, PNG_COLOR_TYPE_RGB)), OPENAI_IMAGE_LIMITS);
  ASSERT_TRUE(out.has_value());
  auto header = testing::png_header(unb64(*out));
  EXPECT_EQ(header.width, 1024u);
  EXPECT_EQ(header.height, 597u);
  EXPECT_EQ(header.color_type, PNG_COLOR_TYPE_RGB);

  // 2048x768 sits exactly on both OPENAI bounds, so nothing is returned.
  EXPECT_FALSE(shrink_image(b64(stored_png(2048, 768)), OPENAI_IMAGE_LIMITS).has_value());

  // The double-precision edge row: the 2047x6 target fits to 1844x6.
  out = shrink_image(b64(stored_png(3073, 10)), OPENAI_IMAGE_LIMITS);
  ASSERT_TRUE(out.has_value());
  header = testing::png_header(unb64(*out));
  EXPECT_EQ(header.width, 1844u);
  EXPECT_EQ(header.height, 6u);
}

TEST(ShrinkImage, SixteenBitAndGreyAlphaKeepTheirLayout) {
  struct Case {
    int color_type;
    int bit_depth;
  };
  // Each layout runs twice. GOOGLE_IMAGE_LIMITS (3072 long side) leaves 1600x900 alone.
  // OPENAI_IMAGE_LIMITS cuts the short side to 768 and the long side to 1600 * 768 / 900 = 1365.3,
  // that is 1365.
  for (const Case c : {Case{PNG_COLOR_TYPE_GRAY, 16}, Case{PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                       Case{PNG_COLOR_TYPE_GRAY_ALPHA, 16}, Case{PNG_COLOR_TYPE_RGB, 16},
                       Case{PNG_COLOR_TYPE_RGB_ALPHA, 16}, Case{PNG_COLOR_TYPE_RGB_ALPHA, 8}}) {
    const auto out =
        shrink_image(b64(stored_png(1600, 900, c.color_type, c.bit_depth)), GOOGLE_IMAGE_LIMITS);
    EXPECT_FALSE(out.has_value()) << "within the limits";
    const auto shrunk =
        shrink_image(b64(stored_png(1600, 900, c.color_type, c.bit_depth)), OPENAI_IMAGE_LIMITS);
    ASSERT_TRUE(shrunk.has_value()) << c.color_type << "/" << c.bit_depth;
    const auto header = testing::png_header(unb64(*shrunk));
    EXPECT_EQ(header.width, 1365u);
    EXPECT_EQ(header.height, 768u);
    EXPECT_EQ(header.color_type, c.color_type);
    EXPECT_EQ(header.bit_depth, c.bit_depth);
  }
}

TEST(ShrinkImage, SixteenBitValuesStayExact) {
  // A constant 16-bit grey value that no 8-bit sample can express.
  PngSpec spec;
  spec.width = 1200;
  spec.height = 1000;
  spec.color_type = PNG_COLOR_TYPE_GRAY;
  spec.bit_depth = 16;
  spec.level = 0;
  // raw is sized for a single row (1200 samples * 2 bytes), with repeat_row set below.
  spec.raw.resize(1200 * 2);
  for (std::size_t i = 0; i < 1200; ++i) {
    spec.raw[2 * i] = 0x30;
    spec.raw[2 * i + 1] = 0x39;  // 12345
  }
  spec.repeat_row = true;
  const auto out = shrink_image(b64(make_png(spec)), OPENAI_IMAGE_LIMITS);
  ASSERT_TRUE(out.has_value());
  // 12345 is not a multiple of 257, so it is not what widening an 8-bit sample by v * 257 would
  // give. Finding it in every output sample shows the values never passed through 8 bits.
  const auto image = decode_png(unb64(*out), DecodeLimits{MAX_IMAGE_SIDE, MAX_DECODE_BYTES});
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 921u);
  EXPECT_EQ(image->height, 768u);
  ASSERT_EQ(image->bit_depth(), 16u);
  // bit_depth() was asserted as 16 first, so the 16-bit alternative of samples is the one held.
  for (std::uint16_t v : std::get<1>(image->samples))
    ASSERT_EQ(v, 12345);
}

// A photo-like RGB JPEG, at quality 100 unless given otherwise.
Bytes photo_jpeg(int w, int h, int quality = 100) {
  return make_jpeg(photo_like(w, h, 3), w, h, TJPF_RGB, quality);
}

TEST(ShrinkImage, JpegKeepsItsFormat) {
  const Bytes jpeg = photo_jpeg(1600, 1200);
  const auto out = shrink_image(b64(jpeg), OPENAI_IMAGE_LIMITS);
  ASSERT_TRUE(out.has_value());
  const auto header = testing::jpeg_header(unb64(*out));
  EXPECT_EQ(header.width, 1024);
  EXPECT_EQ(header.height, 768);
  // A JPEG comes back as a JPEG with YCbCr colour.
  EXPECT_EQ(header.colorspace, TJCS_YCbCr);

  const Bytes grey = make_jpeg(photo_like(1600, 1200, 1), 1600, 1200, TJPF_GRAY, 100, TJSAMP_GRAY);
  // 1600x1200 is 1,920,000 pixels, over the 1,150,000 budget. With the same 4:3 shape as
  // 4000x3000, it lands on the same 1237x928.
  const auto grey_out = shrink_image(b64(grey), ANTHROPIC_IMAGE_LIMITS);
  ASSERT_TRUE(grey_out.has_value());
  const auto grey_header = testing::jpeg_header(unb64(*grey_out));
  EXPECT_EQ(grey_header.colorspace, TJCS_GRAY);
  EXPECT_EQ(grey_header.width, 1237);
  EXPECT_EQ(grey_header.height, 928);
}

TEST(ShrinkImage, OrientationOtherThanOneIsLeftAlone) {
  const Bytes jpeg = photo_jpeg(1600, 1200);
  // The untagged image shrinks, so each refusal below comes from the inserted tag alone.
  ASSERT_TRUE(shrink_image(b64(jpeg), OPENAI_IMAGE_LIMITS).has_value());
  // Both byte orders of the orientation payload are tried.
  for (bool little : {true, false}) {
    for (std::uint16_t o : {6, 8, 3}) {
      const Bytes rotated =
          testing::insert_segment(jpeg, 0xE1, testing::orientation_payload(o, little));
      EXPECT_FALSE(shrink_image(b64(rotated), OPENAI_IMAGE_LIMITS).has_value()) << o << little;
    }
    const Bytes upright =
        testing::insert_segment(jpeg, 0xE1, testing::orientation_payload(1, little));
    // Orientation 1 does not block the shrink.
    EXPECT_TRUE(shrink_image(b64(upright), OPENAI_IMAGE_LIMITS).has_value()) << little;
  }
  // Only the first APP1 segment is examined.
  const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0};
  const Bytes six_after_xmp = testing::insert_segment(
      testing::insert_segment(jpeg, 0xE1, testing::orientation_payload(6, true)), 0xE1, xmp);
  EXPECT_TRUE(shrink_image(b64(six_after_xmp), OPENAI_IMAGE_LIMITS).has_value());
  const Bytes six_after_one = testing::insert_segment(
      testing::insert_segment(jpeg, 0xE1, testing::orientation_payload(6, true)), 0xE1,
      testing::orientation_payload(1, true));
  EXPECT_TRUE(shrink_image(b64(six_after_one), OPENAI_IMAGE_LIMITS).has_value());
  const Bytes one_after_six = testing::insert_segment(
      testing::insert_segment(jpeg, 0xE1, testing::orientation_payload(1, true)), 0xE1,
      testing::orientation_payload(6, true));
  // Here orientation 6 comes first, so the image is refused even though a later segment says 1.
  EXPECT_FALSE(shrink_image(b64(one_after_six), OPENAI_IMAGE_LIMITS).has_value());
}

TEST(ShrinkImage, Base64Strictness) {
  const std::string good = b64(stored_png(1030, 600));
  ASSERT_TRUE(shrink_image(good, OPENAI_IMAGE_LIMITS).has_value());

  std::string broken = good;
  // Base64 wrapped at 76 columns is refused, with either line-ending style.
  broken.insert(76, "\n");
  EXPECT_FALSE(shrink_image(broken, OPENAI_IMAGE_LIMITS).has_value());
  broken = good;
  broken.insert(76, "\r\n");
  EXPECT_FALSE(shrink_image(broken, OPENAI_IMAGE_LIMITS).has_value());

  std::string unpadded = good;
  // Padding is required; the assert guards that this fixture needs any.
  ASSERT_EQ(unpadded.back(), '=') << "the fixture must need padding";
  while (unpadded.back() == '=')
    unpadded.pop_back();
  EXPECT_FALSE(shrink_image(unpadded, OPENAI_IMAGE_LIMITS).has_value());

  // Surrounding White_Space (ASCII and beyond) is trimmed and not carried into the result.
  const std::string padded = "\n\t  \u00a0\u3000" + good + " \r\n\u2028";
  const auto out = shrink_image(padded, OPENAI_IMAGE_LIMITS);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, *shrink_image(good, OPENAI_IMAGE_LIMITS));
  // The returned text carries no ASCII whitespace.
  EXPECT_EQ(out->find_first_of(" \t\r\n"), std::string::npos);
  // A zero-width space is not White_Space.
  EXPECT_FALSE(shrink_image("\u200b" + good, OPENAI_IMAGE_LIMITS).has_value());
}

TEST(ShrinkImage, OtherFormatsAreLeftAlone) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x10, 0x00, 0x10, 0x80, 0, 0};
  gif.resize(400, 0);
  Bytes webp = {'R', 'I', 'F', 'F', 0x40, 0x01, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '};
  webp.resize(400, 0);
  Bytes bmp = {'B', 'M'};
  bmp.resize(400, 0);
  // Each unknown format, empty input and a bare FF D8 are refused under all three profiles.
  for (const Bytes& bytes : {gif, webp, bmp, Bytes{}, Bytes{0xFF, 0xD8}}) {
    for (const ImageLimits& limits :
         {OPENAI_IMAGE_LIMITS, ANTHROPIC_IMAGE_LIMITS, GOOGLE_IMAGE_LIMITS}) {
      EXPECT_FALSE(shrink_image(b64(bytes), limits).has_value());
    }
  }
  EXPECT_EQ(sniff_image_format(gif), ImageFormat::Other);
  EXPECT_EQ(sniff_image_format(webp), ImageFormat::Other);
  EXPECT_EQ(sniff_image_format(stored_png(2, 2)), ImageFormat::Png);
  // JPEG is sniffed from FF D8 FF; FF D8 followed by another byte is Other.
  EXPECT_EQ(sniff_image_format(Bytes{0xFF, 0xD8, 0xFF}), ImageFormat::Jpeg);
  EXPECT_EQ(sniff_image_format(Bytes{0xFF, 0xD8, 0xFE}), ImageFormat::Other);
}

TEST(ShrinkImage, DecoderLimits) {
  // 9000 x 10: over the side limit.
  PngSpec wide;
  wide.width = 9000;
  wide.height = 10;
  wide.color_type = PNG_COLOR_TYPE_GRAY;
  wide.level = 0;
  wide.raw.assign(9000, 77);
  wide.repeat_row = true;
  // 9000 exceeds MAX_IMAGE_SIDE (8192), so the image is refused before any resize.
  EXPECT_FALSE(shrink_image(b64(make_png(wide)), OPENAI_IMAGE_LIMITS).has_value());
  // 8192 x 10 is fine.
  wide.width = 8192;
  wide.raw.assign(8192, 77);
  // The side limit is inclusive: 8192 is accepted.
  EXPECT_TRUE(shrink_image(b64(make_png(wide)), OPENAI_IMAGE_LIMITS).has_value());

  // 5000 x 5000 RGBA: 100,000,000 decoded bytes.
  PngSpec big;
  big.width = 5000;
  big.height = 5000;
  big.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  big.level = 1;
  big.raw.assign(5000 * 4, 99);
  big.repeat_row = true;
  // Over the 67,108,864-byte decode limit, so refused even under the profile with the largest
  // sides.
  EXPECT_FALSE(shrink_image(b64(make_png(big)), GOOGLE_IMAGE_LIMITS).has_value());
  // The same as grey (25,000,000 bytes) is within the limits, but a constant image compresses so
  // well that its smaller copy is not smaller in bytes: compare with a stored one.
  big.color_type = PNG_COLOR_TYPE_GRAY;
  big.level = 0;
  big.raw.assign(5000, 99);
  EXPECT_TRUE(shrink_image(b64(make_png(big)), GOOGLE_IMAGE_LIMITS).has_value());
}

TEST(ShrinkImage, KeepRule) {
  // A well compressed PNG (zlib level 9) of a nearly constant image: the resized copy at the fast
  // level is not smaller, so the image stays.
  PngSpec spec;
  spec.width = 1030;
  spec.height = 600;
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.level = 9;
  spec.raw = photo_like(1030, 600, 3);
  const Bytes tight = make_png(spec);
  const DecodeLimits limits{MAX_IMAGE_SIDE, MAX_DECODE_BYTES};
  // Recompute what the routine would produce, to know which side of the rule this input is on.
  const auto decoded = decode_png(tight, limits);
  ASSERT_TRUE(decoded.has_value());
  // Repeats the expected pipeline for 1030x600 under OPENAI_IMAGE_LIMITS: Lanczos-3 to the
  // 1024x597 from the size table, then encode_png.
  const auto candidate = encode_png(resize_lanczos3(*decoded, 1024, 597));
  ASSERT_TRUE(candidate.has_value());
  ASSERT_GE(candidate->size(), tight.size()) << "fixture no longer exercises the keep rule";
  EXPECT_FALSE(shrink_image(b64(tight), OPENAI_IMAGE_LIMITS).has_value());

  // The same pixels stored uncompressed: the resized copy is smaller and is returned.
  spec.level = 0;
  const Bytes loose = make_png(spec);
  const auto out = shrink_image(b64(loose), OPENAI_IMAGE_LIMITS);
  ASSERT_TRUE(out.has_value());
  // The returned bytes equal the candidate exactly, not merely in size.
  EXPECT_EQ(unb64(*out), *candidate);
}

TEST(ShrinkImage, CorruptImagesAreLeftAlone) {
  const Bytes png = stored_png(1030, 600);
  const Bytes jpeg = photo_jpeg(1600, 1200, 95);
  for (const Bytes* image : {&png, &jpeg}) {
    // Each base image must shrink intact, so a refusal of the cut copy comes from the damage
    // alone.
    ASSERT_TRUE(shrink_image(b64(*image), OPENAI_IMAGE_LIMITS).has_value());
    // Keeps the first three quarters of the bytes.
    const Bytes truncated(image->begin(), image->begin() + image->size() * 3 / 4);
    EXPECT_FALSE(shrink_image(b64(truncated), OPENAI_IMAGE_LIMITS).has_value());
  }
  Bytes flipped = png;
  flipped[flipped.size() / 2] ^= 0x01;  // breaks the IDAT CRC
  EXPECT_FALSE(shrink_image(b64(flipped), OPENAI_IMAGE_LIMITS).has_value());

  const Bytes cmyk = make_jpeg(photo_like(1600, 1200, 4), 1600, 1200, TJPF_CMYK, 100, TJSAMP_444);
  // A CMYK JPEG cannot be decoded, so the image is left alone.
  EXPECT_FALSE(shrink_image(b64(cmyk), OPENAI_IMAGE_LIMITS).has_value());
}

TEST(ShrinkImage, SurvivesRandomDamage) {
  // Deterministic byte damage over small valid images: nothing may crash or hang (the fuzz target
  // goes much further; this keeps a cheap guard in every test run).
  const Bytes png = stored_png(600, 40, PNG_COLOR_TYPE_RGB);
  const Bytes jpeg =
      make_jpeg(photo_like(600, 40, 3), 600, 40, TJPF_RGB, 90, TJSAMP_420, TJFLAG_PROGRESSIVE);
  // A fixed seed keeps the damage the same on every run.
  std::uint32_t state = 12345;
  auto next = [&state]() {
    // A linear congruential step modulo 2^32 through unsigned wrap-around. The shift drops the low
    // bits, which cycle with short periods in such a generator.
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (const Bytes* base : {&png, &jpeg}) {
    for (int round = 0; round < 150; ++round) {
      Bytes damaged = *base;
      // One to four overwritten bytes per round.
      const int edits = 1 + static_cast<int>(next() % 4);
      for (int e = 0; e < edits; ++e) {
        damaged[next() % damaged.size()] = static_cast<std::uint8_t>(next());
      }
      // A quarter of rounds also truncate, possibly to zero bytes.
      if (next() % 4 == 0) damaged.resize(next() % damaged.size());
      (void)shrink_image(b64(damaged), ImageLimits{UINT64_MAX, 300, UINT32_MAX, 0});
    }
  }
  // Getting here without a crash or hang is the pass condition; results are not checked.
  SUCCEED();
}

}  // namespace
}  // namespace quobrel::media
