/*
 * Supplies two room reads as callables, each of which sends a fixed request through the dispatcher
 * on the room it is given.
 */
#include "workspace/pohoda_room_binding.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "workspace/dispatcher.hpp"

namespace tesmora::workspace {

const PohodaRoomBinding& pohoda_room_binding() {
  // Initialised on the first call, even with several threads; the callables capture nothing.
  static const PohodaRoomBinding binding{
      .read_state =
          [](const std::shared_ptr<Workspace>& room) {
            return workspace_dispatch(room, "tavrimeno/state", nlohmann::json::object());
          },
      .read_company =
          [](const std::shared_ptr<Workspace>& room, std::string_view company_id) {
            return workspace_dispatch(room, "tavrimeno/company", nlohmann::json{{"company_id", std::string(company_id)}});
          },
  };
  return binding;
}

}  // namespace tesmora::workspace
