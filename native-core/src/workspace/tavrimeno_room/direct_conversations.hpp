// One chat per connection over the sync room's single message stream
// (handle_direct_conversation_action in direct_conversation_actions.hpp is
// the entry). Nothing is stored for a conversation: it is the room's
// messages that belong to it, computed on every read.
//
// Connections, in list order:
//   id        label        mention name  aliases                                     layer
//   files     "File sync"  "Files"       @files                                      data-sync
//   pohoda    "Pohoda"     "Pohoda"      @pohoda                                     pohoda
//   money_s3  "Money S3"   "MoneyS3"     @moneys3, @money_s3, @money-s3, @money s3   money-s3
//
// A message belongs to connection C when its sender is C's persona
// ("tavrimeno:" + C), or when it is not written by the program (its sender
// does not begin "tavrimeno:") and its body, trimmed of spaces and ASCII
// lower-cased, is one of C's aliases or an alias followed by a space, colon,
// tab, carriage return or line feed and anything after.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace tesmora::sqlite {
class Database;
}
namespace tesmora::tavrimeno {
struct TavrimenoConnection;
}

namespace tesmora::workspace {

class Workspace;

inline constexpr std::int64_t kConversationHistoryLimit = 60;

struct ConnectionStatus {
  bool configured = false;
  std::string status;
};

// "File sync" / "Pohoda"; "Money S3" for every other id.
std::string_view connection_label(std::string_view connection_id);
// "Files" / "Pohoda"; "MoneyS3" for every other id.
std::string_view connection_mention_name(std::string_view connection_id);

// Whether `connection_id` ("files", "pohoda" or "money_s3") is set up in the
// room, and its status text. The caller holds the lock of `connection`.
// Errors: those of load_pohoda_watch_state, `store_locked`, `storage_error`.
[[nodiscard]] Result<ConnectionStatus> connection_status(Workspace& workspace,
                                                         const tavrimeno::TavrimenoConnection& connection,
                                                         std::string_view room_id, std::string_view connection_id);

// The newest `limit` messages of the conversation, oldest first, as room
// message objects, in one statement. Runs on a connection whose store lock
// the caller holds. Error: `storage_error`.
[[nodiscard]] Result<nlohmann::json> load_conversation_messages(sqlite::Database& db, std::string_view room_id,
                                                                std::string_view connection_id, std::int64_t limit);

// load_conversation_messages under the store lock with limit 1 and
// kConversationHistoryLimit. Errors: also `store_locked`.
[[nodiscard]] Result<nlohmann::json> load_latest_conversation_message(Workspace& workspace,
                                                                      std::string_view room_id,
                                                                      std::string_view connection_id);
[[nodiscard]] Result<nlohmann::json> load_conversation_history(Workspace& workspace, std::string_view room_id,
                                                               std::string_view connection_id);

}  // namespace tesmora::workspace
