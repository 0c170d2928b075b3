// The remembered Tavrimeno login and its JSON form in the credential store:
// {"environment":"sandbox","username":"…","password":"…"}, compact, in this
// order, without a version key. Both texts are secrets: they live in wiped
// buffers and are wiped whenever the record is dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/secret.hpp"
#include "tavrimeno/environment.hpp"

namespace tesmora::tavrimeno {

// Bounds of a login's texts, in bytes of UTF-8, shared with the sign-in.
inline constexpr std::size_t kMaxEmailBytes = 320;
inline constexpr std::size_t kMaxPasswordBytes = 1024;

struct SavedLogin {
  Environment environment = Environment::sandbox;
  SecretString username;  // the trimmed e-mail address, 1 to 320 bytes
  SecretString password;  // exactly as typed, 1 to 1024 bytes

  SavedLogin clone() const { return {environment, username.clone(), password.clone()}; }
};

// The compact JSON form, in a wiped buffer.
SecretString write_saved_login(const SavedLogin& login);

// Reads the JSON form strictly: exactly the three keys (an unknown or
// repeated key is refused), or a JSON array of the three values in order;
// only white space may follow. Bounds are not checked here. Empty when the
// text is not a saved login.
std::optional<SavedLogin> read_saved_login_json(std::string_view text);

// True when username is 1 to 320 bytes and password 1 to 1024 bytes.
bool saved_login_within_bounds(const SavedLogin& login);

}  // namespace tesmora::tavrimeno
