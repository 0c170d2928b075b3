// The paired devices of a workspace as the laptop and the phone's interfaces
// see them: bearer-token authentication, the list of devices and revocation.
// Pairing, which writes the rows, belongs to the device interface.
//
// A paired device is one row of `devices` (id, name, token_hash, spaces,
// created_at, revoked) and at most one of `device_activity` (kind,
// last_seen). The bearer token itself is never stored: `token_hash` holds
// sha256_hex of the token exactly as the phone sends it, and a token is
// recognised by looking that digest up, so the token is never compared with
// anything itself.
//
// Functions taking a `WorkspaceStore&` take the store lock themselves; those
// taking a `sqlite::Database&` run on a connection whose store lock the
// caller holds. Any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {

class WorkspaceStore;

// An active (not revoked) device row as the token lookup reads it.
struct ActiveDevice {
  std::string id;
  std::string name;
  std::string spaces_text;               // as stored, not yet parsed
  std::optional<std::string> last_seen;  // null before the first authentication
};

// The active device holding `token`, read only: nothing is written, so it
// also runs on a store reader (store.hpp). Errors: `unauthorized` (unknown or
// revoked token), `storage_error`.
[[nodiscard]] Result<ActiveDevice> find_active_device(sqlite::Database& db, std::string_view token);

// True when a request at `now` (a now_rfc3339 text) must write the device's
// `last_seen`: it is written at most once per second (UTC).
[[nodiscard]] bool device_visit_due(const ActiveDevice& device, std::string_view now);

// The device as authenticate_device answers it: {"id", "name", "spaces"}
// with the spaces text parsed as JSON. Error: `invalid_data` (a stored spaces
// text that is not JSON).
[[nodiscard]] Result<nlohmann::json> active_device_value(ActiveDevice device);

// The active device holding `token`, as {"id", "name", "spaces"} with the
// stored spaces text parsed as JSON (normally an array of space ids). Moves
// the device's `last_seen` to now, as part of whatever transaction the caller
// has open (a rollback takes the new value back); when the stored time is
// already in the same second as now (UTC), nothing is written, so repeated
// requests within a second stay reads.
// Errors: `unauthorized` (unknown or revoked token), `storage_error`,
// `invalid_data` (a stored spaces text that is not JSON).
[[nodiscard]] Result<nlohmann::json> authenticate_device(sqlite::Database& db, std::string_view token);

// authenticate_device under the store lock, outside any transaction (the
// new `last_seen` is kept at once). Errors: those of authenticate_device and
// `store_locked`.
[[nodiscard]] Result<nlohmann::json> authenticate_device_locked(WorkspaceStore& store, std::string_view token);

// True when `token` is the key of a paired device that is not revoked; a
// read only (no `last_seen` write). Errors: `storage_error`, `store_locked`.
[[nodiscard]] Result<bool> device_key_paired(WorkspaceStore& store, std::string_view token);

// A stored spaces text parsed as JSON. Error: `invalid_data` when it is not JSON.
[[nodiscard]] Result<nlohmann::json> parse_device_spaces(std::string_view text);

// The space ids of an authenticated device's `spaces` value.
// Error: `invalid_data` unless it is an array of texts.
[[nodiscard]] Result<std::vector<std::string>> device_space_ids(const nlohmann::json& spaces);

// True when a device row, revoked or not, holds `token`'s digest: that
// token can never pair a new device (token_hash is unique, and a revoked
// device stays revoked). Errors: `store_locked`, `storage_error`.
[[nodiscard]] Result<bool> device_token_known(WorkspaceStore& store, std::string_view token);

// Every device, revoked ones included, newest pairing first, each as
// {"created_at", "id", "kind", "last_seen", "name", "revoked", "spaces"}:
// `kind` is "phone" and `last_seen` null for a device without an activity
// row; `last_seen` is null before the first authentication; `revoked` is a
// boolean. Errors: `store_locked`, `storage_error`, `invalid_data`.
[[nodiscard]] Result<nlohmann::json> list_devices(WorkspaceStore& store);

// Every device, oldest pairing first, as {"id", "last_seen", "name",
// "revoked", "spaces"}, on a connection whose store lock the caller holds.
// Errors: `storage_error`, `invalid_data` (spaces that are not an array of
// texts).
[[nodiscard]] Result<nlohmann::json> read_device_summaries(sqlite::Database& db);

// Marks device `device_id` revoked for good; its token fails
// authenticate_device from then on, its rows stay. An id that names no device
// is no error. Errors: `store_locked`, `storage_error`.
[[nodiscard]] Result<void> revoke_device(WorkspaceStore& store, std::string_view device_id);

}  // namespace tesmora::workspace
