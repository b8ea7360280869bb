// Fuzz target over the exported interface, called as a host would call it.
//
// First byte: bit 0 picks the family. compress: the next byte holds argument-buffer forms (two bits
// per argument: library buffer, null buffer, null with a length, length above capacity), then a
// byte each for the provider and preset lengths, then those bytes, then the request body.
// Buffer family: the rest is a program of operations over a few buffers.
// Every result is checked against the contract and every buffer the library hands out is freed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "quobrel.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

CallStatus fresh() {
  return CallStatus{0, RustBuffer{0, 0, nullptr}};
}

bool is_zero(const RustBuffer& b) {
  return b.capacity == 0 && b.len == 0 && b.data == nullptr;
}

void release(RustBuffer b) {
  CallStatus st = fresh();
  ffi_quobrel_ffi_rustbuffer_free(b, &st);
  check(st.code == 0);
}

RustBuffer copy_in(std::string_view bytes) {
  CallStatus st = fresh();
  RustBuffer b = ffi_quobrel_ffi_rustbuffer_from_bytes(
      ForeignBytes{static_cast<std::int32_t>(bytes.size()),
                   reinterpret_cast<const std::uint8_t*>(bytes.data())},
      &st);
  check(st.code == 0 && b.len == bytes.size() && b.capacity == bytes.size());
  return b;
}

