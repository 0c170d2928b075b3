// A workspace with its sync room, reached through the request dispatcher as
// the page reaches it, and the exchange folder's originals as files whose
// size and modification time the test sets (sparse files, utimensat). The
// Money S3 peer is its XML files: the fixtures/ originals, never parsed.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sqlite/statement.hpp"
#include "support/matchers.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "workspace/dispatcher.hpp"
#include "workspace/store/store.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_fixture.hpp"

namespace tesmora::workspace::testing {

using namespace std::chrono_literals;

// The bytes of one original under tests/money_s3/fixtures.
inline std::string money_fixture(std::string_view name) {
  return tesmora::testing::read_file(tesmora::testing::source_path("native-core/tests/money_s3/fixtures") / name);
}

// Sets the file's modification time `age` before now (negative: later).
inline void set_age(const std::filesystem::path& path, std::chrono::system_clock::duration age) {
  using FileClock = std::filesystem::file_time_type::clock;
  std::filesystem::last_write_time(path, FileClock::from_sys(std::chrono::system_clock::now() - age));
}

class MoneyFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::open(dir_.path() / "ws");
    ASSERT_THAT(opened, Succeeds());
    ws_ = *opened;
    auto room = dispatch("tavrimeno/setup");
    ASSERT_THAT(room, Succeeds());
    room_ = (*room)["room_id"].get<std::string>();
  }

  Result<nlohmann::json> dispatch(std::string_view path, RequestData data = std::nullopt) {
    return workspace_dispatch(ws_, path, data);
  }

  // Saves the default exchange folder and answers its incoming folder.
  std::filesystem::path save_default() {
    auto state = dispatch("tavrimeno/money/folders/save", nlohmann::json{{"use_default", true}});
    EXPECT_THAT(state, Succeeds());
    return state ? std::filesystem::path((*state)["incoming"].get<std::string>()) : std::filesystem::path();
  }

  // Writes an original into `folder`, last modified `age` ago.
  static void put(const std::filesystem::path& folder, std::string_view name, std::string_view bytes,
                  std::chrono::system_clock::duration age = 10s) {
    tesmora::testing::write_file(folder / name, bytes);
    set_age(folder / name, age);
  }

  std::int64_t count(std::string_view sql) { return scalar(ws_->store(), sql); }
  std::int64_t events(std::string_view key_prefix) {
    return count("SELECT count(*) FROM tavrimeno_room_events WHERE event_key LIKE '" + std::string(key_prefix) +
                 "%'");
  }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<Workspace> ws_;
  std::string room_;
};

}  // namespace tesmora::workspace::testing
