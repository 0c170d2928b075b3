// The mServer check of the sync room: "tavrimeno/pohoda/mserver/state",
// ".../check" and ".../discover". A check validates the typed address,
// resolves it once, refuses every address outside this computer, a private
// network or a VPN, asks the mServer for its status document (with the
// POHODA login when one is given) and saves the result as the room's last
// good check. The login lives only in wiped buffers for that one request and
// never reaches the saved row, a reply or an error.
//
// Everything here blocks on the calling worker thread: the name lookup for
// at most 3 s, the request for at most 5 s. The store lock is taken per
// statement, never across the lookup or the request, so two checks of one
// room may run at once; the one that saves last wins.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "platform/name_lookup.hpp"
#include "workspace/pohoda/pohoda_mserver_status.hpp"

namespace tesmora::workspace {

class Workspace;

// The longest user name and password accepted, in bytes.
inline constexpr std::size_t kMserverUserLimit = 200;
inline constexpr std::size_t kMserverPasswordLimit = 1000;
// The largest status document read.
inline constexpr std::size_t kMserverBodyLimit = 65536;

struct MserverCheck {
  std::string url;  // the address as normalised ("http://127.0.0.1:444/")
  MserverStatus status;
};

// How long the GET of "/status" may take, connection included.
inline constexpr std::chrono::milliseconds kMserverRequestLimit{5000};

// One check of `url`, nothing saved. Steps, the first failure ending it:
// address form, name lookup (`resolver`, 3 s), address ranges, login
// fields, the GET of "/status" (within `request_limit`; the program keeps
// kMserverRequestLimit), its status code, its body, the document.
// Errors: pohoda_address, pohoda_unreachable, pohoda_local_required,
// pohoda_login, pohoda_redirect, pohoda_unavailable, pohoda_status,
// pohoda_xml, each with its own sentence.
[[nodiscard]] Result<MserverCheck> run_mserver_check(std::shared_ptr<platform::NameResolver> resolver,
                                                     std::string_view url, std::string_view username,
                                                     std::string_view password,
                                                     std::chrono::milliseconds request_limit = kMserverRequestLimit);

// The room's mServer paths with `resolver` for host names; any other path
// under "tavrimeno/pohoda/mserver/" gives `pohoda_action`.
// handle_pohoda_mserver_action (the router's entry) is this with the system
// resolver.
[[nodiscard]] Result<nlohmann::json> handle_pohoda_mserver_action_with(
    std::shared_ptr<platform::NameResolver> resolver, std::string_view room_id, std::string_view path,
    Workspace& workspace, const nlohmann::json& data);

}  // namespace tesmora::workspace
