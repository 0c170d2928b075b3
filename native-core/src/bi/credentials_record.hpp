// The JSON text of a BiCredentials record, the plaintext sealed in
// connection.v1.enc:
//   {"dashboard_url":"…","username":"…","password":"…"}
// compact, these three keys in this order, each a JSON string.
//
// Reading is strict: one object with exactly the three keys (a missing,
// repeated or unknown key, or a value that is not a string, is refused) and
// nothing but white space after it. Both directions keep the password in
// wiped buffers; the JSON library's own scratch buffers while parsing are
// the one place a copy can outlive the call.
#pragma once

#include <optional>
#include <string_view>

#include "bi/dashboard.hpp"
#include "core/secret.hpp"

namespace tesmora::bi {

// The record in `text`, or none when the text breaks a rule above.
std::optional<BiCredentials> read_bi_credentials(std::string_view text);

// The compact text of `credentials`. Strings are escaped as the program's
// compact writer escapes them. None when a field is not valid UTF-8: such a
// text could not be read back unchanged.
std::optional<SecretString> write_bi_credentials(const BiCredentials& credentials);

}  // namespace tesmora::bi
