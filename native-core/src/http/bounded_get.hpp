// One GET whose body is held in memory and never grows past a limit: a feed
// document or a package file from a publisher. The failures a caller must
// tell apart are kept apart; callers map them to their own errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tesmora::http {

class HttpClient;

enum class BoundedGetFailure {
  // Nothing usable arrived before the status: the address was refused, the
  // connection or TLS handshake failed, or the time-out ran out first.
  no_answer,
  // The status is outside 200-299 (a redirect included: its target is never
  // requested), or an announced Content-Length is above the limit (refused
  // before any body byte is taken).
  refused_answer,
  // The body, counted as it arrives, would pass the limit with its next
  // piece. Exactly the limit passes.
  too_large,
  // The body broke off or stalled past the time-out.
  broken_body,
};

// GETs `url` through `client` and returns the whole body, at most `limit`
// bytes. `total_timeout` replaces the client's own for this request when
// given. Blocks the calling thread.
[[nodiscard]] std::expected<std::string, BoundedGetFailure> bounded_get(
    HttpClient& client, const std::string& url, std::uint64_t limit,
    std::optional<std::chrono::milliseconds> total_timeout = std::nullopt);

}  // namespace tesmora::http
