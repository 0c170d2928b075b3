// How a libcurl transfer that did not end in an answer is reported: the
// libcurl result code and what the transfer saw give one HttpError. Kept
// apart from the client so the rule can be read (and tested) as a table.
//
// The line that matters most to callers is whether the request began to
// leave: libcurl calls its pre-request hook once the connection (and its TLS
// handshake) is up, right before the request is written. A failure before
// that point sent nothing (`connect_failed`, `connect_timeout`); after it the
// peer may hold the request (`connection_lost`, `timeout`), whatever the
// final code says, since libcurl may retry a reused connection that died
// and then fail to connect.
//
// A pure function; any thread may call it.
#pragma once

#include "http/http_client.hpp"

namespace tesmora::http {

// What one transfer saw before it ended.
struct TransferFacts {
  bool request_started = false;  // the pre-request hook ran
  bool head_done = false;        // the final status and headers arrived
  long status = 0;               // the final status when head_done
  bool too_large = false;        // the body handler refused a body over its cap
  bool stopped = false;          // the caller's handler asked to stop
  long os_errno = 0;             // CURLINFO_OS_ERRNO
};

// The error for a transfer that ended with libcurl result `curl_code` (a
// CURLcode; CURLE_OK for one that ended without a final status).
HttpError transfer_failure(int curl_code, const TransferFacts& facts);

}  // namespace tesmora::http
