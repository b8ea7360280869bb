// Writes the seed corpus of the image fuzz target into the directory given as the only argument:
// small PNGs of every layout (interlaced too, palette, 16-bit) and JPEGs (baseline, progressive,
// grey, with EXIF), each behind a selector byte for the small profile.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/bitmap.h"
#include "media/jpeg_codec.h"
#include "media/png_codec.h"

#include <png.h>
#include <turbojpeg.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using quobrel::media::Bitmap;

// Fills an interleaved, row-major sample grid in which each value mixes the sample's column, row
// and channel. For width 72 and 3 channels, i=220 is pixel 73, so x=1, y=1 and channel 1. That
// gives 3+5+40=48 at 8 bits, and 701+1303+9000+0=11004 at 16 bits. The 8-bit cast wraps modulo
// 256.
Bitmap pattern(std::uint32_t w, std::uint32_t h, std::uint32_t channels, bool sixteen) {
  Bitmap b;
  b.width = w;
  b.height = h;
  b.channels = channels;
  // The product is taken in size_t so that three 32-bit factors cannot overflow before widening.
  const std::size_t n = static_cast<std::size_t>(w) * h * channels;
  if (sixteen) {
    std::vector<std::uint16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t x = (i / channels) % w, y = i / channels / w;
      s[i] = static_cast<std::uint16_t>(x * 701 + y * 1303 + (i % channels) * 9000 + (i & 1));
    }
    b.samples = std::move(s);
  } else {
    std::vector<std::uint8_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t x = (i / channels) % w, y = i / channels / w;
      s[i] = static_cast<std::uint8_t>(x * 3 + y * 5 + (i % channels) * 40);
    }
    b.samples = std::move(s);
  }
  return b;
}

// An interlaced palette PNG with transparency, written with libpng directly.
struct Sink {
  Bytes bytes;
};
void sink_write(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + n);
}
void sink_flush(png_structp) {}

bool write_palette(png_structp png, png_infop info, Sink* sink) {
  // libpng longjmps back here on any error, which turns a failure into a false return.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, sink_write, sink_flush);
  // A 70-pixel row of 4-bit indices packs into 35 bytes, which is the size of row below.
  png_set_IHDR(png, info, 70, 50, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  png_byte alpha[16];
  for (int i = 0; i < 16; ++i) {
    palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16),
                  static_cast<png_byte>(i * 7)};
    alpha[i] = static_cast<png_byte>(i * 17);
  }
  png_set_PLTE(png, info, palette, 16);
  png_set_tRNS(png, info, alpha, 16, nullptr);
  png_write_info(png, info);
  // With interlace handling on, libpng expects every full row to be written once per pass and
  // picks out each pass's pixels itself. That is why all 50 rows are written in each pass.
  const int passes = png_set_interlace_handling(png);
  png_byte row[35];
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < 50; ++y) {
      for (int i = 0; i < 35; ++i)
        row[i] = static_cast<png_byte>((i + y) * 0x13);
      png_write_row(png, row);
    }
  }
  png_write_end(png, nullptr);
  return true;
}

Bytes palette_png() {
  // Both structs are freed whether or not writing succeeded. A failure yields empty bytes, which
  // main skips.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Sink sink;
  const bool ok = write_palette(png, info, &sink);
  png_destroy_write_struct(&png, &info);
  return ok ? sink.bytes : Bytes{};
}

// The bitmap must hold 8-bit samples, since std::get<0> throws otherwise. Pitch 0 lets the library
// derive the row stride, and quality is 75. The library-allocated buffer is released with tjFree
// on every path.
Bytes tj_compress(const Bitmap& b, int subsamp, int flags) {
  tjhandle h = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  Bytes out;
  const auto& s = std::get<0>(b.samples);
  if (tjCompress2(h, s.data(), static_cast<int>(b.width), 0, static_cast<int>(b.height),
                  b.channels == 1 ? TJPF_GRAY : TJPF_RGB, &buf, &size, subsamp, 75, flags) == 0) {
    out.assign(buf, buf + size);
  }
  tjFree(buf);
  tjDestroy(h);
  return out;
}

// Inserts an APP1 segment right after the JPEG's two-byte start marker. The orientation is written
// high byte first, matching the "MM" byte order of the payload.
Bytes with_exif(const Bytes& jpeg, std::uint16_t orientation) {
  const Bytes payload = {'E',
                         'x',
                         'i',
                         'f',
                         0,
                         0,
                         'M',
                         'M',
                         0,
                         42,
                         0,
                         0,
                         0,
                         8,
                         0,
                         1,
                         0x01,
                         0x12,
                         0,
                         3,
                         0,
                         0,
                         0,
                         1,
                         static_cast<std::uint8_t>(orientation >> 8),
                         static_cast<std::uint8_t>(orientation & 0xFF),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0};
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // The segment length counts its own two bytes: 32 payload bytes plus 2 gives 34.
  const std::size_t n = payload.size() + 2;
  out.insert(out.end(),
             {0xFF, 0xE1, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::vector<std::pair<std::string, Bytes>> seeds;
  // Four channel counts at two depths give up to eight PNGs. Only those that encode successfully
  // become seeds.
  for (std::uint32_t channels = 1; channels <= 4; ++channels) {
    for (bool sixteen : {false, true}) {
      const auto png = quobrel::media::encode_png(pattern(72, 40, channels, sixteen));
      if (png) {
        seeds.emplace_back("png-" + std::to_string(channels) + (sixteen ? "-16" : "-8"), *png);
      }
    }
  }
  seeds.emplace_back("png-palette-interlaced", palette_png());
  const Bitmap rgb = pattern(80, 48, 3, false);
  const Bitmap grey = pattern(80, 48, 1, false);
  seeds.emplace_back("jpeg-420", tj_compress(rgb, TJSAMP_420, 0));
  seeds.emplace_back("jpeg-444-progressive", tj_compress(rgb, TJSAMP_444, TJFLAG_PROGRESSIVE));
  seeds.emplace_back("jpeg-grey", tj_compress(grey, TJSAMP_GRAY, 0));
  seeds.emplace_back("jpeg-exif-1", with_exif(tj_compress(rgb, TJSAMP_422, 0), 1));
  seeds.emplace_back("jpeg-exif-6", with_exif(tj_compress(rgb, TJSAMP_420, 0), 6));

  int written = 0;
  for (const auto& [name, bytes] : seeds) {
    // Seeds that failed to build are empty. They are skipped and left out of the written count,
    // and a run that writes none exits with 1.
    if (bytes.empty()) continue;
    Bytes file;
    file.push_back(3);  // the small profile, bytes base64-encoded by the target
    file.insert(file.end(), bytes.begin(), bytes.end());
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    ++written;
  }
  std::printf("wrote %d seeds to %s\n", written, dir.c_str());
  return written > 0 ? 0 : 1;
}
