#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quobrel::media {

// The EXIF Orientation (tag 274) of a JPEG APP1 payload (the bytes after the segment's 2-byte
// length field): the first directory's entry, read in the TIFF header's byte order. nullopt when
// the payload is not EXIF or holds no readable Orientation entry.
std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> payload);

// Walks the marker segments of a JPEG (bytes starting with FF D8) up to the start of scan and
// returns the orientation of the first APP1 segment, if it has one. Only segment headers and that
// one payload are read.
std::optional<std::uint16_t> jpeg_orientation(std::span<const std::uint8_t> jpeg);

}  // namespace quobrel::media
