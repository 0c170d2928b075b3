// Page arguments that every one of the 26 commands reads successfully: each
// command takes the keys it needs and ignores the rest.
#pragma once

#include <nlohmann/json.hpp>

namespace tesmora::testing {

inline nlohmann::json valid_command_arguments() {
  using nlohmann::json;
  return json{{"environment", "sandbox"}, {"email", "a@b.cz"}, {"password", "pw"},
              {"code", "123456"}, {"companyId", "c1"}, {"workflow", json::array({"", "Client", "c1", "", 2026u, false, false, "", "", "", json::array(), "", "", "", "",
                                     "", "", false, false, 0u})},
              {"workflowId", "w1"},
              {"selection", {{"workflow_id", "w1"}, {"files", json::array()}, {"document_ids", json::array()}}},
              {"paused", true}, {"transferId", "t1"}, {"id", "tavrimeno"},
              {"dashboardUrl", "https://bi.example/"}, {"username", "u"}, {"path", "notes"}};
}

}  // namespace tesmora::testing
