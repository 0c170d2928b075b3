#include "http/transfer_failure.hpp"

#include <curl/curl.h>

#include <cerrno>

namespace tesmora::http {

HttpError transfer_failure(int curl_code, const TransferFacts& facts) {
  const long status = facts.head_done ? facts.status : 0;
  // Before the request left, a time-out or a broken connection cost the
  // peer nothing; after it, the peer may hold the request.
  const HttpErrorKind timed_out = facts.request_started ? HttpErrorKind::timeout : HttpErrorKind::connect_timeout;
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {HttpErrorKind::refused_address, 0};
    case CURLE_OPERATION_TIMEDOUT:
      return {facts.head_done ? HttpErrorKind::body_timeout : timed_out, status};
    case CURLE_FILESIZE_EXCEEDED:
      return {HttpErrorKind::body_too_large, facts.status};
    case CURLE_ABORTED_BY_CALLBACK:
      return {HttpErrorKind::stopped, status};
    case CURLE_WRITE_ERROR:
      if (facts.too_large) return {HttpErrorKind::body_too_large, status};
      if (facts.stopped) return {HttpErrorKind::stopped, status};
      break;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return {HttpErrorKind::unavailable, 0};
    default:
      break;
  }
  if (facts.head_done) return {HttpErrorKind::body_failed, status};
  // The operating system's own time-out (ETIMEDOUT) counts as a time-out.
  if (facts.os_errno == ETIMEDOUT) return {timed_out, 0};
  return {facts.request_started ? HttpErrorKind::connection_lost : HttpErrorKind::connect_failed, 0};
}

}  // namespace tesmora::http
