// The errors of the assistant's reads through the mail and CRM connections
// (the mail service's MCP session included), one function per error, so
// each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace::assistant::connectors {

// Mail and CRM reads.
Error mail_query_too_long();        // invalid_query: a search over 500 bytes
Error invalid_mail_id();            // invalid_message_id: a message or thread id empty or too long
Error mail_tool_unknown();          // read_only: a mail tool other than search, read email or read thread
Error crm_resource_unknown();       // read_only: a CRM resource other than people, companies or opportunities
Error connection_not_in_space();    // invalid_connection: a connection the space does not offer
Error connection_token_missing();   // connection_not_configured: no saved token for the connection

// The mail service's MCP session.
Error fastmail_read_refused();       // fastmail_read: the tool call answered an error
Error fastmail_response_too_large(); // fastmail_response_size: an answer over its size limit
Error fastmail_protocol();           // fastmail_protocol: an answer that is not one JSON-RPC message
Error fastmail_initialize_failed();  // fastmail_initialize: the initialized notification was refused

}  // namespace tesmora::workspace::assistant::connectors
