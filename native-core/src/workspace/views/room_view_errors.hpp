// The errors of room views and view generation, one function per error, so
// each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::views {

Error view_action_unavailable();  // invalid_action: unknown path or data against the route
Error view_compute_disabled();    // compute_disabled: laptop compute is off in the room
Error invalid_run_input();        // invalid_code: recipe or parameters out of bounds
Error view_compute_busy();        // busy: a compute permit (or the local-engine permit) is taken
Error view_worker_stopped();      // runtime_error: the run ended without an answer
Error invalid_view_identity();    // invalid_view: bad view id, recipe or parameters at publishing
Error view_file_refused();        // forbidden: a file not ready or of another room
Error view_identity_conflict();   // conflict: a view id reused for other content
Error view_quota();               // quota: fifty views in the room
Error view_not_found();           // invalid_view: no view with the id
Error view_in_other_room();       // forbidden: the view belongs to another room
Error invalid_view_prompt();      // invalid_prompt: description empty or over 4,000 bytes
Error unusable_recipe();          // invalid_code: the model's reply holds no usable recipe

}  // namespace tesmora::views
