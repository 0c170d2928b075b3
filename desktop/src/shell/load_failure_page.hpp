// The page an application window shows in place of the web engine's own
// error page when its site cannot be loaded: the reason in a sentence and a
// way to try again. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmora::shell {

// Why a load failed, as the web engine reported it (a GError's domain and
// code).
enum class LoadFailure { not_found, no_answer, certificate, other };

// The failure of a GError of `domain` (a GQuark) and `code`: a name that
// could not be resolved is not_found; a refused, timed-out or unreachable
// connection no_answer; a TLS error certificate; anything else other.
LoadFailure classify_load_failure(std::uint32_t domain, int code);

// The sentence that tells the user what happened and what to do.
std::string_view load_failure_sentence(LoadFailure failure);

// The whole HTML page for `failure` at `address`, whose "Try again" link
// loads `address` once more. `address` is escaped for HTML.
std::string load_failure_page(LoadFailure failure, std::string_view address);

}  // namespace tesmora::shell
