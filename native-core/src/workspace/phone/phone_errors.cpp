/*
 * Builds the phone connection errors, each from a fixed code and a fixed sentence for the user. A
 * code can cover several cases: both relay address errors carry "invalid_url" and differ only in
 * their sentence.
 */
#include "workspace/phone/phone_errors.hpp"

namespace tesmora::workspace {

// The view is of a string literal, so it stays valid for the whole run.
std::string_view mesh_notice() {
  return "Direct device mesh is not implemented. Use device pairing or the encrypted relay.";
}

Error mesh_unavailable() { return Error::make("mesh_unavailable", mesh_notice()); }

Error invalid_phone_action() { return Error::make("invalid_action", "Phone connection action unavailable."); }

Error invalid_phone_policy() {
  return Error::make("invalid_policy", "Choose all updates, errors only, or individual updates.");
}

Error unreadable_phone_login() {
  return Error::make("credential_store", "The saved phone connection needs to be configured again.");
}

Error phone_setup_required() { return Error::make("phone_setup_required", "Configure the phone connection first."); }

Error not_pending_phone() {
  return Error::make("phone_request", "Choose a pending phone request and compare its code.");
}

Error phone_relay_not_https() { return Error::make("invalid_url", "Use your relay's HTTPS address."); }

Error phone_relay_not_plain_https() {
  return Error::make("invalid_url", "Use HTTPS without embedded credentials, a query or a fragment.");
}

// The check is is_relay_owner_token's, so the length named in this sentence has to agree with it.
Error phone_setup_key_invalid() {
  return Error::make("invalid_key", "Enter the 64-character connection setup key from your administrator.");
}

}  // namespace tesmora::workspace
