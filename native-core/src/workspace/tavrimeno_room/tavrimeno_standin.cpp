// Stand-in until the Tavrimeno room's conversations are built: no room gets
// automatic replies yet.
#include "workspace/tavrimeno_room/room_replies.hpp"

namespace tesmora::workspace {

Result<void> answer_room_message(sqlite::Database&, std::string_view, std::string_view) { return {}; }

}  // namespace tesmora::workspace
