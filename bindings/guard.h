#pragma once

#include <exception>
#include <type_traits>

#include "buffer.h"
#include "quobrel.h"

namespace quobrel::ffi {

// Records an unexpected failure: code 2 and the message as bare UTF-8 bytes. When even the
// message buffer cannot be made, the code is set and error_buf stays as the host set it.
void set_panic_status(CallStatus* status, const char* message) noexcept;

// Runs the body of an export so that no exception crosses the C boundary: any failure becomes
// status code 2 with its text ("Unknown panic!" when it carries none) and the zero value is
// returned. Whatever the body holds is released by its destructors on the way out.
template <class Body>
auto guarded(CallStatus* status, Body&& body) noexcept -> std::invoke_result_t<Body&> {
  using R = std::invoke_result_t<Body&>;
  try {
    return body();
  } catch (const std::exception& e) {
    set_panic_status(status, e.what());
  } catch (...) {
    set_panic_status(status, "Unknown panic!");
  }
  if constexpr (std::is_same_v<R, RustBuffer>) {
    return zero_buffer();
  } else if constexpr (!std::is_void_v<R>) {
    return R{};
  }
}

}  // namespace quobrel::ffi
