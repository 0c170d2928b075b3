// A workspace store with paired devices written straight into its rows, as
// pairing leaves them, and shorthands for what the device tests check.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "sqlite/statement.hpp"
#include "workspace/devices/device_sync.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::testing {

class DeviceStoreTest : public StoreTest {
 protected:
  // A device row for `token` with the spaces text `spaces`; an activity row
  // of `kind` (last_seen NULL) only when a kind is given.
  void pair(std::string_view id, std::string_view token, std::string_view spaces,
            std::string_view created_at = "2026-01-01T00:00:00.000Z",
            std::optional<std::string_view> kind = std::nullopt) {
    auto lock = store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto device = lock->connection().prepare("INSERT INTO devices VALUES(?,?,?,?,?,0)");
    if (!device || !device->bind_all(id, std::string("Phone ") + std::string(id), sha256_hex(token), spaces,
                                     created_at) ||
        !device->run()) {
      throw std::runtime_error("fixture device failed");
    }
    if (!kind) return;
    auto activity = lock->connection().prepare("INSERT INTO device_activity(device_id,kind) VALUES(?,?)");
    if (!activity || !activity->bind_all(id, *kind) || !activity->run()) {
      throw std::runtime_error("fixture activity failed");
    }
  }

  std::string make_space(std::string_view name) {
    auto space = create_space(store(), name);
    if (!space) throw std::runtime_error("space failed");
    return (*space)["id"];
  }

  std::int64_t count(std::string_view table) { return scalar(store(), "SELECT COUNT(*) FROM " + std::string(table)); }

  // The last_seen of device `id`: nullopt for NULL or no activity row.
  std::optional<std::string> last_seen(std::string_view id) {
    auto lock = store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(), "SELECT last_seen FROM device_activity WHERE device_id=?", id);
    if (!row) throw std::runtime_error("fixture query failed");
    if (!*row) return std::nullopt;
    return (*row)->optional_text(0).value();
  }

  // device_write_note of the write a phone sends as {"operation_id", "note"},
  // read as the device interface reads it.
  Result<Note> write_note(std::string_view token, std::string_view operation_id, const nlohmann::json& note) {
    return device_write_note(store(), token,
                             read_device_note_write({{"operation_id", operation_id}, {"note", note}}));
  }
};

}  // namespace tesmora::workspace::testing
