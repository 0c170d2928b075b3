// The automatic replies of the room bound to the Tavrimeno service.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::sqlite {
class Database;
}

namespace tesmora::workspace {

// Runs inside the caller's transaction on a connection whose store lock the
// caller holds. In a room bound to the Tavrimeno service, posts one automatic
// reply as a connector persona when `body` is a mention or a question it
// recognises; in every other room it does nothing. Error: `storage_error`.
[[nodiscard]] Result<void> answer_room_message(sqlite::Database& db, std::string_view room_id,
                                               std::string_view body);

}  // namespace tesmora::workspace
