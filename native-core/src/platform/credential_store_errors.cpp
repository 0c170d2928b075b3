/*
 * Builds the shared store error from its code and constant text.
 */
#include "platform/credential_store_errors.hpp"

namespace tesmora::platform {

Error credential_store_error() { return Error::make("credential_store", kCredentialStoreMessage); }

}  // namespace tesmora::platform
