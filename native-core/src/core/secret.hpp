// Text and bytes that hold a secret (a token, key or password). Every buffer
// the value ever used is wiped with OPENSSL_cleanse before it is freed, and a
// value that is moved from is wiped too, so no copy of the secret is left in
// freed memory. Copying is explicit (`clone`) so copies are deliberate.
//
// A SecretString is a plain value: not thread-safe, like std::string.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tesmora {

namespace detail {
void wipe(void* data, std::size_t size);

// An allocator that wipes each block before giving it back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};
}  // namespace detail

class SecretString {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, detail::WipingAllocator<char>>;

  SecretString() = default;
  explicit SecretString(std::string_view text) : value_(text.data(), text.size()) {}
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString();

  // A second, independent copy.
  SecretString clone() const { return SecretString(view()); }

  std::string_view view() const { return {value_.data(), value_.size()}; }
  const char* data() const { return value_.data(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  void append(std::string_view text) { value_.append(text.data(), text.size()); }
  // Wipes and empties the value.
  void clear();

  bool operator==(const SecretString& other) const { return view() == other.view(); }

 private:
  Storage value_;
};

// Wipes a std::string that briefly held a secret (for example a buffer a
// library filled), then empties it.
void wipe_string(std::string& text);

}  // namespace tesmora
