// The Money S3 actions as the page reaches them: through the router, signed
// in at the Tavrimeno fake, with the sync room bound to the fake's company
// and 2026. Originals are room files stored by the laptop or files of the
// room's exchange folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "money_s3/money_fixture.hpp"
#include "tavrimeno_room/room_fixture.hpp"
#include "workspace/rooms/room_file_actions.hpp"

namespace tesmora::workspace::testing {

inline const std::string kMoneyBase = std::string("/companies/") + kCompanyId + "/apps/accounting/money-s3";
inline constexpr const char* kOperation = "op-0123456789abcdef";
inline constexpr const char* kOtherOperation = "op-fedcba9876543210";

class MoneyActionTest : public TavrimenoRoomTest {
 protected:
  void SetUp() override {
    TavrimenoRoomTest::SetUp();
    if (HasFatalFailure()) return;
    room_ = bound_room();
    fake_.clear_log();
  }

  // Stores `bytes` as a ready room file of the laptop named `name`.
  std::string add_room_file(std::string_view name, std::string_view bytes) {
    const std::string id = "file-0000000000-" + std::to_string(++files_added_);
    const nlohmann::json declared{{"file_id", id},
                                  {"name", name},
                                  {"room_id", room_},
                                  {"sha256", sha256_hex(bytes)},
                                  {"size", bytes.size()}};
    auto& store = ws_->store();
    EXPECT_THAT(rooms::run_room_file_action(store, "room/file/start", std::nullopt, declared), Succeeds());
    for (std::size_t at = 0, position = 0; at < bytes.size(); at += 262'144, ++position) {
      const nlohmann::json put{{"bytes", base64_encode(bytes.substr(at, 262'144))},
                               {"file_id", id},
                               {"position", position},
                               {"room_id", room_}};
      EXPECT_THAT(rooms::run_room_file_action(store, "room/file/put", std::nullopt, put), Succeeds());
    }
    EXPECT_THAT(rooms::run_room_file_action(store, "room/file/finish", std::nullopt, declared), Succeeds());
    return id;
  }

  // The fake's calls below the Money S3 base path.
  std::vector<tesmora::testing::TavrimenoFake::Call> money_calls() const {
    std::vector<tesmora::testing::TavrimenoFake::Call> out;
    for (auto& call : fake_.calls()) {
      if (call.path.starts_with(kMoneyBase)) out.push_back(call);
    }
    return out;
  }
  // "METHOD /suffix" of each Money S3 call, the base path left out.
  std::vector<std::string> money_lines() const {
    std::vector<std::string> out;
    for (const auto& call : money_calls()) out.push_back(call.method + " " + call.path.substr(kMoneyBase.size()));
    return out;
  }

  std::string operation_status(std::string_view operation_id) {
    const std::string id(operation_id);
    if (count("SELECT count(*) FROM tavrimeno_room_operations WHERE operation_id='" + id + "'") == 0) return "";
    return text("SELECT status FROM tavrimeno_room_operations WHERE operation_id='" + id + "'");
  }

  // The money-error events the router recorded for failed actions.
  std::int64_t failure_events() {
    return count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key LIKE 'money-error:%'");
  }

  std::string room_;
  int files_added_ = 0;
};

}  // namespace tesmora::workspace::testing
