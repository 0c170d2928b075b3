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

// A view's output, all invalid_view.
Error view_html_too_large();      // output too large or deep, or its HTML empty or over 140 KB
Error invalid_control_label();    // a control's key or label malformed, or a key repeated
Error invalid_control_value();    // a control value neither a number nor text up to 1,000 bytes
Error invalid_range_control();    // a range without min < max and a positive step
Error invalid_select_control();   // a select without 1 to 50 text options up to 200 bytes
Error unknown_control_type();     // a control type other than text, range or select
Error too_many_controls();        // more than twelve controls

// Running a recipe.
Error view_runtime_unavailable();  // runtime_unavailable: no container client could be started
Error view_not_returned();         // runtime_unavailable: the worker answered nothing usable
Error view_timeout();              // view_timeout: the run passed its time limit
Error view_output_too_large();     // view_too_large: the worker's output over its limit
Error view_resource_limit();       // view_limit: the worker was killed at a resource limit
Error view_not_produced();         // python_error: the recipe failed without an error text

}  // namespace tesmora::views
