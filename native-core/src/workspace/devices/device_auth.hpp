// Authentication of a paired device by its bearer token, on a connection
// whose store lock the caller holds (room operations of a phone run it
// inside their own transaction).
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {

// The device record {"id", "name", "spaces"} of the unrevoked device whose
// token hashes to a stored token hash; records the device's last-seen time
// inside the caller's transaction. Errors: `unauthorized` (unknown, revoked
// or empty token), `invalid_data` (stored spaces not JSON), `storage_error`.
[[nodiscard]] Result<nlohmann::json> authenticate_device(sqlite::Database& db, std::string_view token);

}  // namespace tesmora::workspace
