// A workspace whose service connection talks to the Tavrimeno fake, reached
// through the request dispatcher as the page reaches it, with an in-memory
// credential store and direct row access for arranging and checking.
// The fake is declared first so the workspace (and its open keep-alive
// connections) goes away before the fake stops.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/memory_credential_store.hpp"
#include "fakes/tavrimeno_fake.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sync_account.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"
#include "workspace/workspace_options.hpp"

namespace tesmora::workspace::testing {

using namespace std::chrono_literals;

inline constexpr const char* kCompanyId = tesmora::testing::TavrimenoFake::SyncData::kCompanyId;
inline constexpr const char* kSandboxApp = "https://sandbox.app.test";
inline constexpr const char* kProductionApp = "https://production.app.test";
// The account of the fake's default profile.
inline const tavrimeno::AccountContext kSandboxAccount{tavrimeno::Environment::sandbox, "w-7", "u-1"};

class TavrimenoRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkspaceOptions options;
    options.credentials = credentials_;
    options.launcher = launcher_;
    options.service = tavrimeno::ServiceSettings{
        .sandbox_base = fake_.base("sandbox"),
        .production_base = fake_.base("production"),
        .sandbox_app_base = kSandboxApp,
        .production_app_base = kProductionApp,
        .extra_ca_file = fake_.ca_file(),
        .connect_timeout = 30000ms,
        .total_timeout = total_timeout_,
    };
    auto opened = Workspace::open(dir_.path() / "ws", std::move(options));
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }

  // Signs the workspace's connection in through the SMS step.
  void sign_in(std::string_view environment = "sandbox") {
    auto started = dispatch("tavrimeno/sign-in", nlohmann::json{{"environment", environment},
                                                                {"email", "ana@example.cz"},
                                                                {"password", "correct horse"}});
    ASSERT_THAT(started, Succeeds());
    ASSERT_EQ((*started)["status"], "mfa_required");
    auto done = dispatch("tavrimeno/mfa", nlohmann::json{{"code", "123456"}});
    ASSERT_THAT(done, Succeeds());
    ASSERT_EQ((*done)["status"], "connected");
  }

  // Creates the sync room and answers its id.
  std::string set_up_room() {
    auto created = dispatch("tavrimeno/setup");
    EXPECT_THAT(created, Succeeds());
    return created ? (*created)["room_id"].get<std::string>() : "";
  }

  // Signs in, creates the room and binds it to the fake's company and 2026.
  std::string bound_room() {
    sign_in();
    const std::string room = set_up_room();
    EXPECT_THAT(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", kCompanyId}, {"accounting_year", 2026}}),
                Succeeds());
    return room;
  }

  // The workspace's own connection, for looking inside it.
  template <class Look>
  auto with_connection(Look look) {
    std::unique_lock lock(ws_->connection_lock());
    return look(ws_->connection_locked(lock));
  }

  std::int64_t count(std::string_view sql) { return scalar(ws_->store(), sql); }
  // The single text answered by `sql`; throws on failure.
  std::string text(std::string_view sql) {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(), sql);
    if (!row || !*row) throw std::runtime_error("fixture query failed");
    return (*row)->text(0).value();
  }

  // A fixture that needs a time-out to fire sets a shorter one before SetUp.
  std::chrono::milliseconds total_timeout_ = 30000ms;
  tesmora::testing::TavrimenoFake fake_;
  std::shared_ptr<tesmora::testing::MemoryCredentialStore> credentials_ =
      std::make_shared<tesmora::testing::MemoryCredentialStore>();
  tesmora::testing::TempDir dir_;
  TaskLauncher launcher_;  // none: the workspace's own (a derived fixture may set one)
  std::shared_ptr<Workspace> ws_;
};

}  // namespace tesmora::workspace::testing
