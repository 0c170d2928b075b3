// The errors of the installed Vexos' library (its catalogue, records and state file), one function
// per error, so each message is written once, byte for byte. All but `vexo_not_installed` have the
// code "provider_store".
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace::provider_store {

// Error code "provider_store" with `message`, for a message the store itself
// sent.
Error provider_store_error(std::string_view message);

// A signing key that is not an Ed25519 public key in base64.
Error invalid_signing_key();
// A catalogue of another schema or with too many entries.
Error catalog_unsupported();
// A catalogue listing one provider twice.
Error catalog_repeated_provider();
// A payload or signature that is not base64.
Error catalog_signature_invalid();
// A payload too large to verify or a signature the registry key does not verify.
Error catalog_signature_mismatch();
// No registry is configured.
Error store_not_configured();
// The HTTP client could not be made.
Error store_client_failed();
// The store did not answer or answered with an error status.
Error store_unavailable();
// The store answered with something other than a catalogue.
Error store_invalid_catalog();
// The download ended before the whole catalogue arrived.
Error catalog_download_stopped();
// The catalogue is over its size limit.
Error catalog_too_large();
// A catalogue older than the one already verified.
Error catalog_older();
// A definition of another host API or contract.
Error definition_not_compatible();
// Layers of the wrong form or listed twice.
Error invalid_layers();
// A capability the registry does not give this Vexo.
Error capability_not_registered();
// A Tavrimeno contract whose layers differ from the fixed ones.
Error tavrimeno_layers_differ();
// A feed address that is not a URL.
Error feed_not_url();
// A feed that is not HTTPS or does not end in /latest.json.
Error feed_not_allowed();
// The library folder is not this user's private folder.
Error library_folder_not_private();
// The library file is a link, too large or unreadable.
Error library_needs_review();
// The library lock file cannot be used.
Error library_lock_needs_review();
// Another process holds the library lock.
Error library_lock_busy();
// A Vexo id of the wrong form.
Error choose_registered_vexo();
// The Vexo of a saved room is not installed.
Error vexo_not_installed();

}  // namespace tesmora::workspace::provider_store
