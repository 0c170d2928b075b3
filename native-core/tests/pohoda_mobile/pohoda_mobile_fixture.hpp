// A workspace with the fake relay (relay/relay_fixture.hpp), the POHODA
// room's phone paths called as the dispatcher calls them, and device rows
// and pending pairing requests written straight into the workspace.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "platform/connection_secrets.hpp"
#include "relay/relay_fixture.hpp"
#include "sqlite/statement.hpp"
#include "workspace/devices/device_server_state.hpp"
#include "workspace/phone/device_requests.hpp"
#include "workspace/store/store.hpp"
#include "workspace/sync_room/sync_room.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::testing {

inline constexpr std::string_view kLoginEntry = "phone-relay-v1";

class PohodaMobileTest : public RelayTest {
 protected:
  // "pohoda/mobile/<action>" with `data`.
  Result<nlohmann::json> call(std::string_view action, nlohmann::json data = nlohmann::json::object()) {
    NormalisedRequest request{"pohoda/mobile/" + std::string(action), {}, std::move(data), false, "personal"};
    return handle_pohoda_mobile_request(ws_, request);
  }
  nlohmann::json call_ok(std::string_view action, nlohmann::json data = nlohmann::json::object()) {
    auto answer = call(action, std::move(data));
    if (!answer) throw std::runtime_error(std::string(action) + " failed: " + answer.error().code);
    return *answer;
  }

  std::string make_room() {
    auto made = create_sync_room(*ws_);
    if (!made) throw std::runtime_error("room failed");
    return (*made)["room_id"];
  }
  std::string policy() { return read_room_settings(*ws_, room_id_).value()["phone_updates"]; }

  // The relay login as the credential store holds it.
  std::optional<std::string> saved_login() {
    return credentials_->peek(platform::kConnectionSecretsService, ws_->secrets()->connection_secret_entry(kLoginEntry));
  }
  void put_login(std::string_view text) {
    credentials_->put(platform::kConnectionSecretsService, ws_->secrets()->connection_secret_entry(kLoginEntry), text);
  }

  // A device row named "Phone <id>" with the spaces text `spaces`; an
  // activity row of `kind` unless none is given.
  void pair(std::string_view id, std::string_view spaces, std::optional<std::string_view> kind = "phone",
            bool revoked = false, std::string_view created_at = "2026-01-01T00:00:00.000Z") {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto device = lock->connection().prepare("INSERT INTO devices VALUES(?,?,?,?,?,?)");
    if (!device ||
        !device->bind_all(id, "Phone " + std::string(id), sha256_hex(id), spaces, created_at, revoked ? 1 : 0) ||
        !device->run()) {
      throw std::runtime_error("fixture device failed");
    }
    if (!kind) return;
    auto activity = lock->connection().prepare("INSERT INTO device_activity(device_id,kind) VALUES(?,?)");
    if (!activity || !activity->bind_all(id, *kind) || !activity->run()) {
      throw std::runtime_error("fixture activity failed");
    }
  }
  std::string spaces_of(std::string_view id) {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(), "SELECT spaces FROM devices WHERE id=?", id);
    if (!row || !*row) throw std::runtime_error("fixture query failed");
    return (*row)->text(0).value();
  }

  // An open pairing request of `kind`, as a device's pair request leaves it.
  void add_pending(std::string_view id, std::string_view kind, std::string_view device_key) {
    auto& state = ws_->devices();
    std::lock_guard lock(state.pending_mu);
    state.pending.push_back(PairingRequest{.request_id = std::string(id),
                                           .name = "Pending " + std::string(id),
                                           .device_kind = std::string(kind),
                                           .token_hash = sha256_hex(device_key),
                                           .expires_at = state.now() + 300,
                                           .closed = false});
  }

  std::string room_id_;
};

}  // namespace tesmora::workspace::testing
