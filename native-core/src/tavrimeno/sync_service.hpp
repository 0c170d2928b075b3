// The sync engine's access to the Tavrimeno service: a fresh signed-in
// session, one authenticated JSON request, and the two listings workflow
// checks need (the account's companies, one company's sync formats).
//
// Every call runs while the caller holds the connection's lock (see
// service_connection.hpp), across its waits for the service. Only
// ensure_signed_in_account() changes the connection (by its refresh).
//
// Requests of the engine (below the API base of the session's environment,
// with "Authorization: Bearer <access token>"):
//   GET  /workspaces/{workspace_id}/companies      list_companies
//   GET  /companies/{company_id}/sync/formats      list_export_formats
// and those of the preview, uploads, runs, exports and the activity sync.
// Every id placed in a path is checked first (a UUID where the service
// names one) or encoded as one path segment (encode_path_segment), so no
// id can send an authenticated request to another endpoint.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "http/http_client.hpp"
#include "tavrimeno/connect_error.hpp"
#include "tavrimeno/service_connection.hpp"

namespace tesmora::tavrimeno {

// Makes sure the connection has a session that does not expire within the
// next 30 seconds: when it expires at or before now + 30 s, runs the whole
// connection check (probe, refresh, profile). Errors: not_signed_in (no
// session, or no profile afterwards), the check's errors unchanged.
[[nodiscard]] ConnectResult<void> ensure_signed_in_account(TavrimenoConnection& connection);

// Sends `method` `path` (below the API base, beginning with "/", its query
// included) with the session's bearer token and, when given, `body` as a
// JSON document. Answers the 2xx reply's body as one JSON value. Errors:
// not_signed_in (no session; it is not refreshed here), timeout / network,
// invalid_response (an empty body, or one that is not a single JSON value:
// read strictly, so a key given twice or nesting deeper than 128 counts),
// and the mapped error of any other status. A 2xx body longer than
// `max_answer_bytes` is invalid_response too; only an answer known to carry
// a large batch raises the cap.
[[nodiscard]] ConnectResult<nlohmann::json> api_request_json(TavrimenoConnection& connection,
                                                             http::Method method, std::string_view path,
                                                             const nlohmann::json* body = nullptr,
                                                             std::size_t max_answer_bytes = kMaxAnswerBytes);

// GET /workspaces/{workspace_id}/companies of the signed-in account,
// answered unchanged ({"data":[{"id","name","is_active","role"},...]}).
[[nodiscard]] ConnectResult<nlohmann::json> list_companies(TavrimenoConnection& connection);

// GET /companies/{company_id}/sync/formats, answered unchanged
// ({"items":[{"id","name","readiness":{"ready","total"}},...]}). A company
// id that is not UUID text fails with sync_invalid before any request.
[[nodiscard]] ConnectResult<nlohmann::json> list_export_formats(TavrimenoConnection& connection,
                                                                std::string_view company_id);

}  // namespace tesmora::tavrimeno
