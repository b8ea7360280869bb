#pragma once

namespace quobrel {

// A process-wide value built by `Init` on first use, behind a thread-safe one-time
// initialisation, and read-only afterwards. Declare one as
// `inline constexpr Lazy<T, &init> NAME{};` and read it with `*NAME` or `NAME->`.
template <class T, T (*Init)()>
struct Lazy {
  const T& get() const {
    static const T value = Init();
    return value;
  }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
};

}  // namespace quobrel
