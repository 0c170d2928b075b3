/*
 * Turns each way a view can fail to run, publish, generate or load into a fixed code and sentence.
 * The functions are stateless and return a fresh Error on each call. Limits are written into the
 * sentences as plain words, not taken from the constants that enforce them, so a changed limit
 * needs its sentence changed by hand.
 */
#include "workspace/views/room_view_errors.hpp"

namespace tesmora::views {

Error view_action_unavailable() { return Error::make("invalid_action", "Working surface action unavailable."); }

Error view_compute_disabled() {
  return Error::make("compute_disabled", "Enable laptop compute in this Room before running Python.");
}

// The sizes are decimal: 24 KB stands for the 24,000 bytes of kMaxViewRecipeBytes and 8 KB for the
// 8,000 of kMaxViewParameterBytes.
Error invalid_run_input() {
  return Error::make("invalid_code", "Choose Python code up to 24 KB and a parameter object up to 8 KB.");
}

Error view_compute_busy() { return Error::make("busy", "The laptop is already computing."); }

Error view_worker_stopped() { return Error::make("runtime_error", "Python worker stopped."); }

// Publishing applies the same size bounds as a run but answers with this code, so the same
// oversized recipe gives invalid_code when run and invalid_view when published.
Error invalid_view_identity() { return Error::make("invalid_view", "Invalid view identity, code or parameters."); }

Error view_file_refused() { return Error::make("forbidden", "Choose a complete file in this Room."); }

Error view_identity_conflict() {
  return Error::make("conflict", "This view identity already belongs to another result.");
}

Error view_quota() { return Error::make("quota", "This Room has fifty saved working surfaces."); }

// Shares its code with a malformed identity; only the sentence separates the two.
Error view_not_found() { return Error::make("invalid_view", "Working surface not found."); }

Error view_in_other_room() { return Error::make("forbidden", "Working surface belongs to another Room."); }

Error invalid_view_prompt() { return Error::make("invalid_prompt", "Describe a view using up to 4,000 bytes."); }

Error unusable_recipe() { return Error::make("invalid_code", "The model did not return a usable Python recipe."); }

Error view_html_too_large() { return Error::make("invalid_view", "Python must return up to 140 KB of HTML."); }

Error invalid_control_label() { return Error::make("invalid_view", "View control labels and keys are invalid."); }

Error invalid_control_value() {
  return Error::make("invalid_view", "View control values must be bounded text or numbers.");
}

Error invalid_range_control() {
  return Error::make("invalid_view", "Numeric controls need a minimum, maximum and positive step.");
}

Error invalid_select_control() {
  return Error::make("invalid_view", "Selection controls need up to fifty text options.");
}

Error unknown_control_type() { return Error::make("invalid_view", "Use text, range or select controls."); }

Error too_many_controls() { return Error::make("invalid_view", "A view can expose up to twelve controls."); }

Error view_runtime_unavailable() {
  return Error::make("runtime_unavailable", "Start Docker and prepare python:3.12-alpine to run this view.");
}

// Same code as view_runtime_unavailable, so a caller that looks at the code alone treats both as
// one condition.
Error view_not_returned() {
  return Error::make("runtime_unavailable",
                     "The isolated Python worker did not return a view. Check Docker and python:3.12-alpine.");
}

// The ten seconds match the "timeout_seconds" that room_view_runtime reports; keep the two equal.
Error view_timeout() {
  return Error::make("view_timeout",
                     "The view exceeded its ten-second time limit. Choose less data or simpler code.");
}

Error view_output_too_large() {
  return Error::make("view_too_large", "The generated view exceeded its output limit.");
}

Error view_resource_limit() {
  return Error::make("view_limit", "Python reached its resource limit. Choose less data or simpler code.");
}

Error view_not_produced() { return Error::make("python_error", "Python did not produce a view."); }

}  // namespace tesmora::views
