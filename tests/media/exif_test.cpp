#include "media/exif.h"

#include <gtest/gtest.h>

#include "media/image_fixtures.h"

namespace quobrel::media {
namespace {

using testing::Bytes;
using testing::exif_payload;
using testing::insert_segment;
using testing::orientation_payload;

TEST(ExifOrientation, ReadsBothByteOrders) {
  for (bool little : {true, false}) {
    for (std::uint16_t o : {1, 3, 6, 8, 0xABCD}) {
      const Bytes p = orientation_payload(o, little);
      EXPECT_EQ(exif_orientation(p), o) << little << " " << o;
    }
  }
}

TEST(ExifOrientation, AbsentWithoutAReadableEntry) {
  Bytes ok = orientation_payload(6, true);
  ASSERT_EQ(exif_orientation(ok), 6);

  EXPECT_FALSE(exif_orientation(Bytes{}).has_value());
  EXPECT_FALSE(exif_orientation(Bytes(ok.begin(), ok.begin() + 13)).has_value());  // L < 14
  Bytes bad = ok;
  bad[4] = 1;  // "Exif" must be followed by two zero bytes
  EXPECT_FALSE(exif_orientation(bad).has_value());
  bad = ok;
  bad[7] = 'M';  // mixed byte order marks
  EXPECT_FALSE(exif_orientation(bad).has_value());
  bad = ok;
  bad[0] = 'e';
  EXPECT_FALSE(exif_orientation(bad).has_value());

  // No Orientation entry among the directory's entries.
  EXPECT_FALSE(exif_orientation(exif_payload({{0x010F, 1}, {0x0110, 6}}, false)).has_value());
  // An empty directory.
  EXPECT_FALSE(exif_orientation(exif_payload({}, true)).has_value());
}

TEST(ExifOrientation, OffsetsAreCheckedWithoutWrapping) {
  const Bytes base = orientation_payload(6, true);
  // Directory offsets that point past the data, including ones that wrap a 32-bit sum.
  for (std::uint32_t offset : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF8u, 0x80000000u, 1000u,
                               static_cast<std::uint32_t>(base.size() - 6 - 1)}) {
    Bytes p = base;
    for (int i = 0; i < 4; ++i)
      p[10 + i] = (offset >> (8 * i)) & 0xFF;
    EXPECT_FALSE(exif_orientation(p).has_value()) << offset;
  }
  // An entry count larger than the data holds: entries past the end are not read.
  Bytes p = exif_payload({{0x010F, 1}}, true);
  p[14] = 0xFF;
  p[15] = 0xFF;
  EXPECT_FALSE(exif_orientation(p).has_value());
  // The Orientation entry cut off by the end of the payload.
  const Bytes full = exif_payload({{0x0112, 6}}, true);
  EXPECT_EQ(exif_orientation(full), 6);
  const std::size_t entry_end = 6 + 8 + 2 + 12;
  EXPECT_EQ(exif_orientation(Bytes(full.begin(), full.begin() + entry_end)), 6);
  EXPECT_FALSE(exif_orientation(Bytes(full.begin(), full.begin() + entry_end - 1)).has_value());
}

Bytes soi_eoi() {
  return Bytes{0xFF, 0xD8, 0xFF, 0xD9};
}

TEST(JpegOrientation, OnlyTheFirstApp1Counts) {
  const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', 0};
  // insert_segment puts each new segment first.
  const Bytes six_then_one =
      insert_segment(insert_segment(soi_eoi(), 0xE1, orientation_payload(1, true)), 0xE1,
                     orientation_payload(6, true));
  EXPECT_EQ(jpeg_orientation(six_then_one), 6);
  const Bytes one_then_six =
      insert_segment(insert_segment(soi_eoi(), 0xE1, orientation_payload(6, false)), 0xE1,
                     orientation_payload(1, false));
  EXPECT_EQ(jpeg_orientation(one_then_six), 1);
  const Bytes xmp_then_six =
      insert_segment(insert_segment(soi_eoi(), 0xE1, orientation_payload(6, true)), 0xE1, xmp);
  EXPECT_FALSE(jpeg_orientation(xmp_then_six).has_value());
  // Other segments before the APP1 are skipped.
  const Bytes app0_then_eight =
      insert_segment(insert_segment(soi_eoi(), 0xE1, orientation_payload(8, true)), 0xE0,
                     Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  EXPECT_EQ(jpeg_orientation(app0_then_eight), 8);
}

TEST(JpegOrientation, StopsAtScanAndBrokenSegments) {
  const Bytes app1 = insert_segment(soi_eoi(), 0xE1, orientation_payload(6, true));
  ASSERT_EQ(jpeg_orientation(app1), 6);

  // An APP1 after the start of scan is not reached.
  Bytes after_sos = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
  after_sos.insert(after_sos.end(), app1.begin() + 2, app1.end());
  EXPECT_FALSE(jpeg_orientation(after_sos).has_value());

  // A segment length below 2, or one that runs past the end, stops the walk.
  Bytes short_len = app1;
  short_len[4] = 0;
  short_len[5] = 1;
  EXPECT_FALSE(jpeg_orientation(short_len).has_value());
  Bytes truncated(app1.begin(), app1.end() - 3);
  EXPECT_FALSE(jpeg_orientation(truncated).has_value());
  // A byte other than FF where a marker should be.
  Bytes garbage = insert_segment(app1, 0xE0, Bytes{1, 2, 3});
  garbage[2] = 0x00;
  EXPECT_FALSE(jpeg_orientation(garbage).has_value());
  EXPECT_FALSE(jpeg_orientation(Bytes{0xFF, 0xD8}).has_value());
  EXPECT_FALSE(jpeg_orientation(Bytes{0x89, 'P', 'N', 'G'}).has_value());
}

}  // namespace
}  // namespace quobrel::media
