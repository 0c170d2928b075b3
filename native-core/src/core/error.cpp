/*
 * Builds the shared errors from fixed texts and turns an Error into JSON. Each constructor returns
 * a fresh value, so a caller may change or move it without affecting later errors.
 */
#include "core/error.hpp"

#include "core/thread_start.hpp"
#include "core/url.hpp"

#include <nlohmann/json.hpp>

namespace tesmora {

Error storage_error() {
  return Error::make("storage_error", "Operazione sull\u2019archivio locale non riuscita.");
}

Error io_error() { return Error::make("io_error", "Operazione sui file locali non riuscita."); }

Error invalid_data() {
  return Error::make("invalid_data", "Dati locali non validi. Gli originali sono conservati.");
}

Error thread_unavailable() {
  return Error::make("thread_unavailable", "The computer is too busy to start this now. Try again in a moment.");
}

Error invalid_url() { return Error::make("invalid_url", "The address is not valid."); }

Error random_unavailable() {
  return Error::make("random_unavailable", "Generatore sicuro non disponibile.");
}

// Both strings are copied unchecked. Dumping the result throws by default if either is not valid
// UTF-8, so text passed to fail() must be.
nlohmann::json error_to_value(const Error& error) {
  // nlohmann::json keeps members in ascending name order, and "code" sorts
  // before "message", so the declared order holds.
  return nlohmann::json{{"code", error.code}, {"message", error.message}};
}

}  // namespace tesmora
