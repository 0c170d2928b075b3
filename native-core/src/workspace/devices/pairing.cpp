// Invitation: none -> open (devices/invite or issue_pairing_token; a newer
// one replaces it) -> used (a request passed its check) or cleared (stop);
// an open invitation lapses kPairingSeconds after it was made.
// Pending request: open (arrival) -> closed (approval or rejection) or
// expired -> dropped when a later request arrives or the interface stops.
#include "platform/random.hpp"
#include "workspace/devices/pairing.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "json/members.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "workspace/devices/device_interface_errors.hpp"
#include "workspace/devices/device_server.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/devices/https_server.hpp"
#include "workspace/devices/qr_svg.hpp"
#include "workspace/paired_devices/device_rows.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {

namespace {

constexpr int kQrMinimumSize = 220;

// The code is a plain prefix of the key's digest, so it needs no storage and the same device key
// gives the same six characters on every request.
std::string verification_of(const std::string& token_hash) { return token_hash.substr(0, 6); }

nlohmann::json pending_answer(const PairingRequest& request) {
  return {{"request_id", request.request_id}, {"status", "pending"}, {"verification", verification_of(request.token_hash)}};
}

// The expiry second itself is already outside: with `expires_at` 1000, a request is open at 999
// and lapsed at 1000. The invitation check and the clean-up of the pending list draw the line at
// the same second.
bool is_open(const PairingRequest& request, std::uint64_t now) { return !request.closed && now < request.expires_at; }

// Steps 2 to 5 of an invitation: the token, its digest in the invite slot.
Result<std::pair<std::string, std::uint64_t>> open_invite(DeviceServerState& state) {
  // The token is made before the slot is touched, so a failure here leaves an earlier invitation
  // valid.
  auto token = random_id();
  if (!token) return fail(token.error());
  const std::uint64_t expires_at = state.now() + kPairingSeconds;
  std::lock_guard lock(state.invite_mu);
  // Only the digest stays in the state. The token itself goes back to the caller once and cannot
  // be recovered from the slot later.
  state.invite = PairingInvite{sha256_hex(*token), expires_at};
  return std::pair{std::move(*token), expires_at};
}

// `invite` refers into the shared slot, so the caller holds `invite_mu` throughout the call.
bool invite_matches(const PairingInvite& invite, const nlohmann::json& body, std::uint64_t now) {
  if (invite.expires_at <= now) return false;
  return sha256_hex(json_str(body, "invite")) == invite.token_hash;
}

// Checks run from the request's own fields to the store, then the pending list, and the invitation
// comes last: a request refused by an earlier step leaves the invitation usable for a corrected
// attempt.
Result<nlohmann::json> submit_pairing_request(Workspace& workspace, const nlohmann::json& body) {
  DeviceServerState& state = workspace.devices();
  // 1-4. The request's own fields.
  const nlohmann::json* key_member = find_json_member(body, "device_key");
  if (key_member == nullptr || !key_member->is_string() ||
      !is_hex64_any_case(key_member->get_ref<const std::string&>()))
    return fail(bad_device_input());
  const std::string& device_key = key_member->get_ref<const std::string&>();
  const std::string name(trim_unicode_whitespace(json_str(body, "name")));
  // Length is counted in Unicode scalar values after trimming, not in bytes: 80 letters "é" take
  // 160 bytes in UTF-8 and still pass.
  const std::size_t name_length = count_scalar_values(name);
  // The name is what the user approves: bidirectional formatting characters
  // could make it read as another device's.
  if (name_length < 1 || name_length > 80 || has_bidi_control(name)) return fail(bad_device_input());
  // A missing or non-string kind falls back to "phone"; only a string outside the three known
  // kinds is refused.
  std::string device_kind = "phone";
  if (const auto kind = body.find("device_kind"); kind != body.end() && kind->is_string()) {
    device_kind = kind->get<std::string>();
    if (device_kind != "phone" && device_kind != "laptop" && device_kind != "server") return fail(bad_device_input());
  }
  // A client that sends its own id can repeat the request and be recognised below. Without one,
  // each attempt gets a fresh random id, matches no earlier entry and needs a valid invitation
  // again.
  std::string request_id;
  if (const auto given = body.find("request_id"); given != body.end() && given->is_string()) {
    request_id = given->get<std::string>();
    if (!is_hex64_any_case(request_id)) return fail(invalid_pairing_request_id());
  } else {
    auto made = random_id();
    if (!made) return fail(made.error());
    request_id = std::move(*made);
  }
  // The digest covers the key's text as sent. Upper and lower case hex both pass the check above
  // but give different digests, so a device must keep to one spelling.
  const std::string token_hash = sha256_hex(device_key);

  // A key a device row already holds (a revoked phone pairing again with its
  // old key) could never be approved: refused before the invite is used up.
  auto known = device_token_known(workspace.store(), device_key);
  if (!known) return fail(known.error());
  if (*known) return fail(device_key_used());

  // 6. The same open request again gets the same answer.
  {
    // This lock ends with the block, before `invite_mu` is taken. Further down the order is
    // `invite_mu`, then `pending_mu`; keeping this one held would reverse it and let two requests
    // deadlock.
    std::lock_guard lock(state.pending_mu);
    const std::uint64_t now = state.now();
    for (const auto& request : state.pending) {
      if (request.request_id == request_id && request.token_hash == token_hash && request.name == name &&
          request.device_kind == device_kind && is_open(request, now))
        return pending_answer(request);
    }
  }

  // 7. The invitation is used up by this request.
  std::lock_guard invite_lock(state.invite_mu);
  // Match and reset happen under one hold of `invite_mu`, so two requests with the same token
  // cannot both pass. A wrong token leaves the invitation in place.
  if (!state.invite || !invite_matches(*state.invite, body, state.now()))
    return fail(invalid_invite());
  state.invite.reset();

  // 8-9. Room for it among the unexpired requests.
  std::lock_guard pending_lock(state.pending_mu);
  const std::uint64_t now = state.now();
  // Closed requests stay until they expire, so a device can still learn that its request was
  // closed. They also count towards the limit: with 20 unexpired entries, open or closed, the next
  // request is refused.
  std::erase_if(state.pending, [&](const PairingRequest& request) { return request.expires_at <= now; });
  if (state.pending.size() >= 20) return fail(too_many_pairing_requests());
  state.pending.push_back(PairingRequest{.request_id = request_id,
                                         .name = name,
                                         .device_kind = device_kind,
                                         .token_hash = token_hash,
                                         .expires_at = now + kPairingSeconds,
                                         .closed = false});
  return pending_answer(state.pending.back());
}

}  // namespace

