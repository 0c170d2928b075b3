// The errors of the Vexo store's requests, its start-up and the provider windows' bridge, one
// function per error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// The store's requests and start-up; code "provider_store".

// A store path without an action.
Error choose_store_action();
// A store action that does not exist.
Error choose_available_store_action();
// An install not confirmed after the permissions review.
Error review_before_install();
// A Vexo the catalogue does not list.
Error vexo_not_registered();
// The listing changed since the permissions were reviewed.
Error vexo_listing_changed();
// An update signed by another publisher than the installed Vexo's.
Error publisher_identity_changed();
// No signed package fits this desktop.
Error no_compatible_package();
// A removal not confirmed.
Error confirm_vexo_removal();
// A Vexo that is not installed.
Error choose_installed_vexo();
// An automatic-update choice that is not true or false.
Error choose_auto_update();
// The store policy is over its size limit.
Error store_policy_too_large();
// A store policy of another schema.
Error store_policy_unsupported();

// The publisher policy; code "publisher_policy".

// The publisher policy is over its size limit.
Error publisher_policy_too_large();
// A publisher policy of another schema or for another provider.
Error provider_contract_unsupported();

// The provider windows' bridge.

// A request the provider window may not send: "module_capability".
Error outside_provider_window();

}  // namespace tesmora::workspace
