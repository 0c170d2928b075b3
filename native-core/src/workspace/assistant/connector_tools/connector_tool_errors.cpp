/*
 * Builds the errors of the mail and CRM reads, each pairing a code with the sentence that goes
 * with it.
 */
#include "workspace/assistant/connector_tools/connector_tool_errors.hpp"

namespace tesmora::workspace::assistant::connectors {

Error mail_query_too_long() { return Error::make("invalid_query", "Keep the email search under 500 characters."); }

Error invalid_mail_id() {
  return Error::make("invalid_message_id", "Choose a message or thread ID from the search results.");
}

// Shares the code "read_only" with crm_resource_unknown, so only the message tells the two apart.
Error mail_tool_unknown() { return Error::make("read_only", "This MVP only reads Fastmail messages and threads."); }

Error crm_resource_unknown() { return Error::make("read_only", "Choose people, companies, or opportunities."); }

Error connection_not_in_space() {
  return Error::make("invalid_connection", "This connection is not available in this space.");
}

Error connection_token_missing() {
  return Error::make("connection_not_configured", "Save the connection's API token first.");
}

// call_mcp_tool uses this both for a JSON-RPC error and for a result marked isError, hence a
// message that covers permissions and the ID alike.
Error fastmail_read_refused() {
  return Error::make("fastmail_read",
                     "Fastmail could not read this selection. Check the token's read permissions and the requested ID.");
}

Error fastmail_response_too_large() {
  return Error::make("fastmail_response_size", "The Fastmail response is too large.");
}

// Given when a reply ended normally but no message was found in it.
Error fastmail_protocol() { return Error::make("fastmail_protocol", "Fastmail returned an unsupported response."); }

Error fastmail_initialize_failed() {
  return Error::make("fastmail_initialize", "Fastmail could not initialize the read session.");
}

}  // namespace tesmora::workspace::assistant::connectors
