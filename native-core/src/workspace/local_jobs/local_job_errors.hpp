// The errors of the local-model jobs, one function per error, so each message is written once, byte
// for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// A language task of no known kind: "invalid_action".
Error unsupported_nlp_task();
// No download job of that id: "invalid_job".
Error download_not_found();
// The local engine already runs a job: "busy".
Error engine_busy_for_job();

}  // namespace tesmora::workspace
