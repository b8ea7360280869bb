#include "media/resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

namespace quobrel::media {
namespace {

constexpr double kSupport = 3.0;

// The filter windows of one axis: output i reads `count[i]` source samples from `start[i]`, with
// weights at weights[i * stride ...].
struct Axis {
  std::vector<std::int32_t> start;
  std::vector<std::int32_t> count;
  std::vector<float> weights;
  std::size_t stride = 0;
};

Axis make_axis(std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = kSupport * filter_scale;
  Axis axis;
  axis.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  axis.start.resize(out_size);
  axis.count.resize(out_size);
  axis.weights.assign(axis.stride * out_size, 0.0f);
  std::vector<double> w(axis.stride);
  for (std::uint32_t i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    auto lo = static_cast<std::int64_t>(std::floor(center - support + 0.5));
    auto hi = static_cast<std::int64_t>(std::floor(center + support + 0.5));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, in_size);
    if (hi - lo > static_cast<std::int64_t>(axis.stride)) hi = lo + axis.stride;
    double total = 0;
    std::size_t n = 0;
    for (std::int64_t j = lo; j < hi; ++j, ++n) {
      w[n] = lanczos3((static_cast<double>(j) + 0.5 - center) / filter_scale);
      total += w[n];
    }
    // A window whose weights cancel out (cannot happen for Lanczos3 at these scales, but a zero
    // sum must never divide) takes the nearest source sample. The window keeps its start, so that
    // window starts never move backwards, which the row ring relies on.
    if (n == 0 || std::fabs(total) < 1e-12) {
      const std::int64_t nearest =
          std::clamp<std::int64_t>(static_cast<std::int64_t>(center), lo, std::max(lo, hi - 1));
      axis.start[i] = static_cast<std::int32_t>(lo);
      axis.count[i] = static_cast<std::int32_t>(nearest - lo + 1);
      axis.weights[i * axis.stride + static_cast<std::size_t>(nearest - lo)] = 1.0f;
      continue;
    }
    // Trailing zero-weight taps (sinc zeros at exact integer offsets) are dropped; leading ones
    // stay for the same reason.
    std::size_t last = n;
    while (last > 1 && w[last - 1] == 0.0) {
      --last;
    }
    axis.start[i] = static_cast<std::int32_t>(lo);
    axis.count[i] = static_cast<std::int32_t>(last);
    for (std::size_t k = 0; k < last; ++k) {
      axis.weights[i * axis.stride + k] = static_cast<float>(w[k] / total);
    }
  }
  return axis;
}

// Four floats in one register (GCC and Clang vector extension; plain SSE/NEON code on x86 and ARM).
typedef float F4 __attribute__((vector_size(16)));

inline F4 load4(const float* p) {
  F4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, F4 v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Horizontal pass over one source row (float, premultiplied, `L` floats per pixel) into out
// (`C` floats per pixel). With L == 4 a pixel is one vector, so each tap is one multiply-add.
template <int C, int L>
void filter_row(const float* in, float* out, const Axis& ax) {
  const std::size_t n = ax.start.size();
  for (std::size_t x = 0; x < n; ++x) {
    const float* w = ax.weights.data() + x * ax.stride;
    const float* p = in + static_cast<std::size_t>(ax.start[x]) * L;
    const std::int32_t count = ax.count[x];
    if constexpr (L == 4) {
      F4 acc = {0, 0, 0, 0};
      for (std::int32_t k = 0; k < count; ++k)
        acc += w[k] * load4(p + 4 * k);
      for (int c = 0; c < C; ++c)
        out[x * C + c] = acc[c];
    } else {
      float acc[C] = {};
      for (std::int32_t k = 0; k < count; ++k) {
        const float wk = w[k];
        for (int c = 0; c < C; ++c)
          acc[c] += wk * p[k * L + c];
      }
      for (int c = 0; c < C; ++c)
        out[x * C + c] = acc[c];
    }
  }
}

// Floats per pixel in the loaded source row: colour images are padded to a whole vector.
template <int C>
constexpr int kLanes = C == 1 ? 1 : 4;

template <class T>
constexpr float max_value() {
  return static_cast<float>(std::numeric_limits<T>::max());
}

// Source row -> float (`L` floats per pixel, padding zero), colour premultiplied by alpha.
template <class T, int C, int L>
void load_row(const T* src, float* dst, std::size_t width) {
  constexpr bool kAlpha = (C == 2 || C == 4);
  if constexpr (!kAlpha && L == C) {
    for (std::size_t i = 0; i < width * C; ++i)
      dst[i] = static_cast<float>(src[i]);
  } else if constexpr (!kAlpha) {
    for (std::size_t x = 0; x < width; ++x) {
      for (int c = 0; c < C; ++c)
        dst[x * L + c] = static_cast<float>(src[x * C + c]);
      for (int c = C; c < L; ++c)
        dst[x * L + c] = 0.0f;
    }
  } else {
    constexpr float inv = 1.0f / max_value<T>();
    for (std::size_t x = 0; x < width; ++x) {
      const float a = static_cast<float>(src[x * C + C - 1]);
      const float f = a * inv;
      for (int c = 0; c < C - 1; ++c)
        dst[x * L + c] = static_cast<float>(src[x * C + c]) * f;
      dst[x * L + C - 1] = a;
      for (int c = C; c < L; ++c)
        dst[x * L + c] = 0.0f;
    }
  }
}

template <class T>
inline T to_sample(float v) {
  constexpr float hi = max_value<T>();
  v = v < 0.0f ? 0.0f : (v > hi ? hi : v);
  return static_cast<T>(v + 0.5f);
}

// Accumulated float row -> samples, colour divided back by alpha.
template <class T, int C>
void store_row(const float* acc, T* dst, std::size_t width) {
  constexpr bool kAlpha = (C == 2 || C == 4);
  if constexpr (!kAlpha) {
    for (std::size_t i = 0; i < width * C; ++i)
      dst[i] = to_sample<T>(acc[i]);
  } else {
    constexpr float hi = max_value<T>();
    for (std::size_t x = 0; x < width; ++x) {
      float a = acc[x * C + C - 1];
      a = a < 0.0f ? 0.0f : (a > hi ? hi : a);
      const T alpha = static_cast<T>(a + 0.5f);
      dst[x * C + C - 1] = alpha;
      if (alpha == 0) {
        for (int c = 0; c < C - 1; ++c)
          dst[x * C + c] = 0;
        continue;
      }
      const float f = hi / a;
      for (int c = 0; c < C - 1; ++c)
        dst[x * C + c] = to_sample<T>(acc[x * C + c] * f);
    }
  }
}

template <class T, int C>
void resize_plane(const T* src, std::uint32_t in_w, std::uint32_t in_h, T* dst, std::uint32_t out_w,
                  std::uint32_t out_h) {
  const Axis ax = make_axis(in_w, out_w);
  const Axis ay = make_axis(in_h, out_h);
  const std::size_t in_row = static_cast<std::size_t>(in_w) * C;
  const std::size_t out_row = static_cast<std::size_t>(out_w) * C;

  // Horizontally filtered source rows, kept in a ring: windows only move down, so each source row
  // is filtered once.
  constexpr int L = kLanes<C>;
  std::int32_t ring_size = 1;
  for (std::int32_t c : ay.count)
    ring_size = std::max(ring_size, c);
  std::vector<float> ring(static_cast<std::size_t>(ring_size) * out_row);
  std::vector<float> loaded(static_cast<std::size_t>(in_w) * L + 4);
  std::vector<float> acc(out_row + 4);
  std::vector<const float*> rows(static_cast<std::size_t>(ring_size));
  std::int64_t next_row = 0;  // first source row not yet filtered

  for (std::uint32_t y = 0; y < out_h; ++y) {
    const std::int32_t start = ay.start[y];
    const std::int32_t count = ay.count[y];
    if (next_row < start) next_row = start;  // rows skipped by every window
    for (; next_row < start + count; ++next_row) {
      load_row<T, C, L>(src + static_cast<std::size_t>(next_row) * in_row, loaded.data(), in_w);
      float* slot = ring.data() + static_cast<std::size_t>(next_row % ring_size) * out_row;
      filter_row<C, L>(loaded.data(), slot, ax);
    }
    const float* w = ay.weights.data() + y * ay.stride;
    for (std::int32_t k = 0; k < count; ++k) {
      rows[k] = ring.data() + static_cast<std::size_t>((start + k) % ring_size) * out_row;
    }
    // Vertical pass: sixteen outputs at a time stay in registers across all taps.
    std::size_t i = 0;
    for (; i + 16 <= out_row; i += 16) {
      F4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
      for (std::int32_t k = 0; k < count; ++k) {
        const float* r = rows[k] + i;
        const float wk = w[k];
        a0 += wk * load4(r);
        a1 += wk * load4(r + 4);
        a2 += wk * load4(r + 8);
        a3 += wk * load4(r + 12);
      }
      store4(acc.data() + i, a0);
      store4(acc.data() + i + 4, a1);
      store4(acc.data() + i + 8, a2);
      store4(acc.data() + i + 12, a3);
    }
    for (; i < out_row; ++i) {
      float a = 0.0f;
      for (std::int32_t k = 0; k < count; ++k)
        a += w[k] * rows[k][i];
      acc[i] = a;
    }
    store_row<T, C>(acc.data(), dst + static_cast<std::size_t>(y) * out_row, out_w);
  }
}

template <class T>
void resize_typed(const T* src, std::uint32_t channels, std::uint32_t in_w, std::uint32_t in_h,
                  T* dst, std::uint32_t out_w, std::uint32_t out_h) {
  switch (channels) {
    case 1:
      return resize_plane<T, 1>(src, in_w, in_h, dst, out_w, out_h);
    case 2:
      return resize_plane<T, 2>(src, in_w, in_h, dst, out_w, out_h);
    case 3:
      return resize_plane<T, 3>(src, in_w, in_h, dst, out_w, out_h);
    default:
      return resize_plane<T, 4>(src, in_w, in_h, dst, out_w, out_h);
  }
}

}  // namespace

double lanczos3(double x) {
  x = std::fabs(x);
  if (x >= kSupport) return 0.0;
  if (x < 1e-12) return 1.0;
  const double px = std::numbers::pi * x;
  return kSupport * std::sin(px) * std::sin(px / kSupport) / (px * px);
}

Bitmap resize_lanczos3(const Bitmap& src, std::uint32_t width, std::uint32_t height) {
  assert(width > 0 && height > 0 && src.channels >= 1 && src.channels <= 4);
  Bitmap out;
  out.width = width;
  out.height = height;
  out.channels = src.channels;
  const std::size_t n = static_cast<std::size_t>(width) * height * src.channels;
  std::visit(
      [&](const auto& in) {
        using Vec = std::decay_t<decltype(in)>;
        Vec samples(n);
        resize_typed(in.data(), src.channels, src.width, src.height, samples.data(), width, height);
        out.samples = std::move(samples);
      },
      src.samples);
  return out;
}

}  // namespace quobrel::media
