// Fuzz target over shrink_image. The first byte picks the profile and the mode: with its high bit
// clear the rest is the image file (it is base64-encoded first, so the decoders see every input);
// with it set the rest is handed over as the base64 text itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "media/base64.h"
#include "media/image.h"

namespace {

const quobrel::media::ImageLimits kProfiles[] = {
    quobrel::media::OPENAI_IMAGE_LIMITS, quobrel::media::ANTHROPIC_IMAGE_LIMITS,
    quobrel::media::GOOGLE_IMAGE_LIMITS,
    // A small profile so that small inputs are resized too.
    quobrel::media::ImageLimits{4096, 64, 48, 16}};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const quobrel::media::ImageLimits& limits = kProfiles[selector & 3];
  const std::span<const std::uint8_t> payload(data + 1, size - 1);

  std::string text;
  std::optional<std::string> original;
  if (selector & 0x80) {
    text.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
  } else {
    text = quobrel::base64::encode(payload);
    const auto back = quobrel::base64::decode(text);
    check(back.has_value() && back->size() == payload.size() &&
          std::string_view(*back) ==
              std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    original = std::move(*back);
  }

  const auto result = quobrel::media::shrink_image(text, limits);
  if (!result) return 0;
  // A result is canonical base64 of a smaller image of the same format.
  const auto bytes = quobrel::base64::decode(*result);
  check(bytes.has_value());
  check(quobrel::base64::encode(*bytes) == *result);
  if (original) {
    check(bytes->size() < original->size());
    const auto as_span = [](const std::string& s) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                           s.size());
    };
    check(quobrel::media::sniff_image_format(as_span(*bytes)) ==
          quobrel::media::sniff_image_format(as_span(*original)));
  }
  return 0;
}
