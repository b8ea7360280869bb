/*
 * Builds test images and JPEG segments in memory. make_png hands a PngSpec to libpng, which writes
 * through sink_write into a realloc-grown buffer; libpng errors longjmp back into write_png, which
 * then reports failure, and make_png returns empty bytes. make_jpeg and jpeg_header wrap TurboJPEG
 * compression and header reading, png_header reads IHDR fields straight from the bytes, and
 * insert_segment with exif_payload and orientation_payload builds APP1 EXIF data for the
 * orientation tests. photo_like makes repeatable pixel data from a seed.
 */
#pragma once

// Test images made on the fly with libpng and TurboJPEG, so that no binary files are committed.

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace quobrel::media::testing {

using Bytes = std::vector<std::uint8_t>;

// A PNG to write. `raw` holds the rows exactly as PNG stores them (packed low bit depths,
// big-endian 16-bit samples); with `repeat_row` it holds a single row used for every row.
struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  int level = 6;  // zlib level; 0 stores the data uncompressed
  std::vector<png_color> palette;
  // Alpha values per palette entry, written as tRNS; when this is non-empty, grey_trns is ignored.
  std::vector<png_byte> trns_alpha;  // palette images
  bool grey_trns = false;            // grey or RGB images: a transparent colour
  png_color_16 trns_color{};
  // Must hold height rows of row_bytes each, or one row when repeat_row is set; write_png reads it
  // without checking its length.
  Bytes raw;
  bool repeat_row = false;
};

namespace detail {

struct Sink {
  // Buffer from realloc, released with free by make_png; size counts bytes written and cap bytes
  // allocated.
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t cap = 0;
};

inline void sink_write(png_structp png, png_bytep in, png_size_t n) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  // Capacity starts at 64 KiB and doubles until the write fits, e.g. size 60,000 plus 10,000 bytes
  // grows 65,536 to 131,072.
  if (s->size + n > s->cap) {
    std::size_t cap = s->cap ? s->cap : 1 << 16;
    while (cap < s->size + n)
      cap *= 2;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(s->data, cap));
    // png_error does not return: it longjmps to the setjmp in write_png, leaving the old buffer in
    // the sink for make_png to free.
    if (grown == nullptr) png_error(png, "oom");
    s->data = grown;
    s->cap = cap;
  }
  std::memcpy(s->data + s->size, in, n);
  s->size += n;
}
inline void sink_flush(png_structp) {}

inline std::size_t row_bytes(const PngSpec& spec) {
  static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  // Samples per pixel are looked up by color_type, then width times samples times bit depth is
  // rounded up to whole bytes, e.g. width 3 with one sample at depth 1 is 3 bits, one byte.
  const std::size_t bits =
      static_cast<std::size_t>(spec.width) * kChannels[spec.color_type] * spec.bit_depth;
  return (bits + 7) / 8;
}

// Plain pointers only between setjmp and the libpng calls.
inline bool write_png(png_structp png, png_infop info, const PngSpec* spec, Sink* sink) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, sink_write, sink_flush);
  png_set_IHDR(png, info, spec->width, spec->height, spec->bit_depth, spec->color_type,
               spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, spec->level);
  if (!spec->palette.empty()) {
    png_set_PLTE(png, info, spec->palette.data(), static_cast<int>(spec->palette.size()));
  }
  if (!spec->trns_alpha.empty()) {
    png_set_tRNS(png, info, spec->trns_alpha.data(), static_cast<int>(spec->trns_alpha.size()),
                 nullptr);
  } else if (spec->grey_trns) {
    png_set_tRNS(png, info, nullptr, 0, &spec->trns_color);
  }
  png_write_info(png, info);
  // Returns the number of passes, and libpng expects every row written once per pass, taking from
  // each only the pixels that pass needs.
  const int passes = png_set_interlace_handling(png);
  const std::size_t stride = row_bytes(*spec);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < spec->height; ++y) {
      const std::size_t offset = spec->repeat_row ? 0 : y * stride;
      png_write_row(png, const_cast<png_bytep>(spec->raw.data() + offset));
    }
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace detail

inline Bytes make_png(const PngSpec& spec) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  detail::Sink sink;
  const bool ok = detail::write_png(png, info, &spec, &sink);
  // Frees both libpng structs whether or not writing succeeded; the sink's buffer is separate and
  // freed below.
  png_destroy_write_struct(&png, &info);
  Bytes out;
  if (ok) out.assign(sink.data, sink.data + sink.size);
  std::free(sink.data);
  return out;
}

// IHDR fields straight from the bytes.
struct PngHeaderFields {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
};

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

