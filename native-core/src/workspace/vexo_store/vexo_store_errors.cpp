/*
 * Pairs each refusal of the store, its policies and the provider windows' bridge with a fixed code
 * and a fixed sentence through Error::make. The functions take no arguments and share no state, so
 * a caller chooses an error by calling its function and cannot vary the text. Several errors carry
 * the same code, so only the sentence tells those apart.
 */
#include "workspace/vexo_store/vexo_store_errors.hpp"

namespace tesmora::workspace {

Error choose_store_action() { return Error::make("provider_store", "Choose a store action."); }

Error choose_available_store_action() { return Error::make("provider_store", "Choose an available store action."); }

Error review_before_install() {
  return Error::make("provider_store", "Review this Vexo's permissions before installing.");
}

Error vexo_not_registered() { return Error::make("provider_store", "This Vexo is not registered in the store."); }

Error vexo_listing_changed() {
  return Error::make("provider_store", "The Vexo listing changed. Review its permissions again.");
}

// The sentence tells the user that room data was kept, so it holds only where the update is
// refused before any of that data is touched.
Error publisher_identity_changed() {
  return Error::make("provider_store", "The registered publisher identity changed. Existing room data was kept; administrator review is needed.");
}

Error no_compatible_package() {
  return Error::make("provider_store", "No compatible signed Vexo package is available.");
}

Error confirm_vexo_removal() {
  return Error::make("provider_store", "Confirm removal of this Vexo. Saved rooms will be kept.");
}

Error choose_installed_vexo() { return Error::make("provider_store", "Choose an installed Vexo."); }

Error choose_auto_update() { return Error::make("provider_store", "Choose whether this Vexo updates automatically."); }

Error store_policy_too_large() { return Error::make("provider_store", "The store policy is too large."); }

Error store_policy_unsupported() { return Error::make("provider_store", "This store policy is not supported."); }

// Carries another code than the store policy's size error, so the two policies differ by code as
// well as by text.
Error publisher_policy_too_large() { return Error::make("publisher_policy", "Publisher policy is too large."); }

Error provider_contract_unsupported() {
  return Error::make("publisher_policy", "This desktop does not support that provider contract.");
}

Error outside_provider_window() {
  return Error::make("module_capability", "This action is outside this provider window's contract.");
}

}  // namespace tesmora::workspace
