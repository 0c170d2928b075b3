// JSON text that holds a secret (a password, a setup key), written only into
// wiped storage. The writers of compact_writer.hpp go through std::string and
// nlohmann's serializer, whose buffers would leave copies of the secret in
// freed memory.
#pragma once

#include <string_view>

#include "core/secret.hpp"

namespace tesmora::json {

// Appends `text` as a JSON string, quotes included, with append_json_string's
// escaping. `text` must be valid UTF-8: the caller checks it, since this
// writer has no replacement for invalid bytes.
void append_secret_json_string(SecretString& out, std::string_view text);

}  // namespace tesmora::json