Result<nlohmann::json> create_pairing_invite(Workspace& workspace) {
  DeviceServerState& state = workspace.devices();
  // Held to the end, so the origin and the fingerprint in the answer are read under the same lock
  // as the running check. `invite_mu` is taken inside it, which fixes the order of the two.
  std::lock_guard running_lock(state.running_mu);
  if (!state.running) return fail(device_server_not_running());
  auto invite = open_invite(state);
  if (!invite) return fail(invite.error());
  // The token sits in the URL's fragment, which browsers keep to themselves and do not send with
  // the HTTP request.
  std::string url = state.running->origin + "/#pair=" + invite->first;
  auto svg = qr_svg(url, kQrMinimumSize);
  if (!svg) return fail(svg.error());
  return nlohmann::json{{"expires_at", invite->second},
                        {"fingerprint", state.running->fingerprint},
                        {"qr_svg", std::move(*svg)},
                        {"url", std::move(url)}};
}

// Hands out the bare token without a link or QR code, and does not check that the server is
// running.
Result<nlohmann::json> issue_pairing_token(DeviceServerState& state) {
  auto invite = open_invite(state);
  if (!invite) return fail(invite.error());
  return nlohmann::json{{"expires", invite->second}, {"token", std::move(invite->first)}};
}

Result<nlohmann::json> pair_device(Workspace& workspace, const nlohmann::json& body) {
  // A device's row takes the id of its request, so a repeat after approval is recognised here and
  // needs no invitation. A known key with another request id goes on to the normal checks, where a
  // key already held by a row is refused.
  if (auto device = authenticate_device_locked(workspace.store(), json_str(body, "device_key"))) {
    if (const nlohmann::json* request_id = find_json_member(body, "request_id");
        request_id != nullptr && (*device)["id"] == *request_id)
      return nlohmann::json{{"request_id", (*device)["id"]}, {"status", "approved"}};
  }
  return submit_pairing_request(workspace, body);
}

Result<nlohmann::json> pairing_status(Workspace& workspace, std::string_view request_id,
                                      std::string_view device_key) {
  // The store is asked first because approval also closes the pending entry: looking there first
  // would report an approved device as closed.
  if (auto device = authenticate_device_locked(workspace.store(), device_key)) {
    if ((*device)["id"] == request_id)
      return nlohmann::json{{"device", std::move(*device)}, {"status", "approved"}};
  }
  DeviceServerState& state = workspace.devices();
  const std::string token_hash = sha256_hex(device_key);
  std::lock_guard lock(state.pending_mu);
  const std::uint64_t now = state.now();
  for (const auto& request : state.pending) {
    // Id and key must both match. A right id with a wrong key ends in the same "not found" as an
    // unknown id, so the id alone reveals nothing about the request.
    if (request.request_id != request_id || request.token_hash != token_hash) continue;
    if (is_open(request, now)) return nlohmann::json{{"status", "pending"}};
    return fail(pairing_request_closed());
  }
  return fail(pairing_request_not_found());
}

