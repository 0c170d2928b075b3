/*
 * Builds the fixed code and Italian message of each paired-device error. "forbidden" and
 * "invalid_input" each serve two errors, so only the message tells those apart.
 */
#include "workspace/paired_devices/device_errors.hpp"

namespace tesmora::workspace {

Error device_unauthorized() {
  return Error::make("unauthorized", "Dispositivo non autorizzato o revocato.");
}

Error space_forbidden() { return Error::make("forbidden", "Spazio non autorizzato."); }

Error note_outside_space() { return Error::make("forbidden", "Nota fuori dallo spazio autorizzato."); }

Error operation_reused() {
  // The accented letters are written as escapes, so the message does not depend on how the source
  // file's encoding is read.
  return Error::make("conflict", "Identit\u00e0 operazione gi\u00e0 usata per un testo diverso.");
}

Error invalid_cursor() { return Error::make("invalid_input", "Cursore non valido."); }

Error invalid_operation_id() { return Error::make("invalid_input", "Identit\u00e0 operazione non valida."); }

Error too_many_device_streams() {
  return Error::make("too_many_device_streams",
                     "Troppi aggiornamenti aperti su questo telefono. Chiudi un\u2019altra vista per liberarne uno.");
}

}  // namespace tesmora::workspace
