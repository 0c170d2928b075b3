/*
 * Checks how the sync Room and its scope come out of the store. Rows go in by plain SQL, then
 * find_sync_room answers a room id and read_sync_room_scope answers the room, company and year for
 * one account. Each table case opens its own workspace in a new temporary folder, so rows don't
 * carry over. The last test keeps one store through all its steps and ends with that store locked,
 * so the order of its steps matters.
 */
#include "workspace/sync_room/sync_room_scope.hpp"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/workspace.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::TempDir;

const tavrimeno::AccountContext kAccount{tavrimeno::Environment::sandbox, "w-7", "u-1"};

// Adds a space, its room and the room's Tavrimeno row.
void add_room(Workspace& ws, const std::string& id, const std::string& scope, const std::string& company_id,
              std::int64_t year) {
  // The space goes in first, then its room, then the Tavrimeno row, so each row names one that
  // already exists. Values are pasted in unescaped, so they must not contain a single quote.
  testing::exec(ws.store(), "INSERT INTO spaces VALUES('space-" + id + "','S');INSERT INTO rooms VALUES('" + id +
                                "','space-" + id + "','R','2026-01-01');INSERT INTO tavrimeno_rooms VALUES('" + id +
                                "','" + scope + "','" + company_id + "'," + std::to_string(year) + ",'off')");
}

TEST(SyncRoomScope, FirstRoomIsTheSyncRoomAndMustBeBoundToTheAccount) {
  const std::string key = tavrimeno::account_scope_key(kAccount);
  // Differs from kAccount only in the environment, which is enough to make a different key.
  const std::string other_key = tavrimeno::account_scope_key({tavrimeno::Environment::production, "w-7", "u-1"});
  struct Case {
    const char* why;
    std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> rooms;
    const char* id_code;     // nullptr: the first room's id
    const char* scope_code;  // nullptr: the first room's context
  };
  // The id and the scope are judged apart: a room bound to other_key is still found as r1, but its
  // scope fails. With two rows, r2 fits the account and r1 still decides.
  const Case cases[] = {
      {"no room", {}, "sync_room_missing", "sync_room_missing"},
      {"bound with a company", {{"r1", key, "c-1", 2025}}, nullptr, nullptr},
      {"bound, no company yet", {{"r1", key, "", 2026}}, nullptr, "sync_company_required"},
      {"another account's room", {{"r1", other_key, "c-1", 2025}}, nullptr, "sync_company_required"},
      {"not bound at all", {{"r1", "", "c-1", 2025}}, nullptr, "sync_company_required"},
      {"only the first row counts", {{"r1", other_key, "c-1", 2025}, {"r2", key, "c-2", 2024}}, nullptr,
       "sync_company_required"},
      {"a year no record can hold", {{"r1", key, "c-1", -1}}, nullptr, "storage_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    auto ws = Workspace::open(dir.path());
    ASSERT_THAT(ws, Succeeds());
    for (const auto& [id, scope, company, year] : c.rooms) add_room(**ws, id, scope, company, year);

    auto id = find_sync_room(**ws);
    if (c.id_code) {
      EXPECT_THAT(id, FailsWith(c.id_code));
    } else {
      ASSERT_THAT(id, Succeeds());
      EXPECT_EQ(*id, "r1");
    }
    auto scope = read_sync_room_scope(**ws, kAccount);
    if (c.scope_code) {
      EXPECT_THAT(scope, FailsWith(c.scope_code));
      continue;
    }
    // Just one case gets this far, so its values are written out below.
    ASSERT_THAT(scope, Succeeds());
    EXPECT_EQ(scope->room_id, "r1");
    EXPECT_EQ(scope->company_id, "c-1");
    EXPECT_EQ(scope->accounting_year, 2025u);
  }
}

TEST(SyncRoomScope, MessagesAndAPoisonedStore) {
  TempDir dir;
  auto ws = Workspace::open(dir.path());
  ASSERT_THAT(ws, Succeeds());
  // Needs the empty store, so it runs before add_room.
  EXPECT_EQ(find_sync_room(**ws).error().message, "Create the Tavrimeno sync Room first.");
  add_room(**ws, "r1", "", "", 2026);
  EXPECT_EQ(read_sync_room_scope(**ws, kAccount).error().message,
            "Select this account's company and accounting year for the Room first.");

  // The exception leaves the block while the lock is held. After that both reads below answer
  // store_locked, so nothing that needs the store can follow.
  EXPECT_THROW(
      {
        auto lock = (*ws)->store().lock();
        ASSERT_TRUE(lock.has_value());
        throw std::runtime_error("holder failed half-way");
      },
      std::runtime_error);
  EXPECT_THAT(find_sync_room(**ws), FailsWith("store_locked"));
  EXPECT_THAT(read_sync_room_scope(**ws, kAccount), FailsWith("store_locked"));
}

}  // namespace
}  // namespace tesmora::workspace
