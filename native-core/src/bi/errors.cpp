/*
 * Builds the error values of the BI code, so that a condition is chosen by function and its text
 * stays in one place. The vault's errors, except bi_busy, come from the sealed file's parameters;
 * the others pair a fixed code with a fixed message. No function takes an argument, so no detail
 * of a fault can travel along.
 */
#include "bi/errors.hpp"

#include "crypto/sealed_file.hpp"

namespace tesmora::bi {

// The vault's texts live with its sealed file's parameters.
Error bi_store_error() { return crypto::bi_connection_file().file_error; }
Error bi_vault_invalid() { return crypto::bi_connection_file().open_error; }
// Returns the parameters' store_error, whereas bi_store_error returns file_error; go by the field,
// not by the similar names.
Error bi_vault_locked() { return crypto::bi_connection_file().store_error; }
Error bi_busy() {
  return Error::make("bi_busy", "Another Tesmora process is updating this BI connection. Try again.");
}

Error bi_url_invalid() {
  return Error::make("bi_url_invalid",
                     "Enter an HTTPS Superset dashboard address without an embedded username or password.");
}
Error bi_credentials_required() {
  return Error::make("bi_credentials_required",
                     "Enter a BI username and password. Changing the site or account requires the password again.");
}
// Also the answer for a sign-in page without a usable token, an oversized body or malformed
// session cookies.
Error bi_login_failed() {
  return Error::make("bi_login_failed", "The BI account could not be verified. Check your username and password.");
}
Error bi_rate_limited() {
  return Error::make("bi_rate_limited", "Too many BI sign-in attempts. Wait before trying again.");
}
Error bi_forbidden() {
  return Error::make("bi_forbidden", "Your BI account does not have access to this dashboard.");
}
Error bi_redirect_blocked() {
  return Error::make("bi_redirect_blocked",
                     "The BI service redirected authentication to another site. Connection stopped.");
}
Error bi_network() {
  return Error::make("bi_network",
                     "Could not connect securely to your BI service. Check the address and your internet connection.");
}
Error bi_timeout() { return Error::make("bi_timeout", "The BI service did not respond in time. Try again."); }

}  // namespace tesmora::bi