inline PngHeaderFields png_header(std::span<const std::uint8_t> png) {
  PngHeaderFields h;
  // Needs the 8-byte signature, the IHDR length and type, its 13 data bytes and CRC; width starts
  // at offset 16, just after signature, length and type.
  if (png.size() < 33) return h;
  h.width = be32(png.data() + 16);
  h.height = be32(png.data() + 20);
  h.bit_depth = png[24];
  h.color_type = png[25];
  return h;
}

// Pixels with TurboJPEG; pixel format TJPF_GRAY, TJPF_RGB or TJPF_CMYK.
inline Bytes make_jpeg(const Bytes& pixels, int width, int height, int pixel_format, int quality,
                       int subsamp = TJSAMP_420, int flags = 0) {
  tjhandle h = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  Bytes out;
  // A pitch of 0 lets TurboJPEG take width times the pixel size as the row stride; buf is
  // allocated by TurboJPEG and released with tjFree, and a failed compression leaves out empty.
  if (tjCompress2(h, pixels.data(), width, 0, height, pixel_format, &buf, &size, subsamp, quality,
                  flags) == 0) {
    out.assign(buf, buf + size);
  }
  tjFree(buf);
  tjDestroy(h);
  return out;
}

struct JpegHeader {
  int width = 0;
  int height = 0;
  int subsamp = -1;
  int colorspace = -1;
};

inline JpegHeader jpeg_header(const Bytes& jpeg) {
  JpegHeader h;
  tjhandle t = tjInitDecompress();
  if (tjDecompressHeader3(t, jpeg.data(), jpeg.size(), &h.width, &h.height, &h.subsamp,
                          &h.colorspace) != 0) {
    // On failure every field goes back to its default, so width 0 and subsamp -1 mark an
    // unreadable header.
    h = JpegHeader{};
  }
  tjDestroy(t);
  return h;
}

// Inserts a segment with the given marker and payload right after SOI (so segments inserted
// later come first).
inline Bytes insert_segment(const Bytes& jpeg, std::uint8_t marker, const Bytes& payload) {
  // Needs at least the two SOI bytes; they are copied first, and the rest of the input follows the
  // new segment.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // The length field counts its own two bytes plus the payload, big-endian, e.g. a 14-byte payload
  // gives 0x00 0x10.
  const std::size_t n = payload.size() + 2;
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// An EXIF APP1 payload whose first directory holds `entries` (tag, value) pairs as SHORTs.
inline Bytes exif_payload(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries,
                          bool little) {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  auto put16 = [&](std::uint16_t v) {
    if (little) {
      p.push_back(v & 0xFF);
      p.push_back(v >> 8);
    } else {
      p.push_back(v >> 8);
      p.push_back(v & 0xFF);
    }
  };
  auto put32 = [&](std::uint32_t v) {
    if (little) {
      for (int i = 0; i < 4; ++i)
        p.push_back((v >> (8 * i)) & 0xFF);
    } else {
      for (int i = 3; i >= 0; --i)
        p.push_back((v >> (8 * i)) & 0xFF);
    }
  };
  // TIFF header: two identical byte-order marks, the value 42 and the offset 8 of the first
  // directory, counted from the marks.
  p.push_back(little ? 'I' : 'M');
  p.push_back(little ? 'I' : 'M');
  put16(42);
  put32(8);
  put16(static_cast<std::uint16_t>(entries.size()));
  // Each entry is 12 bytes: tag, type, count 1, then the SHORT value in the first two of four
  // value bytes, padded with zero.
  for (const auto& [tag, value] : entries) {
    put16(tag);
    put16(3);  // SHORT
    put32(1);
    put16(value);
    put16(0);
  }
  put32(0);  // no next directory
  return p;
}

inline Bytes orientation_payload(std::uint16_t orientation, bool little) {
  // The orientation entry sits between two others, so a reader must walk the directory rather than
  // take its first entry.
  return exif_payload({{0x010F, 7}, {0x0112, orientation}, {0x011A, 72}}, little);
}

// A deterministic smooth image with some texture and edges, values 0..255, `channels` per pixel.
inline Bytes photo_like(int width, int height, int channels, std::uint32_t seed = 1) {
  Bytes out(static_cast<std::size_t>(width) * height * channels);
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Blocks of 97 by 61 pixels, one in five by the sum of block coordinates, are inverted to
      // give sharp edges.
      const bool square = ((x / 97) + (y / 61)) % 5 == 0;
      for (int c = 0; c < channels; ++c) {
        int v = (x * (60 + 40 * c)) / (width ? width : 1) +
                (y * (150 - 30 * c)) / (height ? height : 1);
        v += static_cast<int>((x * 7 + y * 3 + c * 11) % 23);
        if (square) v = 255 - v;
        v += static_cast<int>(next() % 9) - 4;
        out[(static_cast<std::size_t>(y) * width + x) * channels + c] =
            static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return out;
}

inline std::string as_string(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace quobrel::media::testing
