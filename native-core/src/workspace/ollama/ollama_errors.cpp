/*
 * Builds the errors of the local engine's operations, keeping each code together with its Italian
 * text. The texts are fixed, except that engine_refused() and download_error_line() can carry the
 * engine's own words. Several functions share a code, such as the four that give
 * "download_failed", so the code alone does not tell those cases apart.
 */
#include "workspace/ollama/ollama_errors.hpp"

namespace tesmora::workspace {

Error engine_client_unavailable() {
  return Error::make("runtime_error", "Motore locale non inizializzato.");
}

Error invalid_port() { return Error::make("invalid_port", "Porta locale non valida."); }

Error ollama_unavailable() {
  return Error::make("ollama_unavailable",
                     "Ollama non raggiungibile. Avvia \u2018ollama serve\u2019 e collega il motore.");
}

Error engine_reply_interrupted() { return Error::make("ollama_error", "Risposta locale interrotta."); }

Error engine_reply_too_large() { return Error::make("too_large", "Risposta locale troppo grande."); }

// The general sentence stands in only when there is no text at all; an empty text from the engine
// is passed on as it is.
Error engine_refused(std::optional<std::string_view> engine_text) {
  return Error::make("ollama_error", engine_text.value_or("Operazione Ollama non riuscita."));
}

Error invalid_model_name() {
  return Error::make("invalid_model", "Scegli un modello Ollama locale, senza URL o modelli cloud.");
}

Error model_missing() { return Error::make("model_missing", "Scarica prima il modello dalla libreria."); }

Error insufficient_memory() {
  return Error::make("insufficient_memory",
                     "Memoria disponibile insufficiente per questo modello. Scegli un modello pi\u00f9 piccolo.");
}

Error remote_model() {
  return Error::make("remote_model", "Il modello usa un servizio remoto. Scegli pesi locali.");
}

Error wrong_model() { return Error::make("wrong_model", "Il modello non supporta questa operazione."); }

Error engine_busy_for_port_change() { return Error::make("busy", "Attendi la fine del lavoro locale."); }

Error invalid_vectors() { return Error::make("invalid_vectors", "Embedding incompleti o non validi."); }

Error invalid_budget() { return Error::make("invalid_budget", "Indica il budget download in GB."); }

// The 5 GB in the text repeats the reserve in pull_model()'s disk check, so the two must change
// together.
Error insufficient_disk() {
  return Error::make("insufficient_disk",
                     "Spazio insufficiente: conserva almeno 5 GB liberi e spazio temporaneo.");
}

// Used by pull_model() when the stream fails before a status arrives; a failure after it gives
// download_interrupted().
Error download_unreachable() { return Error::make("ollama_unavailable", "Ollama non raggiungibile."); }

Error download_refused() { return Error::make("download_failed", "Download rifiutato da Ollama."); }

// pull_model() gives this both for a stream that breaks after its status and for one that reaches
// the idle limit.
Error download_interrupted() {
  return Error::make("download_failed", "Download interrotto. Puoi riprovare.");
}

Error download_cancelled() { return Error::make("cancelled", "Download annullato."); }

Error download_incomplete() {
  return Error::make("download_failed", "Download incompleto. Riprova dalla libreria.");
}

Error download_error_line(std::string_view engine_text) {
  return Error::make("download_failed", engine_text);
}

// Shares its code with engine_reply_too_large(), but the text speaks only of an invalid reply.
Error download_line_too_large() { return Error::make("too_large", "Risposta download non valida."); }

// The limit lies above the budget itself: 0.806 GB allows 0.806 × 10^9 × 1.25 = 1,007,500,000
// bytes. The text points to partial files because a failed download leaves what was already
// fetched.
Error budget_exceeded() {
  return Error::make("budget_exceeded",
                     "Download oltre il budget previsto. Controlla i file parziali in Ollama.");
}

Error engine_busy_for_search() { return Error::make("busy", "Il motore locale \u00e8 occupato."); }

Error invalid_query() { return Error::make("invalid_query", "Scrivi una ricerca."); }

}  // namespace tesmora::workspace
