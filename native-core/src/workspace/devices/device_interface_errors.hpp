// The errors of the device interface (its server, security layer, pairing,
// certificates and the phones' room access), one function per error, so each
// message is written once, byte for byte. The HTTP answers the layer gives
// before a route runs are here too, as whole answers.
#pragma once

#include "core/error.hpp"
#include "workspace/devices/https_server.hpp"

namespace tesmora::workspace {

// Security layer.

// An address over its unpaired-client budget: "rate_limited".
Error wait_before_retry();
// "rate_limited" / "Troppe richieste. Attendi un minuto.": a device or
// address went over its requests per window, or the interface holds all
// the event streams it may.
Error too_many_device_requests();
// A room workspace whose Vexo was removed: "app_not_installed".
Error device_vexo_removed();
// A Host or Origin header of another site: "forbidden".
Error origin_forbidden();
// An API request without the device header: "forbidden".
Error device_header_missing();
// 503 "The device interface is closing.": the workspace behind the
// interface is gone.
HttpResponse device_interface_closing();
// 413: the body is over the interface's limit.
HttpResponse device_body_too_large();
// 400: the body ended before its announced length.
HttpResponse device_body_incomplete();
// 503: the server reads as many bodies as it may at once.
HttpResponse device_bodies_busy();
// 415: the request is not declared as JSON.
HttpResponse device_body_not_json_type();
// 400: the body does not parse as JSON.
HttpResponse device_body_invalid_json();
// 405: no route takes this method on this path.
HttpResponse device_method_not_allowed();

// Server.

// A port outside 1024-65535: "invalid_port".
Error invalid_device_port();
// An address that is not dotted IPv4: "invalid_address".
Error not_dotted_address();
// An address outside the private ranges or held by no adapter of this
// machine: "invalid_address".
Error not_own_private_address();
// The interface already runs: "already_running".
Error device_server_running();
// The TLS configuration was refused: "tls_error".
Error device_tls_refused();
// The port could not be opened: "listener_error".
Error device_listener_failed();
// A later start or a stop overtook this start: "cancelled".
Error device_start_cancelled();

// Certificates, all "tls_error".

// The local authority's certificate could not be made or read.
Error tls_authority_unavailable();
// The local authority's key could not be made.
Error tls_authority_key_unavailable();
// The server's key could not be made.
Error tls_server_key_unavailable();
// The server's certificate could not be made.
Error tls_server_certificate_unavailable();
// The server's certificate could not be signed.
Error tls_signing_unavailable();

// Pairing.

// A device name or key of the wrong form: "invalid_input".
Error bad_device_input();
// A key already held by a paired or revoked device: "device_key_used".
Error device_key_used();
// A request id that is not 64 hex digits: "invalid_request".
Error invalid_pairing_request_id();
// No open invitation matches: "invalid_invite".
Error invalid_invite();
// The pending requests are full: "too_many_requests".
Error too_many_pairing_requests();
// The interface does not run: "not_running".
Error device_server_not_running();
// The request was rejected or expired: "invalid_request".
Error pairing_request_closed();
// No request of that id and token: "invalid_request".
Error pairing_request_not_found();
// The approval's spaces are not a list: "invalid_input".
Error spaces_not_a_list();
// An approval's space id is not text: "invalid_space".
Error invalid_approval_space();
// An approval with no spaces: "invalid_space".
Error no_approval_space();
// The request to approve is gone, rejected or expired: "invalid_request".
Error pairing_request_expired();
// A request without a valid bearer key: "unauthorized".
Error device_not_paired();
// The QR code could not be drawn: "qr_error".
Error qr_unavailable();

// Phones' room access.

// The workspace has no Pohoda Room yet: "room_required".
Error pohoda_room_required();
// The device is not an approved phone: "device_missing".
Error approved_phone_missing();

}  // namespace tesmora::workspace
