// A paired phone acting in rooms as itself: messages and files with its
// device key, the space check of its device record, and what a refused or
// replayed operation leaves behind.
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "rooms/rooms_fixture.hpp"
#include "workspace/rooms/room_file_actions.hpp"
#include "workspace/rooms/room_operation.hpp"

namespace tesmora::workspace::rooms {
namespace {

using testing::RoomsTest;

// The devices table holds only the SHA-256 of this token, while requests carry the token itself.
constexpr std::string_view kToken = "phone-bearer-token-1";
constexpr const char* kPhoneOperation = "phone-operation-0001";
constexpr const char* kOldVisit = "2026-01-01T00:00:00.000Z";

// The phone is paired with space s1 alone. That makes room_ the room it may use and other_room_
// the one it must be refused.
class RoomPhoneTest : public RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    room_ = add_room("s1", 'a');
    other_room_ = add_room("s2", 'b');
    // The values are given by position, so a change to the columns of devices must be repeated
    // here. The fourth is a JSON array of space ids, the last the revoked flag.
    exec("INSERT INTO devices VALUES('d1','Pixel','" + sha256_hex(kToken) +
         "','[\"s1\"]','2026-01-01T00:00:00.000Z',0)");
  }

  Result<nlohmann::json> phone(std::string_view path, const std::string& room, std::string_view body,
                               std::string_view operation = kPhoneOperation) {
    return prepare_room_operation(*ws_, path, kToken,
                                  nlohmann::json{{"room_id", room}, {"operation_id", operation}, {"body", body}});
  }
  // Sets the device's last visit to a known old time.
  void age_visit() {
    // The upsert works whether or not the phone has a visit yet, so tests can call it again midway
    // to reset the time.
    exec(std::string("INSERT INTO device_activity(device_id,last_seen) VALUES('d1','") + kOldVisit +
         "') ON CONFLICT(device_id) DO UPDATE SET last_seen=excluded.last_seen");
  }
  // A failed query, no row and a NULL time all come back as nullopt. A store that cannot be locked
  // throws instead, so it is not taken for a missing visit.
  std::optional<std::string> last_seen() {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(), "SELECT last_seen FROM device_activity WHERE device_id='d1'");
    if (!row || !*row) return std::nullopt;
    return (*row)->optional_text(0).value();
  }
  std::int64_t messages() { return scalar("SELECT COUNT(*) FROM room_messages"); }

  std::string room_;
  std::string other_room_;
};

TEST_F(RoomPhoneTest, PhoneSendsAsItselfAndItsRepeatKeepsNoVisit) {
  age_visit();
  auto sent = phone("room/send", room_, "Dal telefono");
  ASSERT_THAT(sent, Succeeds());
  EXPECT_EQ((*sent)["message"]["sender_id"], "d1");
  EXPECT_EQ((*sent)["message"]["sender_name"], "Pixel");
  // Any time other than the planted one will do, which keeps the test independent of the clock.
  EXPECT_NE(last_seen(), kOldVisit);  // the visit of a new operation is kept

  // The repeat answers the stored reply and rolls back, the visit included.
  age_visit();
  // Resetting the visit first is what makes the rollback visible. Otherwise the time from the
  // first send would still be there and would prove nothing.
  auto again = phone("room/send", room_, "Dal telefono");
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(*again, *sent);
  EXPECT_EQ(last_seen(), kOldVisit);

  // The same operation id of the laptop is an operation of its own.
  auto laptop = dispatch("room/send", nlohmann::json{{"room_id", room_}, {"operation_id", kPhoneOperation}, {"body", "Dal telefono"}});
  ASSERT_THAT(laptop, Succeeds());
  // Room, id and body all match the phone's send. If the sender were not part of an operation's
  // identity, this would replay the phone's reply and show "d1".
  EXPECT_EQ((*laptop)["message"]["sender_id"], "laptop");
  EXPECT_EQ(messages(), 2);
}

TEST_F(RoomPhoneTest, RoomsOutsideThePhoneSpacesAreRefusedAndNothingStays) {
  // The token is valid, so the refusals below come after the phone has been recognised. The old
  // time shows whether a visit recorded on the way was undone.
  age_visit();
  EXPECT_THAT(phone("room/send", other_room_, "Non mio"),
              FailsAs("forbidden", "This phone does not have access to this Room."));
  // File actions do their own space check with their own wording, so both entry points need
  // testing. Size 0 with the hash of empty text is a valid declaration, which leaves the room as
  // the reason to refuse.
  EXPECT_THAT(run_room_file_action(ws_->store(), "room/file/start", kToken,
                                   nlohmann::json{{"room_id", other_room_},
                                                  {"file_id", "phone-file-000001"},
                                                  {"name", "a.txt"},
                                                  {"size", 0},
                                                  {"sha256", sha256_hex("")}}),
              FailsAs("forbidden", "This device cannot access this Room."));
  EXPECT_EQ(messages(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_operations"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_files"), 0);
  EXPECT_EQ(last_seen(), kOldVisit);

  // Revoked, the phone is refused in its own room too.
  exec("UPDATE devices SET revoked=1 WHERE id='d1'");
  // This room lies in the phone's own space, so the revoked flag is the only cause of the refusal.
  EXPECT_THAT(phone("room/send", room_, "Ancora io", "phone-operation-0002"),
              FailsAs("unauthorized", "Dispositivo non autorizzato o revocato."));
  EXPECT_EQ(messages(), 0);
}

TEST_F(RoomPhoneTest, PhoneUploadIsItsOwnAndTheLaptopReadsItOnceReady) {
  const std::string bytes = "contenuto del telefono";
  // Takes data by value and adds the same room and file id to it, so start, put and finish all
  // address one upload.
  auto phone_file = [&](std::string_view path, nlohmann::json data) {
    data["room_id"] = room_;
    data["file_id"] = "phone-file-000002";
    return run_room_file_action(ws_->store(), path, kToken, data);
  };
  auto started = phone_file("room/file/start",
                            nlohmann::json{{"name", "nota.txt"}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
  ASSERT_THAT(started, Succeeds());
  EXPECT_EQ((*started)["file"]["sender_id"], "d1");
  EXPECT_EQ((*started)["file"]["sender_name"], "Pixel");

  const nlohmann::json laptop_asks{{"room_id", room_}, {"file_id", "phone-file-000002"}};
  // Until the upload is finished it belongs to its sender, and even the laptop may not ask for its
  // status.
  EXPECT_THAT(dispatch("room/file/status", laptop_asks),
              FailsAs("forbidden", "This upload belongs to another device."));
  // The 22 bytes go up in one piece from position 0 and match the size and hash declared at the
  // start.
  ASSERT_THAT(phone_file("room/file/put", nlohmann::json{{"position", 0}, {"bytes", base64_encode(bytes)}}), Succeeds());
  auto done = phone_file("room/file/finish", nlohmann::json::object());
  ASSERT_THAT(done, Succeeds());
  EXPECT_EQ((*done)["message"]["sender_id"], "d1");

  nlohmann::json get = laptop_asks;
  get["position"] = 0;
  // The same laptop that was refused above may now read the file, because finishing has made it a
  // room attachment.
  auto got = dispatch("room/file/get", get);
  ASSERT_THAT(got, Succeeds());
  EXPECT_EQ((*got)["bytes"], base64_encode(bytes));
}

}  // namespace
}  // namespace tesmora::workspace::rooms
