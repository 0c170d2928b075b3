/*
 * Exercises the per-room key/value settings and the check that guards requests made for a room.
 * Most tests call provider_room_setting directly through the fixture's set and get, so they see
 * the handler's own results and errors. The last test goes through workspace_dispatch, where the
 * registry in the main store decides whether a request gets as far as a handler. The fixture opens
 * a fresh room for each test and gives it a scope naming that main folder and the id "vexo".
 */
#include "workspace/rooms/room_storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::TempDir;

class RoomStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_ = *Workspace::open(dir_ / "room");
    room_->set_room_scope({dir_ / "main", "vexo"});
  }
  Result<nlohmann::json> set(const std::string& key, const nlohmann::json& value) {
    return provider_room_setting(*room_, "room/storage/set", nlohmann::json{{"key", key}, {"value", value}});
  }
  Result<nlohmann::json> get(const std::string& key) {
    return provider_room_setting(*room_, "room/storage/get", nlohmann::json{{"key", key}});
  }
  // A JSON string whose compact text is exactly `bytes` long.
  static nlohmann::json text_of_size(std::size_t bytes) { return nlohmann::json(std::string(bytes - 2, 'x')); }

  // Declared before room_ so that it is destroyed after it.
  TempDir dir_;
  std::shared_ptr<Workspace> room_;
};

TEST_F(RoomStorageTest, KeysAreCheckedBeforeTheStore) {
  struct Case {
    std::string key;
    bool valid;
  };
  // The length limit is 100 inclusive. The last case starts with a non-ASCII letter, which is
  // refused even though it is a letter.
  const Case cases[] = {{std::string(100, 'k'), true},  {std::string(101, 'k'), false},
                        {"a.b_c-D9", true},             {"a/b", false},
                        {"a b", false},                 {"", false},
                        {"\u010Dk", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.valid) {
      EXPECT_THAT(set(c.key, 1), Succeeds());
    } else {
      EXPECT_THAT(set(c.key, 1), FailsWith("invalid_key"));
    }
  }
  // This workspace was given no room scope, so even the well-formed key "a" is refused.
  auto main = *Workspace::open(dir_ / "main");
  EXPECT_THAT(provider_room_setting(*main, "room/storage/get", nlohmann::json{{"key", "a"}}),
              FailsWith("invalid_key"));
}

TEST_F(RoomStorageTest, ReadsWhatWasWrittenAndNullForMissingKeys) {
  EXPECT_EQ(*get("missing"), nlohmann::json(nullptr));
  ASSERT_THAT(set("k", nlohmann::json{{"a", {1, 2}}}), Succeeds());
  EXPECT_EQ(*get("k"), (nlohmann::json{{"a", {1, 2}}}));
  // A stored null reads back just like a missing key, but a set request without any "value" is an
  // error.
  ASSERT_THAT(set("n", nullptr), Succeeds());
  EXPECT_EQ(*get("n"), nlohmann::json(nullptr));
  EXPECT_THAT(provider_room_setting(*room_, "room/storage/set", nlohmann::json{{"key", "k"}}),
              FailsWith("invalid_setting"));
}

TEST_F(RoomStorageTest, ValueAndRoomLimits) {
  EXPECT_THAT(set("big", text_of_size(131072)), Succeeds());
  auto over = set("big", text_of_size(131073));
  ASSERT_THAT(over, FailsWith("too_large"));
  EXPECT_EQ(over.error().message, "This room setting is too large.");
  // The refused write left the earlier value in place: 131,072 bytes less the two quotes.
  EXPECT_EQ(get("big")->get<std::string>().size(), 131070u);

  // Seven more values of 131,072 bytes fill the room to exactly 1,048,576.
  for (int i = 0; i < 7; ++i) ASSERT_THAT(set("k" + std::to_string(i), text_of_size(131072)), Succeeds());
  auto full = set("one-more", text_of_size(2));
  ASSERT_THAT(full, FailsWith("too_large"));
  EXPECT_EQ(full.error().message, "This room's settings limit has been reached.");
  // Rewriting a key does not count its old value.
  EXPECT_THAT(set("k0", text_of_size(131072)), Succeeds());
  // One byte shorter leaves exactly one byte free: the two-byte empty string no longer fits, while
  // the number 1, a single digit, does.
  EXPECT_THAT(set("k0", text_of_size(131071)), Succeeds());
  EXPECT_THAT(set("x", text_of_size(2)), FailsWith("too_large"));
  EXPECT_THAT(set("y", nlohmann::json(1)), Succeeds());
}

TEST_F(RoomStorageTest, TheGateFollowsWhetherTheVexoIsInstalled) {
  const std::vector<std::string> paths = {"room/storage/get", "notes/list", "no/such/path", "provider-store/bridge"};
  // Not installed in a store that has a registry: every path is refused
  // before it is looked at.
  tesmora::testing::write_vexo_store(dir_ / "main", {"other-vexo"});
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto reply = workspace_dispatch(room_, path, nlohmann::json{{"key", "k"}});
    ASSERT_THAT(reply, FailsWith("app_not_installed"));
    EXPECT_EQ(reply.error().message, "This Vexo was removed. Reinstall it to reopen its saved rooms.");
  }
  // Installed: the request reaches its handler.
  tesmora::testing::write_vexo_store(dir_ / "main", {"other-vexo", "vexo"});
  // The same open room is now accepted, so the gate follows the registry's current content and not
  // its state when the room was opened.
  ASSERT_THAT(set("k", nlohmann::json("v")), Succeeds());
  auto reply = workspace_dispatch(room_, "room/storage/get", nlohmann::json{{"key", "k"}});
  ASSERT_THAT(reply, Succeeds());
  EXPECT_NE(reply->dump().find("\"v\""), std::string::npos) << reply->dump();
}

}  // namespace
}  // namespace tesmora::workspace
