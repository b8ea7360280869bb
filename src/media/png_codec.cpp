/*
 * Decodes PNG into a Bitmap and encodes a Bitmap as PNG with libpng, reading from and writing to
 * memory through custom I/O callbacks. Decoding runs in two setjmp-guarded steps, read_header then
 * read_rows. Between them, decode_png checks the post-transform shape against the limits and the
 * caller's filter, before any pixel buffer exists. ReadStruct and WriteStruct own the libpng
 * structures, and WriteStruct also owns the growing output buffer. on_error and on_warning both
 * turn any report into a failed step.
 */
#include "media/png_codec.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

// libpng reports errors (and, here, warnings) by longjmp. The functions that arm setjmp and the
// callbacks libpng calls hold only plain pointers and integers, so a longjmp never skips a C++
// destructor; every owning object lives in the callers, which libpng never unwinds.

namespace quobrel::media {
namespace {

// PNG stores 16-bit samples big-endian. On a little-endian host png_set_swap is armed when reading
// and writing, so Bitmap holds host order.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// Chunks that libpng would otherwise interpret. Pixels are all we keep, so they are discarded
// unread, which also keeps their decompression (iCCP, zTXt, iTXt) and their warnings out.
constexpr png_byte kIgnoredChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME"
    "\0zTXt";
// Must equal the number of names above; each name is four letters and a NUL, the form
// png_set_keep_unknown_chunks reads.
constexpr int kIgnoredChunkCount = 17;

// Ancillary chunks are skipped above; this only bounds what libpng may still allocate per chunk.
constexpr png_alloc_size_t kChunkMallocMax = 8u << 20;

// The input and its read position; pos never exceeds size, so size - pos in on_read cannot wrap.
struct ReadState {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

struct WriteBuffer {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

void on_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
// Any warning means the data is not what it claims to be: stop as for an error.
void on_warning(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // A read past the end raises a libpng error, which leaves the setjmp-guarded step that is
  // running with false.
  if (length > state->size - state->pos) png_error(png, "truncated");
  std::memcpy(out, state->data + state->pos, length);
  state->pos += length;
}

void on_write(png_structp png, png_bytep in, png_size_t length) {
  auto* buf = static_cast<WriteBuffer*>(png_get_io_ptr(png));
  // Capacity starts at 4096 and doubles until the chunk fits: from 0 with 10000 bytes to add it
  // goes 4096, 8192, 16384. The overflow test runs before every doubling.
  if (length > buf->capacity - buf->size) {
    std::size_t capacity = buf->capacity < 4096 ? 4096 : buf->capacity;
    while (capacity - buf->size < length) {
      if (capacity > (SIZE_MAX >> 1)) png_error(png, "too large");
      capacity *= 2;
    }
    void* grown = std::realloc(buf->data, capacity);
    // A failed realloc leaves the old block in place, still held by buf and freed with
    // WriteStruct.
    if (grown == nullptr) png_error(png, "out of memory");
    buf->data = static_cast<std::uint8_t*>(grown);
    buf->capacity = capacity;
  }
  std::memcpy(buf->data + buf->size, in, length);
  buf->size += length;
}

// Output stays in memory, so there is nothing to flush.
void on_flush(png_structp) {}

// Values after the read transforms; passes is what png_set_interlace_handling returns, 7 for Adam7
// and 1 otherwise.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  int bit_depth = 0;
  png_size_t row_bytes = 0;
  int passes = 0;
};

// Reads the chunks up to the image data and sets up the transforms. Returns false on any error.
bool read_header(png_structp png, png_infop info, ReadState* state, png_uint_32 max_side,
                 PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, state, on_read);
  // Images wider or taller than max_side are rejected inside png_read_info, before any row is
  // read.
  png_set_user_limits(png, max_side, max_side);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  // The first call discards every chunk libpng does not know; the second adds the known ancillary
  // chunks listed above.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
  png_read_info(png, info);

