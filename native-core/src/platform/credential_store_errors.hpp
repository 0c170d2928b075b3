// The error of the desktop's credential store, written once: its code, and
// its text as a constant for error values that hold constant texts.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::platform {

// The one error of every operation: code "credential_store" with the text
// that tells the user to unlock the store. Owners with an error of their own
// for a store failure (the BI vault, the assistant vault) put theirs in its
// place; the connection-secrets store passes this one on unchanged.
Error credential_store_error();

// The text of credential_store_error(), for error values that hold constant
// texts (the Tavrimeno client's).
inline constexpr std::string_view kCredentialStoreMessage =
    "Unlock your operating system credential store and try again. Your password was not saved to a file.";

}  // namespace tesmora::platform
