// The errors of the paired-device operations, one function per error, so each
// message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// Unknown or revoked bearer token: "unauthorized".
Error device_unauthorized();
// A write to a space the device was not given: "forbidden".
Error space_forbidden();
// A write to an existing note of another space: "forbidden".
Error note_outside_space();
// An operation id reused for a different note value: "conflict".
Error operation_reused();
// A negative event cursor: "invalid_input".
Error invalid_cursor();
// An operation id of 0 or more than 100 bytes: "invalid_input".
Error invalid_operation_id();
// A device holding all the event streams it may open; one must close
// first: "too_many_device_streams".
Error too_many_device_streams();

}  // namespace tesmora::workspace
