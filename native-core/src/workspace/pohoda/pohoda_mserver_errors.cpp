/*
 * Builds the fixed code and message for each way the mServer connection can fail. The functions
 * take no input and keep no state, so the caller chooses the error purely by which one it calls.
 * Several share a code, which names the kind of trouble, while the message names the cause; code
 * that must tell two such errors apart cannot do it by the code alone.
 */
#include "workspace/pohoda/pohoda_mserver_errors.hpp"

namespace tesmora::workspace {

Error mserver_address_unreadable() {
  return Error::make("pohoda_address", "Enter the mServer address shown in Pohoda, for example http://127.0.0.1:444.");
}

Error mserver_address_not_plain() {
  return Error::make("pohoda_address", "Use only the local mServer address and port. Enter login details in their own fields.");
}

// resolve_mserver_host returns this for a failed lookup, an overrun limit and an empty answer
// alike; the lookup's own error is dropped.
Error mserver_host_not_found() {
  return Error::make("pohoda_unreachable", "The address could not be found. Check the computer name or local IP.");
}

Error mserver_address_not_local() {
  return Error::make("pohoda_local_required", "Start with an mServer address on this computer, your private network or VPN.");
}

Error mserver_login_invalid() { return Error::make("pohoda_login", "Check the Pohoda username and password."); }

Error mserver_username_missing() {
  return Error::make("pohoda_login", "Enter the Pohoda username as well as its password.");
}

Error mserver_connection_unprepared() {
  return Error::make("pohoda_unreachable", "The local connection could not be prepared.");
}

Error mserver_no_response() {
  return Error::make("pohoda_unreachable", "No response from Pohoda. Start its mServer instance and check the address, port and network access.");
}

Error mserver_response_interrupted() {
  return Error::make("pohoda_unreachable", "The status response was interrupted. Check the connection again.");
}

Error mserver_redirected() {
  return Error::make("pohoda_redirect", "The address redirected elsewhere. Enter the actual mServer address.");
}

Error mserver_login_refused() {
  return Error::make("pohoda_login", "Pohoda refused this login. Check the user and XML communication rights.");
}

Error mserver_error_status() {
  return Error::make("pohoda_unavailable", "Pohoda returned an error. Check its mServer window and database connection.");
}

Error mserver_status_too_long() {
  return Error::make("pohoda_status", "This address returned an unexpected status response.");
}

// Used once the XML has parsed but its root is a different one; XML that does not parse keeps the
// parser's own error.
Error mserver_not_a_status_document() {
  return Error::make("pohoda_xml", "That address did not return a Pohoda mServer status document.");
}

// Also covers a document without a usable `status` element, because read_mserver_status accepts
// nothing but the two exact words.
Error mserver_not_running() {
  return Error::make("pohoda_xml", "Pohoda did not report a running mServer. Check its instance and database connection.");
}

Error pohoda_api_not_found() {
  return Error::make("pohoda_not_found", "Pohoda\u2019s local API did not answer yet. Open Pohoda on this computer and start its existing connection. You can keep working with local XML meanwhile.");
}

Error mserver_action_unknown() { return Error::make("pohoda_action", "Check the local mServer connection first."); }

}  // namespace tesmora::workspace
