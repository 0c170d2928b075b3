// The sync room workspace with helpers to post into the room as the laptop,
// to record events and POHODA batches, and to read what the room holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "support/matchers.hpp"
#include "tavrimeno_room/room_fixture.hpp"
#include "workspace/rooms/room_store.hpp"
#include "workspace/sync_room/room_events.hpp"

namespace tesmora::workspace::testing {

// A message of the room as stored.
struct StoredMessage {
  std::string sender_id;
  std::string sender_name;
  std::string body;
};

class ConversationTest : public TavrimenoRoomTest {
 protected:
  // A new operation id for each send (16 characters and more).
  std::string next_operation_id() { return fmt::format("operation-{:08d}", ++operations_); }

  Result<nlohmann::json> send(std::string_view room_id, std::string_view body) {
    return dispatch("room/send", nlohmann::json{{"room_id", room_id}, {"operation_id", next_operation_id()}, {"body", body}});
  }

  // Sends `body` as the laptop and answers the answer posted after it, if any.
  std::optional<StoredMessage> answer_to(std::string_view room_id, std::string_view body) {
    const std::int64_t before = count("SELECT coalesce(max(sequence),0) FROM room_messages");
    auto sent = send(room_id, body);
    EXPECT_THAT(sent, Succeeds());
    const auto after = messages_after(before);
    EXPECT_GE(after.size(), 1u);
    EXPECT_LE(after.size(), 2u);
    if (after.size() < 2) return std::nullopt;
    return after[1];
  }

  std::vector<StoredMessage> messages_after(std::int64_t sequence) {
    auto lock = ws_->store().lock();
    std::vector<StoredMessage> found;
    if (!lock) return found;
    auto stmt = lock->connection().prepare(
        "SELECT sender_id,sender_name,body FROM room_messages WHERE sequence>? ORDER BY sequence");
    if (!stmt || !stmt->bind_all(sequence)) return found;
    while (stmt->step().value_or(false)) {
      found.push_back({stmt->text(0).value(), stmt->text(1).value(), stmt->text(2).value()});
    }
    return found;
  }

  // Records one room event as its producers do (the event also posts its
  // persona's message).
  void record_event(std::string_view room_id, std::string_view key, std::string_view connector,
                    std::string_view level, std::string_view document, std::string_view body,
                    const nlohmann::json& detail = nlohmann::json::object()) {
    auto lock = ws_->store().lock();
    ASSERT_TRUE(lock.has_value());
    ASSERT_THAT(record_room_event(lock->connection(), room_id, key, connector, level, document, body, detail),
                Succeeds());
  }

  void add_batch(std::string_view room_id, std::string_view batch_id, const nlohmann::json& items, const nlohmann::json& results) {
    add_batch_text(room_id, batch_id, items.dump(), results.dump());
  }
  void add_batch_text(std::string_view room_id, std::string_view batch_id, std::string_view items,
                      std::string_view results) {
    auto lock = ws_->store().lock();
    ASSERT_TRUE(lock.has_value());
    auto insert = lock->connection().prepare(
        "INSERT INTO pohoda_local_batches(room_id,batch_id,sha256,filename,company_ico,accounting_year,items,"
        "results,created_at) VALUES(?,?,'','batch.xml','12345678',2026,?,?,'2026-12-01T10:00:00.000Z')");
    ASSERT_TRUE(insert.has_value());
    ASSERT_THAT(insert->bind_all(room_id, batch_id, items, results), Succeeds());
    ASSERT_THAT(insert->run(), Succeeds());
  }

  // Posts a message into the room directly, as any sender.
  void post(std::string_view room_id, std::string_view sender_id, std::string_view body) {
    auto lock = ws_->store().lock();
    ASSERT_TRUE(lock.has_value());
    ASSERT_THAT(rooms::append_room_message(lock->connection(), room_id, sender_id, "Someone", "message", body),
                Succeeds());
  }

  int operations_ = 0;
};

}  // namespace tesmora::workspace::testing
