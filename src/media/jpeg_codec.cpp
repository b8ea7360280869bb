/*
 * Decodes and encodes JPEG through TurboJPEG, with a marker-level scan counter that guards
 * decoding. Before allocating the pixel buffer, decode_jpeg reads the header and checks colour
 * space, size limits and scan count. It then consults the caller's filter. TjHandle and TjBuffer
 * release the library's handle and output buffer on every return path.
 */
#include "media/jpeg_codec.h"

#include <turbojpeg.h>

#include <cstring>

namespace quobrel::media {
namespace {

class TjHandle {
 public:
  explicit TjHandle(tjhandle h) : h_(h) {}
  ~TjHandle() {
    if (h_ != nullptr) tjDestroy(h_);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
  tjhandle get() const { return h_; }

 private:
  tjhandle h_;
};

// Owns the output buffer that tjCompress2 allocates when handed a null pointer; freed with tjFree
// once its bytes are copied out.
class TjBuffer {
 public:
  TjBuffer() = default;
  ~TjBuffer() {
    if (data != nullptr) tjFree(data);
  }
  TjBuffer(const TjBuffer&) = delete;
  TjBuffer& operator=(const TjBuffer&) = delete;
  unsigned char* data = nullptr;
  unsigned long size = 0;
};

}  // namespace

std::uint32_t count_jpeg_scans(std::span<const std::uint8_t> data, std::uint32_t limit) {
  const std::uint8_t* d = data.data();
  const std::size_t size = data.size();
  std::uint32_t scans = 0;
  std::size_t p = 2;  // after SOI
  while (p + 4 <= size) {
    if (d[p] != 0xFF) return scans;
    const std::uint8_t marker = d[p + 1];
    // In FF FF, the first byte is fill; stepping one byte lets the next FF be read as the marker's
    // start.
    if (marker == 0xFF) {  // fill byte before a marker
      ++p;
      continue;
    }
    if (marker == 0xD9) return scans;
    // TEM and RST0 to RST7 are bare two-byte markers.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length field
      p += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker, so the next marker sits at p + 2 +
    // n.
    const std::size_t n = (std::size_t{d[p + 2]} << 8) | d[p + 3];
    if (n < 2 || p + 2 + n > size) return scans;
    p += 2 + n;
    if (marker != 0xDA) continue;
    // Returns as soon as the count passes the limit, so at most limit + 1 comes back and a file
    // with thousands of scans is not walked to its end.
    if (++scans > limit) return scans;
    // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
    while (p + 1 < size) {
      // Searching only up to size - 1 keeps d[p + 1] in bounds.
      const void* ff = std::memchr(d + p, 0xFF, size - p - 1);
      if (ff == nullptr) return scans;
      p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - d);
      const std::uint8_t next = d[p + 1];
      // FF 00 and restart markers belong to the scan data. After a fill FF only one byte is
      // skipped, so the FF that follows is tested again.
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
        p += next == 0xFF ? 1 : 2;
        continue;
      }
      break;
    }
  }
  return scans;
}

std::optional<Bitmap> decode_jpeg(std::span<const std::uint8_t> data, const DecodeLimits& limits,
                                  const HeaderFilter& filter) {
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
    return std::nullopt;
  }
  // TurboJPEG takes the input size as unsigned long, so a larger input could not be passed whole.
  if (data.size() > static_cast<std::size_t>(~0ul)) return std::nullopt;
  TjHandle handle(tjInitDecompress());
  if (handle.get() == nullptr) return std::nullopt;
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  const auto size = static_cast<unsigned long>(data.size());
  if (tjDecompressHeader3(handle.get(), data.data(), size, &width, &height, &subsamp,
                          &colorspace) != 0) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0) return std::nullopt;
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return std::nullopt;
  const bool grey = colorspace == TJCS_GRAY;
  const std::uint32_t channels = grey ? 1 : 3;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  // Checked cheapest first: the shape from the header, then the scan count over the whole input,
  // then the caller's filter. All run before the pixel buffer below exists.
  if (!within_limits(w, h, channels, limits)) return std::nullopt;
  if (count_jpeg_scans(data, kMaxJpegScans) > kMaxJpegScans) return std::nullopt;
  if (filter && !filter(w, h)) return std::nullopt;

  Bitmap image;
  image.width = w;
  image.height = h;
  image.channels = channels;
  std::vector<std::uint8_t> pixels(image.sample_count());
  // With TJFLAG_STOPONWARNING a library warning fails the call like an error. A pitch of 0 means
  // rows packed width x pixel size apart, matching Bitmap's layout.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (tjDecompress2(handle.get(), data.data(), size, pixels.data(), width, 0, height,
                    grey ? TJPF_GRAY : TJPF_RGB, flags) != 0) {
    return std::nullopt;
  }
  image.samples = std::move(pixels);
  return image;
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const Bitmap& image, int quality) {
  if (image.bit_depth() != 8 || (image.channels != 1 && image.channels != 3)) return std::nullopt;
  // 65535 is the largest side a JPEG frame header can hold.
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    return std::nullopt;
  }
  const auto& pixels = std::get<0>(image.samples);
  if (pixels.size() != image.sample_count()) return std::nullopt;
  TjHandle handle(tjInitCompress());
  if (handle.get() == nullptr) return std::nullopt;
  TjBuffer out;
  const bool grey = image.channels == 1;
  if (tjCompress2(handle.get(), pixels.data(), static_cast<int>(image.width), 0,
                  static_cast<int>(image.height), grey ? TJPF_GRAY : TJPF_RGB, &out.data, &out.size,
                  grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0) != 0) {
    return std::nullopt;
  }
  // Copied into a vector because the library buffer is freed with out on return.
  return std::vector<std::uint8_t>(out.data, out.data + out.size);
}

}  // namespace quobrel::media
