// The errors of the relay (its configuration, envelopes, loop and relayed requests), one function
// per error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// Configuration.

// A relay address that is not a URL: "invalid_url".
Error relay_not_https();
// A relay address that is not plain HTTPS (credentials, a query or a fragment): "invalid_url".
Error relay_not_plain_https();
// The configuration lock file is a link: "relay_busy".
Error relay_lock_needs_review();
// Another process holds the configuration lock: "relay_busy".
Error relay_lock_busy();
// The relay did not answer the registration: "network_error".
Error relay_unreachable_on_setup();
// The relay answered the registration with an error status: "relay_rejected".
Error relay_refused_setup();
// An owner token of the wrong form: "invalid_key".
Error relay_owner_token_missing();
// All channels are configured: "channel_limit".
Error relay_channel_limit();
// The pairing QR code could not be drawn: "qr_error".
Error relay_qr_unavailable();
// The HTTP client could not be made: "network_error".
Error relay_client_unavailable();

// Envelopes.

// A key of the wrong form: "invalid_key".
Error relay_invalid_key();
// An envelope that does not open: "invalid_envelope".
Error relay_invalid_envelope();
// Sealing failed: "encryption_failed".
Error relay_encryption_failed();

// The relay loop.

// The relay did not answer: "relay_offline".
Error relay_offline();
// The relay refused to hand over requests: "relay_rejected".
Error relay_fetch_rejected();
// The relay did not keep an answer: "relay_rejected".
Error relay_post_rejected();
// The relay answered something unreadable: "relay_response".
Error bad_relay_response();

// Relayed requests.

// A room workspace whose Vexo was removed: "app_not_installed".
Error relayed_vexo_removed();
// A path a device may not send through the relay: "forbidden".
Error relayed_path_forbidden();

}  // namespace tesmora::workspace