  const int color_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // These transforms bring palette images to RGB, 1-, 2- and 4-bit grey to 8 bits, and a tRNS
  // chunk to a full alpha channel.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16 && kLittleEndianHost) png_set_swap(png);
  header->passes = png_set_interlace_handling(png);
  // Applies the transforms to info, so the getters below report the output shape rather than the
  // file's.
  png_read_update_info(png, info);

  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->channels = png_get_channels(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Decodes every row (every pass when interlaced) into pixels, row_bytes apart.
bool read_rows(png_structp png, const PngHeader* header, std::uint8_t* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  // For interlaced images every pass calls png_read_row on every row of the same buffer, and each
  // pass adds its pixels to what earlier passes left there.
  for (int pass = 0; pass < header->passes; ++pass) {
    for (png_uint_32 y = 0; y < header->height; ++y) {
      png_read_row(png, pixels + static_cast<std::size_t>(y) * header->row_bytes, nullptr);
    }
  }
  return true;
}

struct WriteJob {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  const std::uint8_t* pixels;
  std::size_t row_bytes;
};

bool write_image(png_structp png, png_infop info, const WriteJob* job, WriteBuffer* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, on_write, on_flush);
  png_set_IHDR(png, info, job->width, job->height, job->bit_depth, job->color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A low zlib level. PNG_ALL_FILTERS lets libpng pick a filter for each row.
  png_set_compression_level(png, 2);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  // The swap turns host-order 16-bit samples into PNG's big-endian order as the rows are written.
  if (job->bit_depth == 16 && kLittleEndianHost) png_set_swap(png);
  for (png_uint_32 y = 0; y < job->height; ++y) {
    png_write_row(png, job->pixels + static_cast<std::size_t>(y) * job->row_bytes);
  }
  png_write_end(png, nullptr);
  return true;
}

// Owns a libpng read struct and its info struct, created with on_error and on_warning as handlers.
// ok() is false when either could not be created.
class ReadStruct {
 public:
  ReadStruct() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  // The info struct is passed only when it was created.
  ~ReadStruct() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  ReadStruct(const ReadStruct&) = delete;
  ReadStruct& operator=(const ReadStruct&) = delete;
  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

class WriteStruct {
 public:
  WriteStruct() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~WriteStruct() {
    png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    // The output buffer is freed here whether encode_png copied it out or failed.
    std::free(buffer.data);
  }
  WriteStruct(const WriteStruct&) = delete;
  WriteStruct& operator=(const WriteStruct&) = delete;
  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  WriteBuffer buffer;

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

std::optional<Bitmap> decode_png(std::span<const std::uint8_t> data, const DecodeLimits& limits,
                                 const HeaderFilter& filter) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return std::nullopt;
  ReadStruct reader;
  if (!reader.ok()) return std::nullopt;
  ReadState state{data.data(), data.size(), 0};
  PngHeader header;
  // PNG sides are at most 2^31 - 1, so the limit handed to libpng is capped there.
  const png_uint_32 max_side =
      limits.max_side < PNG_UINT_31_MAX ? limits.max_side : PNG_UINT_31_MAX;
  if (!read_header(reader.png(), reader.info(), &state, max_side, &header)) return std::nullopt;

  if (header.channels < 1 || header.channels > 4) return std::nullopt;
  if (header.bit_depth != 8 && header.bit_depth != 16) return std::nullopt;
  const std::uint32_t bytes_per_sample = static_cast<std::uint32_t>(header.bit_depth) / 8;
  const std::uint32_t bytes_per_pixel =
      static_cast<std::uint32_t>(header.channels) * bytes_per_sample;
  if (!within_limits(header.width, header.height, bytes_per_pixel, limits)) return std::nullopt;
  // Bitmap rows have no padding, so libpng's row size must equal width x bytes per pixel for the
  // rows to land back to back.
  if (header.row_bytes != static_cast<std::size_t>(header.width) * bytes_per_pixel) {
    return std::nullopt;
  }
  if (filter && !filter(header.width, header.height)) return std::nullopt;

  Bitmap image;
  image.width = header.width;
  image.height = header.height;
  image.channels = static_cast<std::uint32_t>(header.channels);
  bool ok;
  if (header.bit_depth == 8) {
    std::vector<std::uint8_t> pixels(image.sample_count());
    ok = read_rows(reader.png(), &header, pixels.data());
    image.samples = std::move(pixels);
  } else {
    std::vector<std::uint16_t> pixels(image.sample_count());
    // The 16-bit rows are read as bytes into the uint16_t buffer; the swap armed in read_header
    // has already put them in host order.
    ok = read_rows(reader.png(), &header, reinterpret_cast<std::uint8_t*>(pixels.data()));
    image.samples = std::move(pixels);
  }
  // The pixels were moved into image either way; on failure image is discarded with them.
  if (!ok) return std::nullopt;
  return image;
}

std::optional<std::vector<std::uint8_t>> encode_png(const Bitmap& image) {
  // Indexed by channels - 1, matching Bitmap's 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA.
  static constexpr int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                        PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  if (image.channels < 1 || image.channels > 4 || image.width == 0 || image.height == 0) {
    return std::nullopt;
  }
  if (image.width > PNG_UINT_31_MAX || image.height > PNG_UINT_31_MAX) return std::nullopt;
  const std::uint32_t depth = image.bit_depth();
  const std::uint8_t* pixels =
      depth == 8 ? std::get<0>(image.samples).data()
                 : reinterpret_cast<const std::uint8_t*>(std::get<1>(image.samples).data());
  const std::size_t expected = image.sample_count();
  const std::size_t have =
      depth == 8 ? std::get<0>(image.samples).size() : std::get<1>(image.samples).size();
  // A sample vector of the wrong length would make the row reads below run past its end, so it is
  // refused here.
  if (have != expected) return std::nullopt;

  WriteStruct writer;
  if (!writer.ok()) return std::nullopt;
  const WriteJob job{image.width,
                     image.height,
                     static_cast<int>(depth),
                     kColorTypes[image.channels - 1],
                     pixels,
                     static_cast<std::size_t>(image.width) * image.channels * (depth / 8)};
  if (!write_image(writer.png(), writer.info(), &job, &writer.buffer)) return std::nullopt;
  // Copied out because the buffer belongs to writer and is freed with it.
  return std::vector<std::uint8_t>(writer.buffer.data, writer.buffer.data + writer.buffer.size);
}

}  // namespace quobrel::media