Result<nlohmann::json> approve_pairing_request(Workspace& workspace, std::string_view request_id,
                                               const nlohmann::json& spaces) {
  // 1-4. The spaces, checked before the request is looked up.
  if (!spaces.is_array()) return fail(spaces_not_a_list());
  std::vector<std::string> ids;
  for (const auto& entry : spaces) {
    if (!entry.is_string()) return fail(invalid_approval_space());
    ids.push_back(entry.get<std::string>());
  }
  if (ids.empty()) return fail(no_approval_space());
  // Every space must exist before the request is touched, so one unknown id refuses the whole
  // approval and the request stays open.
  for (const auto& id : ids)
    if (auto exists = require_space(workspace.store(), id); !exists) return fail(exists.error());

  // 5-7. The open request, its rows, then its closing.
  DeviceServerState& state = workspace.devices();
  // Held across the database insert, so no other approval or rejection can act on the request in
  // between. The store's lock is taken inside this one; code that already holds the store must not
  // wait for `pending_mu`.
  std::lock_guard lock(state.pending_mu);
  const std::uint64_t now = state.now();
  for (auto& request : state.pending) {
    if (request.request_id != request_id || !is_open(request, now)) continue;
    if (auto inserted = insert_paired_device(workspace.store(), request, ids); !inserted)
      return fail(inserted.error());
    // Closed only once the rows are committed: after a failed insert the request is still open and
    // approval can be tried again.
    request.closed = true;
    return nlohmann::json{{"approved", true}, {"device_id", request.request_id}};
  }
  return fail(pairing_request_expired());
}

// An unknown id is silently ignored. The entry is marked rather than erased, so the status query
// can answer that it was closed.
void reject_pairing_request(Workspace& workspace, std::string_view request_id) {
  DeviceServerState& state = workspace.devices();
  std::lock_guard lock(state.pending_mu);
  for (auto& request : state.pending) {
    if (request.request_id == request_id) {
      request.closed = true;
      return;
    }
  }
}

Result<void> insert_paired_device(WorkspaceStore& store, const PairingRequest& request,
                                  const std::vector<std::string>& spaces) {
  std::string spaces_text;
  try {
    // Done before the store is locked. `dump` throws on text that is not valid UTF-8, and the
    // catch turns that into an ordinary error.
    spaces_text = nlohmann::json(spaces).dump();
  } catch (const nlohmann::json::exception&) {
    return fail(invalid_data());
  }
  auto lock = store.lock();
  if (!lock) return fail(lock.error());
  auto& db = lock->connection();
  // Immediate mode takes SQLite's write lock at the start rather than at the first insert. Both
  // rows are committed together by the last line, so a device never appears without its activity
  // row.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::immediate);
  if (!tx) return fail(tx.error());
  // No column names are given, so the values follow the table's column order: id, name, key
  // digest, spaces as JSON text, creation time, then a fixed 0. A change to the table must be
  // matched here.
  auto device = db.prepare("INSERT INTO devices VALUES(?,?,?,?,?,0)");
  if (!device) return fail(device.error());
  if (auto bound = device->bind_all(request.request_id, request.name, request.token_hash, spaces_text, now_rfc3339());
      !bound)
    return fail(bound.error());
  if (auto done = device->run(); !done) return fail(done.error());
  auto activity = db.prepare("INSERT INTO device_activity(device_id,kind) VALUES(?,?)");
  if (!activity) return fail(activity.error());
  if (auto bound = activity->bind_all(request.request_id, request.device_kind); !bound) return fail(bound.error());
  if (auto done = activity->run(); !done) return fail(done.error());
  return tx->commit();
}

Result<std::string> bearer_device_key(const HttpRequest& request) {
  const Error unauthorized = device_not_paired();
  const auto header = request.header("Authorization");
  // 71 is the 7 characters of "Bearer " plus a 64-character key. The prefix is compared exactly,
  // so "bearer " is refused.
  if (!header || header->size() != 71 || !header->starts_with("Bearer ")) return fail(unauthorized);
  for (const char c : *header) {
    // Without the cast, a byte such as 0xE9 would be negative where `char` is signed; as 233 it is
    // refused by the upper bound.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return fail(unauthorized);
  }
  // Returns a copy, so the key does not depend on the request's lifetime. Its characters are not
  // checked to be hex here.
  return std::string(header->substr(7));
}

}  // namespace tesmora::workspace
