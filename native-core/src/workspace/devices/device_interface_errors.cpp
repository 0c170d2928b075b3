/*
 * Builds the fixed errors and ready answers of the device interface, each from a code or an HTTP
 * status and its message. An Error's code is what device_error_response turns into a status, so
 * changing a code here can change the status a phone receives. The functions that return an
 * HttpResponse set their status themselves and skip that step. Nothing is shared between the
 * functions and they need no order of calls.
 */
#include "workspace/devices/device_interface_errors.hpp"

namespace tesmora::workspace {

// Shares "rate_limited", and so status 429, with too_many_device_requests(); only the message
// tells a client that was not admitted from one that went over its count.
Error wait_before_retry() { return Error::make("rate_limited", "Attendi prima di riprovare."); }

Error too_many_device_requests() { return Error::make("rate_limited", "Troppe richieste. Attendi un minuto."); }

// No branch of device_error_response names this code, so the phone receives 400.
Error device_vexo_removed() { return Error::make("app_not_installed", "This Vexo was removed."); }

Error origin_forbidden() { return Error::make("forbidden", "Origine non autorizzata."); }

Error device_header_missing() { return Error::make("forbidden", "Richiesta dispositivo non autorizzata."); }

// Given both by the security layer's first step and by the router, since the workspace can go away
// between the two.
HttpResponse device_interface_closing() { return HttpResponse::text(503, "The device interface is closing."); }

HttpResponse device_body_too_large() { return HttpResponse::text(413, "Request body too large."); }

HttpResponse device_body_incomplete() { return HttpResponse::text(400, "Request body incomplete."); }

// Answers BodyStatus::busy in device_security_layer; the route has not run, so the request has had
// no effect there.
HttpResponse device_bodies_busy() {
  return HttpResponse::text(503, "Too many request bodies in progress. Try again later.");
}

HttpResponse device_body_not_json_type() {
  return HttpResponse::text(415, "Expected a JSON body (Content-Type: application/json).");
}

HttpResponse device_body_invalid_json() { return HttpResponse::text(400, "The body is not valid JSON."); }

HttpResponse device_method_not_allowed() { return HttpResponse::text(405, "Method not allowed."); }

Error invalid_device_port() { return Error::make("invalid_port", "Porta Wi-Fi non valida."); }

Error not_dotted_address() { return Error::make("invalid_address", "Scegli un indirizzo IPv4 del laptop."); }

Error not_own_private_address() {
  return Error::make("invalid_address", "Usa un indirizzo Wi-Fi o VPN privata assegnato al laptop.");
}

// The escapes keep the source in ASCII; they stand for the accented letters of the Italian text.
Error device_server_running() { return Error::make("already_running", "La connessione Wi-Fi \u00e8 gi\u00e0 attiva."); }

Error device_tls_refused() { return Error::make("tls_error", "Configurazione HTTPS locale non valida."); }

Error device_listener_failed() {
  return Error::make("listener_error", "Impossibile aprire la porta Wi-Fi. Prova un\u2019altra porta.");
}

Error device_start_cancelled() { return Error::make("cancelled", "Avvio della connessione annullato."); }

Error tls_authority_unavailable() { return Error::make("tls_error", "Certificato locale non disponibile."); }

Error tls_authority_key_unavailable() { return Error::make("tls_error", "Chiave locale non disponibile."); }

Error tls_server_key_unavailable() { return Error::make("tls_error", "Chiave server non disponibile."); }

Error tls_server_certificate_unavailable() { return Error::make("tls_error", "Certificato server non disponibile."); }

Error tls_signing_unavailable() { return Error::make("tls_error", "Firma server non disponibile."); }

Error bad_device_input() { return Error::make("invalid_input", "Nome o chiave del dispositivo non validi."); }

Error device_key_used() {
  // The adjacent literals join into one message; the space that ends the first piece keeps "il"
  // and "dispositivo" apart.
  return Error::make("device_key_used",
                     "Questa chiave appartiene a un dispositivo gi\u00e0 associato o revocato. Associa di nuovo il "
                     "dispositivo dal telefono per usare una nuova chiave.");
}

Error invalid_pairing_request_id() { return Error::make("invalid_request", "Identit\u00e0 richiesta non valida."); }

Error invalid_invite() {
  return Error::make("invalid_invite", "Invito scaduto o gi\u00e0 usato. Genera un nuovo QR sul laptop.");
}

Error too_many_pairing_requests() { return Error::make("too_many_requests", "Troppe richieste di associazione."); }

Error device_server_not_running() { return Error::make("not_running", "Attiva prima la connessione Wi-Fi."); }

// Malformed, closed, unknown and expired requests all share "invalid_request", so a caller can
// tell them apart by the message alone.
Error pairing_request_closed() { return Error::make("invalid_request", "Richiesta rifiutata o scaduta."); }

Error pairing_request_not_found() {
  return Error::make("invalid_request", "Richiesta non trovata. Associa di nuovo il dispositivo.");
}

Error spaces_not_a_list() { return Error::make("invalid_input", "Scegli gli spazi da autorizzare."); }

Error invalid_approval_space() { return Error::make("invalid_space", "Spazio non valido."); }

Error no_approval_space() { return Error::make("invalid_space", "Autorizza almeno uno spazio."); }

Error pairing_request_expired() { return Error::make("invalid_request", "Richiesta scaduta o rifiutata."); }

// "unauthorized" becomes 401, unlike the pairing errors above, which device_error_response answers
// with 400.
Error device_not_paired() { return Error::make("unauthorized", "Associa prima il dispositivo."); }

Error qr_unavailable() { return Error::make("qr_error", "Codice QR non disponibile."); }

Error pohoda_room_required() { return Error::make("room_required", "Create your Pohoda Room first."); }

Error approved_phone_missing() { return Error::make("device_missing", "Choose an approved phone."); }

}  // namespace tesmora::workspace
