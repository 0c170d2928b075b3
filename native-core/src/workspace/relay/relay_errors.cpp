/*
 * Builds the relay's errors as values, each from a fixed code and a fixed text. Several functions
 * share a code, such as the two with "relay_busy" or the three with "relay_rejected", so there
 * only the text tells the cases apart. The functions take no input and keep no state, so they can
 * be called in any order.
 */
#include "workspace/relay/relay_errors.hpp"

namespace tesmora::workspace {

Error relay_not_https() { return Error::make("invalid_url", "Usa un indirizzo HTTPS per il relay."); }

Error relay_not_plain_https() {
  return Error::make("invalid_url", "Usa un indirizzo HTTPS senza credenziali, query o frammenti.");
}

Error relay_lock_needs_review() { return Error::make("relay_busy", "The phone connection lock needs review."); }

Error relay_lock_busy() {
  return Error::make("relay_busy", "Another window is creating a phone connection. Try again shortly.");
}

Error relay_unreachable_on_setup() {
  return Error::make("network_error", "Relay non raggiungibile. Controlla l\u2019indirizzo e riprova.");
}

Error relay_refused_setup() {
  return Error::make("relay_rejected", "Il relay non ha accettato la configurazione. Verifica la chiave e lo spazio disponibile.");
}

Error relay_owner_token_missing() {
  return Error::make("invalid_key", "Inserisci la chiave di configurazione del relay.");
}

// The text spells out ten channels, so it has to change together with the limit.
Error relay_channel_limit() { return Error::make("channel_limit", "Sono gi\u00e0 configurati dieci collegamenti."); }

Error relay_qr_unavailable() { return Error::make("qr_error", "QR non disponibile."); }

Error relay_client_unavailable() { return Error::make("network_error", "Connessione non disponibile."); }

Error relay_invalid_key() { return Error::make("invalid_key", "Chiave non valida."); }

// open_relay_message returns this for every failure except a bad key, so its caller cannot tell a
// wrong tag from bad Base64.
Error relay_invalid_envelope() { return Error::make("invalid_envelope", "Messaggio cifrato non valido."); }

Error relay_encryption_failed() { return Error::make("encryption_failed", "Cifratura non riuscita."); }

Error relay_offline() { return Error::make("relay_offline", "Relay non raggiungibile."); }

Error relay_fetch_rejected() { return Error::make("relay_rejected", "Accesso relay rifiutato."); }

// The reply is already on disk when this is returned, so a later pass can post it again.
Error relay_post_rejected() { return Error::make("relay_rejected", "Il relay non ha conservato la risposta."); }

Error bad_relay_response() { return Error::make("relay_response", "Risposta relay non valida."); }

Error relayed_vexo_removed() {
  return Error::make("app_not_installed", "This Vexo was removed. Saved rooms are retained.");
}

Error relayed_path_forbidden() { return Error::make("forbidden", "Operazione non autorizzata per il dispositivo."); }

}  // namespace tesmora::workspace
