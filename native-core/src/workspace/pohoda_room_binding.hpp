// The reads of a Vexo room's Tavrimeno binding that the POHODA connector card
// is handed (see PohodaRoomBinding). Each runs the request through the
// dispatcher on the room's own workspace, so it answers and fails exactly as
// the page's request would, and takes what that request takes (the room's
// connection lock, the start of its activity sync). Any worker thread may
// call them.
#pragma once

#include "workspace/vexo_rooms/pohoda_connector_actions.hpp"

namespace tesmora::workspace {

// "tavrimeno/state" with the data {} and "tavrimeno/company" with the data
// {"company_id": id}. Built once; it lives as long as the program.
const PohodaRoomBinding& pohoda_room_binding();

}  // namespace tesmora::workspace
