// A workspace with two rooms for the room view requests: the client of the
// tests' private Docker Engine as its container client, the fake local model
// engine as its engine, a machine probe that never limits memory, and helpers
// that place room files and views by SQL.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_ollama.hpp"
#include "rooms/rooms_fixture.hpp"
#include "support/programs.hpp"
#include "views/view_engine.hpp"
#include "workspace/ollama/local_model_client.hpp"
#include "workspace/workspace_options.hpp"
#include "workspace/rooms/room_compute.hpp"

namespace tesmora::views::testing {

class RoomViewsTest : public workspace::rooms::testing::RoomsTest {
 protected:
  void SetUp() override {
    write_recording_docker(dir_.path() / "bin");
    RoomsTest::SetUp();
    room_ = add_room("s1", 'a');
    other_room_ = add_room("s2", 'b');
    ASSERT_TRUE(workspace::set_ollama_port(ws_->local_models(), static_cast<std::uint64_t>(engine_.port())));
  }

  workspace::WorkspaceOptions options() override {
    workspace::WorkspaceOptions options;
    options.hardware = [] { return nlohmann::json{{"ram_available_gb", 0}, {"disk_free_gb", 0}}; };
    options.program_search_path = (dir_.path() / "bin").string();
    return options;
  }

  void enable_compute(const std::string& room) { ws_->room_compute().set_enabled(room, true); }

  // A room file of `room` with `bytes` in chunks of 262,144 bytes; `size`
  // other than -1 records another size than the bytes have.
  void put_file(std::string_view id, const std::string& room, std::string_view name, std::string_view bytes,
                std::string_view status = "ready", std::int64_t size = -1) {
    auto lock = ws_->store().lock();
    ASSERT_TRUE(lock);
    auto& db = lock->connection();
    auto file = db.prepare(
        "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at) "
        "VALUES(?,?,'laptop','Your laptop',?,'text/csv',?,?,?,'2026-12-01T10:00:00.000Z')");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->bind_all(id, room, name, size < 0 ? static_cast<std::int64_t>(bytes.size()) : size,
                               std::string(64, '0'), status));
    ASSERT_TRUE(file->run());
    constexpr std::size_t kChunk = 262144;
    for (std::size_t p = 0; p * kChunk < bytes.size(); ++p) {
      auto chunk = db.prepare("INSERT INTO room_file_chunks(file_id,position,bytes) VALUES(?,?,?)");
      ASSERT_TRUE(chunk);
      ASSERT_TRUE(chunk->bind_all(id, static_cast<std::int64_t>(p), sqlite::Blob{bytes.substr(p * kChunk, kChunk)}));
      ASSERT_TRUE(chunk->run());
    }
  }

  std::int64_t view_rows() { return scalar("SELECT COUNT(*) FROM room_views"); }
  std::int64_t view_messages() { return scalar("SELECT COUNT(*) FROM room_messages WHERE kind='view'"); }

  tesmora::testing::FakeOllama engine_;
  std::string room_;
  std::string other_room_;

};

}  // namespace tesmora::views::testing
