#include "guard.h"

#include <cstring>

namespace quobrel::ffi {

void set_panic_status(CallStatus* status, const char* message) noexcept {
  if (status == nullptr) return;
  status->code = QUOBREL_CALL_PANIC;
  if (message == nullptr || *message == '\0') message = "Unknown panic!";
  try {
    status->error_buf = buffer_from(std::string_view(message, std::strlen(message)));
  } catch (...) {
    // Out of memory for the message itself: the code alone tells the host.
  }
}

}  // namespace quobrel::ffi