// Walks a serialized value and reports whether it is well formed to its last byte.
class Walker {
 public:
  explicit Walker(const RustBuffer& b) : p_(b.data), n_(b.len) {}
  bool take(std::size_t k) {
    if (n_ - pos_ < k) return false;
    pos_ += k;
    return true;
  }
  bool u8(std::uint8_t& v) {
    if (!take(1)) return false;
    v = p_[pos_ - 1];
    return true;
  }
  bool boolean() {
    std::uint8_t v = 0;
    return u8(v) && v <= 1;
  }
  bool i32(std::int32_t& v) {
    if (!take(4)) return false;
    const std::uint8_t* q = p_ + pos_ - 4;
    v = static_cast<std::int32_t>((std::uint32_t{q[0]} << 24) | (std::uint32_t{q[1]} << 16) |
                                  (std::uint32_t{q[2]} << 8) | q[3]);
    return true;
  }
  bool text() {
    std::int32_t len = 0;
    return i32(len) && len >= 0 && take(static_cast<std::size_t>(len));
  }
  bool optional_text() {
    std::uint8_t tag = 0;
    if (!u8(tag) || tag > 1) return false;
    return tag == 0 || text();
  }
  bool done() const { return pos_ == n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

bool valid_compress_output(const RustBuffer& b) {
  Walker w(b);
  if (!(w.text() && w.text() && w.optional_text() && w.text() && w.boolean() && w.take(24) &&
        w.boolean()))
    return false;
  std::int32_t stages = 0;
  if (!w.i32(stages) || stages < 0) return false;
  for (std::int32_t i = 0; i < stages; ++i) {
    if (!(w.text() && w.boolean() && w.take(16) && w.optional_text())) return false;
  }
  return w.done();
}

bool valid_quobrel_error(const RustBuffer& b) {
  Walker w(b);
  std::int32_t variant = 0;
  return w.i32(variant) && (variant == 1 || variant == 2) && w.text() && w.done();
}

std::uint8_t scratch[16];

RustBuffer argument(std::uint8_t form, std::string_view bytes) {
  switch (form & 3) {
    case 1:
      return RustBuffer{0, 0, nullptr};
    case 2:
      return RustBuffer{0, 1 + bytes.size(), nullptr};
    case 3:
      return RustBuffer{1, 2, scratch};
    default:
      return copy_in(bytes);
  }
}

void fuzz_compress(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::uint8_t forms = data[0];
  std::size_t provider_len = data[1], preset_len = data[2];
  data += 3;
  size -= 3;
  if (provider_len > size) provider_len = size;
  const std::string_view provider(reinterpret_cast<const char*>(data), provider_len);
  data += provider_len;
  size -= provider_len;
  if (preset_len > size) preset_len = size;
  const std::string_view preset(reinterpret_cast<const char*>(data), preset_len);
  const std::string_view body(reinterpret_cast<const char*>(data + preset_len), size - preset_len);

  CallStatus st = fresh();
  RustBuffer result = uniffi_quobrel_ffi_fn_func_compress(
      argument(forms, body), argument(forms >> 2, provider), argument(forms >> 4, preset), &st);
  switch (st.code) {
    case 0:
      check(is_zero(st.error_buf));
      check(valid_compress_output(result));
      release(result);
      break;
    case 1:
      check(is_zero(result));
      check(valid_quobrel_error(st.error_buf));
      release(st.error_buf);
      break;
    case 2:
      check(is_zero(result));
      check(st.error_buf.len > 0);
      release(st.error_buf);
      break;
    default:
      check(false);
  }
}

// Operations over a pool of four buffers, each a byte of opcode and operands.
void fuzz_buffers(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kMaxI64 = 0x7FFF'FFFF'FFFF'FFFFull;
  RustBuffer pool[4] = {};
  std::vector<std::uint8_t> shadow[4];  // what each buffer's first len bytes must hold
  std::size_t i = 0;
  const auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const std::uint8_t op = next();
    const std::size_t slot = (op >> 4) & 3;
    RustBuffer& b = pool[slot];
    CallStatus st = fresh();
    switch (op & 7) {
      case 0: {  // alloc: small, or past the signed 64-bit limit
        release(b);
        const std::uint8_t n = next();
        const std::uint64_t want = (op & 8) ? kMaxI64 + 1 + n : n;
        b = ffi_quobrel_ffi_rustbuffer_alloc(want, &st);
        if (op & 8) {
          check(st.code == 2 && is_zero(b));
          release(st.error_buf);
          shadow[slot].clear();
        } else {
          check(st.code == 0 && b.capacity == want && b.len == want);
          shadow[slot].assign(n, 0);
          check(n == 0 ? b.data == reinterpret_cast<std::uint8_t*>(1)
                       : std::memcmp(b.data, shadow[slot].data(), n) == 0);
        }
        break;
      }
      case 1: {  // from_bytes
        release(b);
        const std::size_t n = next() % 32;
        const std::size_t avail = size - i < n ? size - i : n;
        b = copy_in(std::string_view(reinterpret_cast<const char*>(data + i), avail));
        shadow[slot].assign(data + i, data + i + avail);
        i += avail;
        break;
      }
      case 2: {  // reserve: small, or sizes that overflow
        const std::uint8_t n = next();
        const std::uint64_t additional = (op & 8) ? ~std::uint64_t{0} - n : n;
        const std::uint64_t old_cap = b.capacity, len = b.len;
        RustBuffer out = ffi_quobrel_ffi_rustbuffer_reserve(b, additional, &st);
        if (op & 8) {
          check(st.code == 2 && is_zero(out));
          release(st.error_buf);
          b = RustBuffer{};  // the library took it
          shadow[slot].clear();
          break;
        }
        check(st.code == 0 && out.len == len && out.capacity - out.len >= additional);
        if (old_cap - len < additional) {
          std::uint64_t want = old_cap * 2;
          if (len + additional > want) want = len + additional;
          if (want < 8) want = 8;
          check(out.capacity == want);
        }
        check(len == 0 || std::memcmp(out.data, shadow[slot].data(), len) == 0);
        b = out;
        break;
      }
      case 3: {  // the host writes into the spare room
        const std::uint64_t room = b.capacity - b.len;
        const std::uint64_t n = room < 8 ? room : 8;
        for (std::uint64_t k = 0; k < n; ++k) {
          b.data[b.len + k] = next();
          shadow[slot].push_back(b.data[b.len + k]);
        }
        b.len += n;
        break;
      }
      case 4:  // free
        release(b);
        b = RustBuffer{};
        shadow[slot].clear();
        break;
      case 5: {  // invalid buffers are refused and left alone
        RustBuffer bad = (op & 8) ? RustBuffer{3, 1, nullptr} : RustBuffer{1, 2, scratch};
        ffi_quobrel_ffi_rustbuffer_free(bad, &st);
        check(st.code == 2);
        release(st.error_buf);
        st = fresh();
        check(is_zero(ffi_quobrel_ffi_rustbuffer_reserve(bad, next(), &st)) && st.code == 2);
        release(st.error_buf);
        break;
      }
      case 6: {  // from_bytes with a bad length
        const std::int32_t len = (op & 8) ? -1 - next() : 1 + next();
        RustBuffer out = ffi_quobrel_ffi_rustbuffer_from_bytes(
            ForeignBytes{len, (op & 8) ? scratch : nullptr}, &st);
        check(st.code == 2 && is_zero(out));
        release(st.error_buf);
        break;
      }
      default:
        check(ffi_quobrel_ffi_uniffi_contract_version() == 30);
        check(uniffi_quobrel_ffi_checksum_func_compress() == 197);
        break;
    }
  }
  for (RustBuffer& b : pool)
    release(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    fuzz_buffers(data + 1, size - 1);
  } else {
    fuzz_compress(data + 1, size - 1);
  }
  return 0;
}
