/*
 * Finds the EXIF Orientation of a JPEG in two steps. jpeg_orientation walks the marker segments to
 * the first APP1, and exif_orientation scans the first TIFF directory in that payload. Every read
 * is checked against the payload length. read16 and read32 decode integers in the byte order that
 * the TIFF header names.
 */
#include "media/exif.h"

#include <cstddef>

namespace quobrel::media {
namespace {

std::uint16_t read16(const std::uint8_t* p, bool little) {
  return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t read32(const std::uint8_t* p, bool little) {
  return little ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                   (std::uint32_t{p[3]} << 24))
                : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}

constexpr std::uint16_t kOrientationTag = 274;

}  // namespace

std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> payload) {
  const std::uint64_t len = payload.size();
  // Six bytes of "Exif\0\0" plus the 8-byte TIFF header: byte order, two more bytes, first
  // directory offset.
  if (len < 14) return std::nullopt;
  const std::uint8_t* p = payload.data();
  if (p[0] != 'E' || p[1] != 'x' || p[2] != 'i' || p[3] != 'f' || p[4] != 0 || p[5] != 0) {
    return std::nullopt;
  }
  bool little;
  if (p[6] == 'I' && p[7] == 'I') {
    little = true;
  } else if (p[6] == 'M' && p[7] == 'M') {
    little = false;
  } else {
    return std::nullopt;
  }
  // Directory offsets count from the TIFF header, not from the start of the payload.
  const std::uint8_t* tiff = p + 6;
  const std::uint64_t tiff_len = len - 6;
  // All offset arithmetic in 64 bits: a 32-bit offset near 2^32 must not wrap into range.
  const std::uint64_t dir = read32(p + 10, little);
  if (dir + 2 > tiff_len) return std::nullopt;
  const std::uint64_t count = read16(tiff + dir, little);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each after the 2-byte count: with dir = 8 they start at 10, 22, 34. The
    // value is the first two bytes of the entry's 4-byte value field, at entry + 8.
    const std::uint64_t entry = dir + 2 + 12 * i;
    if (entry + 12 > tiff_len) return std::nullopt;
    if (read16(tiff + entry, little) == kOrientationTag) return read16(tiff + entry + 8, little);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> jpeg_orientation(std::span<const std::uint8_t> jpeg) {
  const std::size_t size = jpeg.size();
  const std::uint8_t* d = jpeg.data();
  if (size < 2 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::uint64_t p = 2;
  while (p + 4 <= size) {
    if (d[p] != 0xFF) break;
    const std::uint8_t marker = d[p + 1];
    // End of image or start of scan ends the walk, so no segment after the scan header is looked
    // at.
    if (marker == 0xD9 || marker == 0xDA) break;
    // The length counts its own two bytes: FF E1 00 10 at p = 2 has a 14-byte payload at offset 6,
    // and the next marker is at 20.
    const std::uint64_t n = (std::uint64_t{d[p + 2]} << 8) | d[p + 3];
    if (n < 2 || p + 2 + n > size) break;
    if (marker == 0xE1) return exif_orientation(jpeg.subspan(p + 4, n - 2));
    p += 2 + n;
  }
  return std::nullopt;
}

}  // namespace quobrel::media
