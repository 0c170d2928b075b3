#include "core/secret.hpp"

#include <openssl/crypto.h>

namespace tesmora {

namespace detail {
void wipe(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}
}  // namespace detail

namespace {
// Wipes the whole buffer of `s`, the unused capacity and the inline (short
// string) buffer included, then empties it.
template <class S>
void wipe_all(S& s) {
  detail::wipe(s.data(), s.capacity());
  s.clear();
}
}  // namespace

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
  // A short value was copied out of the other's inline buffer: wipe it there.
  wipe_all(other.value_);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe_all(value_);
    value_ = std::move(other.value_);
    wipe_all(other.value_);
  }
  return *this;
}

SecretString::~SecretString() { wipe_all(value_); }

void SecretString::clear() { wipe_all(value_); }

void wipe_string(std::string& text) { wipe_all(text); }

}  // namespace tesmora
