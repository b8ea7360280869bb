// Shrinking a 4000 x 3000 photo-like JPEG and PNG, in process, against ImageMagick's
// `convert -filter Lanczos -resize WxH!` of the same file to the same size in the same run.
// scripts/image_bench.sh runs it and prints the ratios.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/base64.h"
#include "media/bitmap.h"
#include "media/image.h"
#include "media/jpeg_codec.h"
#include "media/png_codec.h"

namespace {

using quobrel::media::Bitmap;
using quobrel::media::ImageLimits;

// Shared by the generator, the target-size computation and fit_inside, so the benchmarks never
// need to decode the image to learn its size.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

// Smooth shading, a few hard-edged shapes, fine texture and sensor-like noise: compresses like a
// photograph (a few MB as JPEG at quality 90).
Bitmap photo_like() {
  // Samples are row-major with three interleaved channels: sample c of pixel (x, y) sits at (y *
  // kWidth + x) * 3 + c, so pixel (1, 0), channel 2 is index 5.
  Bitmap image;
  image.width = kWidth;
  image.height = kHeight;
  image.channels = 3;
  std::vector<std::uint8_t> s(static_cast<std::size_t>(kWidth) * kHeight * 3);
  // Xorshift32 noise state; it must start nonzero because an all-zero state stays zero. It
  // advances once per sample, so every run builds the same image.
  std::uint32_t state = 0x9E3779B9u;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const double fx = x / static_cast<double>(kWidth), fy = y / static_cast<double>(kHeight);
      const double dx = fx - 0.6, dy = fy - 0.4;
      // A disc centred at (0.6, 0.4) in normalised coordinates; with the frame not square it is an
      // ellipse in pixels.
      const bool disc = dx * dx + dy * dy < 0.03;
      // Vertical bars in 230-pixel column blocks, every seventh block, lower 45% of rows only: x =
      // 690..919 gives x / 230 = 3, so it darkens when fy > 0.55.
      const bool bar = ((x / 230) % 7 == 3) && fy > 0.55;
      for (int c = 0; c < 3; ++c) {
        // Base shading spans about 90 - 70 - 40 = -20 up to 200, and texture and noise push it
        // further, which is why the store below clamps to 0..255.
        double v = 90 + 70 * std::sin(fx * (3 + c) + fy * 2) + 40 * std::cos(fy * (5 - c));
        v += 12 * std::sin(x * 0.11 + c) * std::sin(y * 0.07);
        if (disc) v = 220 - 40 * c + 20 * std::sin(x * 0.02);
        if (bar) v *= 0.45;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // state % 11 - 5 gives noise in -5..5.
        v += static_cast<double>(state % 11) - 5;
        s[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
            static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  image.samples = std::move(s);
  return image;
}

// Encodes the photo once and holds it twice: as base64 for the in-process path and as files for
// convert. The directory name carries the process id, so concurrent runs do not share files.
struct Fixture {
  std::string jpeg_b64, png_b64;
  std::filesystem::path dir, jpeg_path, png_path;
  bool magick = false;

  Fixture() {
    const Bitmap image = photo_like();
    const auto jpeg = quobrel::media::encode_jpeg(image, 90);
    const auto png = quobrel::media::encode_png(image);
    // Without both encodings no benchmark has an input, so the process stops.
    if (!jpeg || !png) std::abort();
    jpeg_b64 = quobrel::base64::encode(std::span<const std::uint8_t>(*jpeg));
    png_b64 = quobrel::base64::encode(std::span<const std::uint8_t>(*png));
    dir = std::filesystem::temp_directory_path() /
          ("quobrel-image-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    jpeg_path = dir / "photo.jpg";
    png_path = dir / "photo.png";
    std::ofstream(jpeg_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()),
               static_cast<std::streamsize>(jpeg->size()));
    std::ofstream(png_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    // Probes exactly /usr/bin/convert, the path the commands use; when absent, the convert
    // benchmarks skip rather than fail the run.
    magick = std::system("command -v /usr/bin/convert >/dev/null 2>&1") == 0;
  }
  // The error_code overload keeps cleanup from throwing during static destruction.
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Function-local static: the costly generation and encoding run once per process, on the first
// call, and so fall outside every timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Only 0 and 1 are valid indices, matching the Args registered below.
const ImageLimits& profile(std::int64_t index) {
  static const ImageLimits profiles[] = {quobrel::media::GOOGLE_IMAGE_LIMITS,
                                         quobrel::media::ANTHROPIC_IMAGE_LIMITS};
  return profiles[index];
}

// The target size is computed here only for the label; each iteration decodes the base64 and
// shrinks the full image.
void shrink(benchmark::State& state, const std::string& b64) {
  const ImageLimits& limits = profile(state.range(0));
  const auto size = *quobrel::media::image_target_size(kWidth, kHeight, limits);
  const auto out = quobrel::media::fit_inside(kWidth, kHeight, size);
  state.SetLabel(std::to_string(out.width) + "x" + std::to_string(out.height));
  for (auto _ : state) {
    auto result = quobrel::media::shrink_image(b64, limits);
    if (!result) state.SkipWithError("image was not shrunk");
    benchmark::DoNotOptimize(result);
  }
}

void magick(benchmark::State& state, const std::filesystem::path& in, const char* ext,
            const char* extra) {
  Fixture& f = fixture();
  if (!f.magick) {
    state.SkipWithError("ImageMagick's convert is not installed");
    return;
  }
  const ImageLimits& limits = profile(state.range(0));
  const auto size = *quobrel::media::image_target_size(kWidth, kHeight, limits);
  const auto out = quobrel::media::fit_inside(kWidth, kHeight, size);
  const std::string geometry = std::to_string(out.width) + "x" + std::to_string(out.height);
  state.SetLabel(geometry);
  // The trailing ! makes ImageMagick resize to exactly this geometry, so both paths produce the
  // same dimensions; `extra` comes before the input file, and each iteration overwrites the same
  // output file.
  const std::string cmd = std::string("/usr/bin/convert ") + extra + " '" + in.string() +
                          "' -filter Lanczos -resize " + geometry + "! '" +
                          (f.dir / (std::string("out") + ext)).string() + "'";
  // Each timed call includes process start-up and file reading and writing, which the in-process
  // path does not pay.
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("convert failed");
  }
}

void BM_ShrinkJpeg(benchmark::State& state) {
  shrink(state, fixture().jpeg_b64);
}
void BM_ShrinkPng(benchmark::State& state) {
  shrink(state, fixture().png_b64);
}
void BM_MagickJpeg(benchmark::State& state) {
  magick(state, fixture().jpeg_path, ".jpg", "-quality 90");
}
void BM_MagickPng(benchmark::State& state) {
  magick(state, fixture().png_path, ".png", "");
}
// The one-thread variants limit ImageMagick to a single thread, to separate its parallelism from
// its per-pixel cost.
void BM_MagickJpeg1Thread(benchmark::State& state) {
  magick(state, fixture().jpeg_path, ".jpg", "-limit thread 1 -quality 90");
}
void BM_MagickPng1Thread(benchmark::State& state) {
  magick(state, fixture().png_path, ".png", "-limit thread 1");
}

// Arg 0: the Google profile (3072 x 2304), arg 1: the Anthropic profile (1237 x 928).
BENCHMARK(BM_ShrinkJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed because convert runs in a child process, whose CPU time the benchmark's
// process CPU clock does not count.
BENCHMARK(BM_MagickJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickJpeg1Thread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShrinkPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickPng1Thread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
