#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/base64.h"
#include "media/bitmap.h"
#include "media/jpeg_codec.h"
#include "media/png_codec.h"

// Base64 images made on the fly for the adapters' image tests.
namespace quobrel::testing {

// An RGB bitmap of deterministic noise, so that a smaller copy also encodes smaller.
inline media::Bitmap noise_bitmap(std::uint32_t width, std::uint32_t height) {
  media::Bitmap image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t state = 12345;
  for (std::uint8_t& sample : samples) {
    state = state * 1103515245u + 12345u;
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  image.samples = std::move(samples);
  return image;
}

inline std::string noise_png_base64(std::uint32_t width, std::uint32_t height) {
  auto png = media::encode_png(noise_bitmap(width, height));
  EXPECT_TRUE(png.has_value());
  return png ? base64::encode(std::span<const std::uint8_t>(*png)) : std::string();
}

inline std::string noise_jpeg_base64(std::uint32_t width, std::uint32_t height) {
  auto jpeg = media::encode_jpeg(noise_bitmap(width, height), 90);
  EXPECT_TRUE(jpeg.has_value());
  return jpeg ? base64::encode(std::span<const std::uint8_t>(*jpeg)) : std::string();
}

// Replaces every "{name}" in a fixture by `value`.
inline std::string fill(std::string text, const std::string& name, const std::string& value) {
  const std::string key = "{" + name + "}";
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

}  // namespace quobrel::testing
