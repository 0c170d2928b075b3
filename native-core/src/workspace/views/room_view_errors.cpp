#include "workspace/views/room_view_errors.hpp"

namespace tesmora::views {

Error view_action_unavailable() { return Error::make("invalid_action", "Working surface action unavailable."); }

Error view_compute_disabled() {
  return Error::make("compute_disabled", "Enable laptop compute in this Room before running Python.");
}

Error invalid_run_input() {
  return Error::make("invalid_code", "Choose Python code up to 24 KB and a parameter object up to 8 KB.");
}

Error view_compute_busy() { return Error::make("busy", "The laptop is already computing."); }

Error view_worker_stopped() { return Error::make("runtime_error", "Python worker stopped."); }

Error invalid_view_identity() { return Error::make("invalid_view", "Invalid view identity, code or parameters."); }

Error view_file_refused() { return Error::make("forbidden", "Choose a complete file in this Room."); }

Error view_identity_conflict() {
  return Error::make("conflict", "This view identity already belongs to another result.");
}

Error view_quota() { return Error::make("quota", "This Room has fifty saved working surfaces."); }

Error view_not_found() { return Error::make("invalid_view", "Working surface not found."); }

Error view_in_other_room() { return Error::make("forbidden", "Working surface belongs to another Room."); }

Error invalid_view_prompt() { return Error::make("invalid_prompt", "Describe a view using up to 4,000 bytes."); }

Error unusable_recipe() { return Error::make("invalid_code", "The model did not return a usable Python recipe."); }

}  // namespace tesmora::views
