/*
 * Builds the error values that Vexo store and library code returns, pairing a machine-readable
 * code with a fixed English sentence for the user. The functions share no state and call none of
 * each other, so they can be used in any order. Apart from the last one they share one code, so
 * callers can tell those failures apart only by message text, and rewording a message changes what
 * such a comparison sees.
 */
#include "workspace/provider_store/provider_store_errors.hpp"

namespace tesmora::workspace::provider_store {

// Copies the view into an owned string, so the caller's buffer may go once this returns. The text
// is passed on unchanged, even when empty.
Error provider_store_error(std::string_view message) { return Error{"provider_store", std::string(message)}; }

Error invalid_signing_key() { return Error::make("provider_store", "The catalogue contains an invalid signing key."); }

Error catalog_unsupported() { return Error::make("provider_store", "The Vexo catalogue is not supported."); }

Error catalog_repeated_provider() {
  return Error::make("provider_store", "The catalogue contains a repeated provider.");
}

Error catalog_signature_invalid() { return Error::make("provider_store", "The catalogue signature is invalid."); }

Error catalog_signature_mismatch() {
  return Error::make("provider_store", "The catalogue signature does not match Tesmora's registry.");
}

Error store_not_configured() { return Error::make("provider_store", "The Tesmora store is not configured."); }

Error store_client_failed() { return Error::make("provider_store", "The store connection could not start."); }

// The second sentence is a promise to the user, so return this only where the failed request has
// left the installed Vexos untouched.
Error store_unavailable() {
  return Error::make("provider_store", "The store is unavailable. Your installed Vexos stay available.");
}

Error store_invalid_catalog() { return Error::make("provider_store", "The store returned an invalid catalogue."); }

Error catalog_download_stopped() { return Error::make("provider_store", "The catalogue download stopped."); }

Error catalog_too_large() { return Error::make("provider_store", "The catalogue is too large."); }

Error catalog_older() {
  return Error::make("provider_store", "The store catalogue is older than the version already verified.");
}

Error definition_not_compatible() {
  return Error::make("provider_store", "This Vexo definition is not compatible with Tesmora.");
}

Error invalid_layers() { return Error::make("provider_store", "The Vexo has invalid or repeated connection layers."); }

Error capability_not_registered() {
  return Error::make("provider_store", "This Vexo requests a capability not registered for it.");
}

Error tavrimeno_layers_differ() {
  return Error::make("provider_store", "The Tavrimeno connection contract has different layers.");
}

Error feed_not_url() { return Error::make("provider_store", "Use a registered HTTPS publisher."); }

Error feed_not_allowed() {
  return Error::make("provider_store", "Use a registered HTTPS feed ending in /latest.json.");
}

Error library_folder_not_private() {
  return Error::make("provider_store", "The Vexo library needs a private local folder.");
}

// Tells the user that the rooms were kept, so nothing may have removed them before this is
// returned.
Error library_needs_review() {
  return Error::make("provider_store", "The local Vexo library needs review. Your rooms were kept.");
}

Error library_lock_needs_review() { return Error::make("provider_store", "The library lock needs review."); }

// Carries the same code as library_lock_needs_review, so a caller that wants to retry only on a
// held lock cannot decide by code.
Error library_lock_busy() { return Error::make("provider_store", "Another window is finishing a Vexo installation."); }

Error choose_registered_vexo() { return Error::make("provider_store", "Choose a registered Vexo."); }

// The separate code lets a caller offer an installation instead of reporting a store failure; with
// the shared code the two cases would look alike.
Error vexo_not_installed() {
  return Error::make("app_not_installed", "Install this Vexo from the store to open its saved rooms.");
}

}  // namespace tesmora::workspace::provider_store
