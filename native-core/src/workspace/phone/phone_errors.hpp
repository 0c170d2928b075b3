// The errors of the phone connection paths and of POHODA mobile, one function per error, so each
// message is written once, byte for byte.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

// Direct mesh.

// The notice the mesh status shows and its refusals carry.
std::string_view mesh_notice();
// A mesh pairing or send: "mesh_unavailable" with `mesh_notice()`.
Error mesh_unavailable();

// POHODA mobile.

// No such phone connection path: "invalid_action".
Error invalid_phone_action();
// A notification policy of no known kind: "invalid_policy".
Error invalid_phone_policy();
// The saved login cannot be read: "credential_store".
Error unreadable_phone_login();
// No login is saved yet: "phone_setup_required".
Error phone_setup_required();
// No pending request of that id and code: "phone_request".
Error not_pending_phone();
// A relay address that is not a URL: "invalid_url".
Error phone_relay_not_https();
// A relay address that is not plain HTTPS: "invalid_url".
Error phone_relay_not_plain_https();
// An owner token of the wrong form: "invalid_key".
Error phone_setup_key_invalid();

}  // namespace tesmora::workspace
