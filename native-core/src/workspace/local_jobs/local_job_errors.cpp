/*
 * Builds the fixed code and message pairs with which local jobs refuse a request; the accented
 * letters are written as escapes.
 */
#include "workspace/local_jobs/local_job_errors.hpp"

namespace tesmora::workspace {

Error unsupported_nlp_task() { return Error::make("invalid_action", "Operazione NLP non supportata."); }

Error download_not_found() { return Error::make("invalid_job", "Download non trovato."); }

Error engine_busy_for_job() { return Error::make("busy", "Un\u2019operazione locale \u00e8 gi\u00e0 in corso."); }

}  // namespace tesmora::workspace
