// Room creation and the room overview through the dispatcher, and a paired
// phone's room actions: its snapshot of the rooms of its spaces and the
// actions it runs as itself.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "rooms/rooms_fixture.hpp"
#include "workspace/room_state/device_room_action.hpp"
#include "workspace/rooms/room_compute.hpp"

namespace tesmora::workspace::rooms {
namespace {

using testing::RoomsTest;

constexpr std::string_view kPhoneToken = "phone-bearer-token-1";
constexpr std::string_view kRevokedToken = "phone-bearer-token-2";
// A planted visit time. A test sets it, runs an action and sees from a change whether the visit
// was kept.
constexpr const char* kStateOldVisit = "2026-01-01T00:00:00.000Z";

// Starts with two rooms in two spaces and no device. Tests pair their own phones, since spaces,
// pairing time and revocation differ between them.
class RoomStateTest : public RoomsTest {
 protected:
  void SetUp() override {
    RoomsTest::SetUp();
    room_ = add_room("s1", 'a');
    other_room_ = add_room("s2", 'b');
  }

  // A device paired at `created_at`; its token is `token`.
  void add_device(std::string_view id, std::string_view token, std::string_view spaces, std::string_view created_at,
                  bool revoked = false) {
    exec("INSERT INTO devices VALUES('" + std::string(id) + "','Phone " + std::string(id) + "','" +
         sha256_hex(token) + "','" + std::string(spaces) + "','" + std::string(created_at) + "'," +
         (revoked ? "1" : "0") + ")");
  }
  void set_visit(std::string_view device_id, std::string_view when) {
    exec("INSERT INTO device_activity(device_id,last_seen) VALUES('" + std::string(device_id) + "','" +
         std::string(when) + "') ON CONFLICT(device_id) DO UPDATE SET last_seen=excluded.last_seen");
  }
  std::string last_seen(std::string_view device_id) {
    auto lock = ws_->store().lock();
    if (!lock) throw std::runtime_error("store locked");
    auto row = sqlite::query_row(lock->connection(), "SELECT last_seen FROM device_activity WHERE device_id=?",
                                 device_id);
    if (!row || !*row) return "<none>";
    return (*row)->optional_text(0).value().value_or("<null>");
  }

  // Messages "<prefix>1" … "<prefix><count>" from the laptop, in that order.
  void add_messages(const std::string& room, int count, std::string_view prefix = "m") {
    // The query counts from 1 to count and numbers ids and bodies alike. All rows get the same
    // created_at, so the order of messages can come only from the sequence that the table assigns
    // on insertion. Ids are built from the first four characters of the room, the prefix and the
    // number, so a second call for the same room needs another prefix. A count below 1 still
    // inserts one row.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
         ") INSERT INTO room_messages(id,room_id,sender_id,sender_name,kind,body,created_at) "
         "SELECT '" + room.substr(0, 4) + std::string(prefix) + "'||i,'" + room +
         "','laptop','Your laptop','message','" + std::string(prefix) +
         "'||i,'2026-12-01T10:00:00.000Z' FROM n ORDER BY i");
  }
  // Records message `body` of `room` as a Tavrimeno room event.
  void mark_event(const std::string& room, std::string_view body, bool mobile) {
    // Copies the matching message into an event row that points back to it by id. The message must
    // already exist: if no body matches, nothing is inserted and no error is raised.
    exec("INSERT INTO tavrimeno_room_events SELECT 'e-'||id,room_id,'key-'||id,'pohoda','info','','" +
         std::string(body) + "','',id," + (mobile ? "1" : "0") +
         ",created_at FROM room_messages WHERE room_id='" + room + "' AND body='" + std::string(body) + "'");
  }

  // The space is put into the path as it stands, without URL encoding, so pass only ids that need
  // none.
  Result<nlohmann::json> overview(std::string_view space) { return dispatch("room/state?space=" + std::string(space)); }
  // The name is JSON rather than text, so that tests can also send a value of the wrong type.
  Result<nlohmann::json> create(std::string_view space, const nlohmann::json& name) {
    return dispatch("room/create", nlohmann::json{{"space_id", space}, {"name", name}});
  }
  // Enters through the phone's own handler instead of the laptop's dispatcher, so the token
  // decides who is acting.
  Result<nlohmann::json> phone(std::string_view path, const nlohmann::json& data = nlohmann::json::object(),
                               std::string_view token = kPhoneToken) {
    return handle_device_room_action(ws_, path, token, data);
  }

  static std::vector<std::string> bodies(const nlohmann::json& state) {
    std::vector<std::string> out;
    for (const auto& message : state["messages"]) out.push_back(message["body"]);
    return out;
  }
  // Both ends are included: 16 to 75 gives 60 entries.
  static std::vector<std::string> numbered(std::string_view prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
  }

  std::string room_;
  std::string other_room_;
};

// ----- room creation -------------------------------------------------------

TEST_F(RoomStateTest, CreatingTwiceKeepsTheFirstRoomAndItsTrimmedName) {
  // A room can be created only in a stored space, so the space has to come first.
  exec("INSERT INTO spaces VALUES('s3','Third')");
  auto first = create("s3", " \u3000Prima stanza\t\n");
  ASSERT_THAT(first, Succeeds());
  const nlohmann::json room = (*first)["room"];
  ASSERT_TRUE(room["id"].is_string());
  EXPECT_EQ(room["id"].get<std::string>().size(), 64u);
  // Comparing the whole object also proves what is absent: any extra key, such as latest, would
  // fail here.
  EXPECT_EQ(room, (nlohmann::json{{"id", room["id"]}, {"name", "Prima stanza"}, {"space_id", "s3"}}));  // no latest
  // Pins the complete state of an empty room, so a key added to the state must be added here too.
  // Lists of pairs become JSON objects, for which key order does not matter. The transfer limits
  // are 256 KiB per chunk and 64 MiB per file, which makes at most 256 full chunks.
  EXPECT_EQ(*first, (nlohmann::json{{"compute",
                                     {{"enabled", false}, {"max_characters", 4000}, {"provider", "laptop"},
                                      {"tool", "text-analysis"}}},
                          {"files", nlohmann::json::array()},
                          {"history_limit", 60},
                          {"messages", nlohmann::json::array()},
                          {"room", room},
                          {"transfer", {{"chunk_bytes", 262144}, {"max_bytes", 67108864}}},
                          {"vexo",
                           {{"id", "vexo-" + room["id"].get<std::string>()},
                            {"layers", {"Messages", "Materials", "Working surfaces", "Connections"}},
                            {"name", "Vexo 1"},
                            {"size", "1 \u00d7 1"}}},
                          {"views", nlohmann::json::array()}}));

  // A space holds one room. The second request succeeds, but it returns the existing room and
  // drops the new name.
  auto second = create("s3", "Seconda");
  ASSERT_THAT(second, Succeeds());
  EXPECT_EQ((*second)["room"], room);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rooms WHERE space_id='s3' AND name='Prima stanza'"), 1);
  // Two rooms from SetUp plus the one created here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rooms"), 3);
}

TEST_F(RoomStateTest, NameHoldsOneToEightyCharactersAfterTrimming) {
  // 80 characters but 160 bytes, so a limit counted in bytes would refuse it.
  std::string accented80;
  for (int i = 0; i < 80; ++i) accented80 += "\u00e9";
  struct Case {
    const char* why;
    nlohmann::json name;
    bool accepted;
  };
  const Case cases[] = {
      {"80 accented letters", accented80, true},
      {"80 letters inside white space", "  " + accented80 + "\u2003\t", true},
      {"81 accented letters", accented80 + "\u00e9", false},
      {"only white space", " \t\u00a0", false},
      {"empty", "", false},
      {"not a text", 42, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each row gets a fresh space. In a space that already has a room, creation returns that room,
    // and the name under test would have no effect.
    const std::string space = "n" + std::to_string(++n);
    exec("INSERT INTO spaces VALUES('" + space + "','" + space + "')");
    auto created = create(space, c.name);
    if (c.accepted) {
      ASSERT_THAT(created, Succeeds());
      // Both accepted rows end up as this name: the white space is removed before the length is
      // checked, otherwise the padded row would be over 80.
      EXPECT_EQ((*created)["room"]["name"], accented80);
    } else {
      EXPECT_THAT(created, FailsAs("invalid_input", "Name your Room using up to 80 characters."));
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM rooms WHERE space_id='" + space + "'"), 0);
    }
  }
}

TEST_F(RoomStateTest, UnknownSpaceIsRefusedBeforeTheName) {
  EXPECT_THAT(create("nowhere", "Stanza"), FailsAs("invalid_space", "Spazio non trovato."));
  // Both the space and the name are wrong here. The answer names the space, which proves the order
  // of the two checks.
  EXPECT_THAT(create("nowhere", ""), FailsAs("invalid_space", "Spazio non trovato."));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rooms"), 2);
}

// ----- the overview --------------------------------------------------------

TEST_F(RoomStateTest, SpaceWithoutRoomStillListsEveryRoomAndDevice) {
  // The messages go into the room that is not current, to show that the room list has its own
  // latest message.
  add_messages(other_room_, 2);
  // Inserted in the order March, January, February, so the expected list can only come from
  // sorting by pairing time.
  add_device("d-new", "token-new", "[\"s2\"]", "2026-03-01T00:00:00.000Z");
  add_device("d-old", kRevokedToken, "[\"s1\"]", "2026-01-01T00:00:00.000Z", /*revoked=*/true);
  add_device("d-mid", kPhoneToken, "[\"s1\",\"s2\"]", "2026-02-01T00:00:00.000Z");
  set_visit("d-mid", kStateOldVisit);

  auto reply = overview("s-without-room");
  ASSERT_THAT(reply, Succeeds());
  // A space without a room is not an error: current is null, and rooms and devices are still
  // filled.
  EXPECT_TRUE((*reply)["current"].is_null());
  const nlohmann::json& rooms = (*reply)["rooms"];
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0], (nlohmann::json{{"id", room_}, {"latest", nullptr}, {"name", "Room s1"}, {"space_id", "s1"}}));
  const nlohmann::json& latest = rooms[1]["latest"];
  EXPECT_EQ(rooms[1]["id"], other_room_);
  // Both messages have the same time, so m2 is the latest by its sequence.
  EXPECT_EQ(latest["body"], "m2");
  // Inside the room list the room is already known, so latest leaves out room_id; entries in the
  // message list do carry it.
  EXPECT_FALSE(latest.contains("room_id"));
  EXPECT_EQ(latest.size(), 7u);  // body, created_at, id, kind, sender_id, sender_name, sequence
  EXPECT_TRUE(latest["sequence"].is_number_integer());

  EXPECT_EQ((*reply)["devices"],
            (nlohmann::json::array({
                {{"id", "d-old"}, {"last_seen", nullptr}, {"name", "Phone d-old"}, {"revoked", true}, {"spaces", {"s1"}}},
                {{"id", "d-mid"},
                 {"last_seen", kStateOldVisit},
                 {"name", "Phone d-mid"},
                 {"revoked", false},
                 {"spaces", {"s1", "s2"}}},
                {{"id", "d-new"}, {"last_seen", nullptr}, {"name", "Phone d-new"}, {"revoked", false}, {"spaces", {"s2"}}},
            })));
}

TEST_F(RoomStateTest, CurrentRoomCarriesLatestAndTheSixtyNewestMessagesInOrder) {
  add_messages(room_, 75);
  auto reply = overview("s1");
  ASSERT_THAT(reply, Succeeds());
  const nlohmann::json& current = (*reply)["current"];
  // Of 75 messages the 60 newest are 16 to 75, shown oldest first. Taking the first 60 or leaving
  // them newest first would both fail.
  EXPECT_EQ(bodies(current), numbered("m", 16, 75));
  EXPECT_EQ(current["messages"][0]["room_id"], room_);
  EXPECT_LT(current["messages"][0]["sequence"].get<std::int64_t>(),
            current["messages"][1]["sequence"].get<std::int64_t>());
  EXPECT_EQ(current["room"]["latest"]["body"], "m75");
  // The current room and its entry in the list must agree completely, the latest message included.
  EXPECT_EQ(current["room"], (*reply)["rooms"][0]);
}

TEST_F(RoomStateTest, UnsharedServiceEventIsShownOnTheDesktopButNotToPhones) {
  // Ten more messages than the limit, so that older ones can move up when one is hidden.
  add_messages(room_, 70);
  // One event is not shared with phones and its neighbour is, so being an event is not what hides
  // a message; the flag is.
  mark_event(room_, "m70", /*mobile=*/false);
  mark_event(room_, "m69", /*mobile=*/true);
  add_device("d1", kPhoneToken, "[\"s1\"]", "2026-01-01T00:00:00.000Z");

  auto desktop = overview("s1");
  ASSERT_THAT(desktop, Succeeds());
  EXPECT_EQ(bodies((*desktop)["current"]), numbered("m", 11, 70));
  EXPECT_EQ((*desktop)["rooms"][0]["latest"]["body"], "m70");

  auto snapshot = phone("room/snapshot");
  ASSERT_THAT(snapshot, Succeeds());
  ASSERT_EQ((*snapshot)["rooms"].size(), 1u);
  // The hidden event is removed before the limit is applied. Cutting to 60 first would leave only
  // m11 to m69, which is 59 messages.
  EXPECT_EQ(bodies((*snapshot)["rooms"][0]), numbered("m", 10, 69));  // still 60, the shared event kept
}

TEST_F(RoomStateTest, ComputeShowsOnOnlyAfterTheSwitchAndNeverInTheSyncRoom) {
  const std::string sync_room = add_room("tavrimeno-sync", 'c');
  // Throws on a failed reply because a fatal GoogleTest assertion can only be used in a function
  // that returns void.
  auto enabled = [&](std::string_view space) {
    auto reply = overview(space);
    if (!reply) throw std::runtime_error(reply.error().code);
    return (*reply)["current"]["compute"]["enabled"].get<bool>();
  };
  EXPECT_FALSE(enabled("s1"));
  EXPECT_FALSE(enabled("tavrimeno-sync"));

  ASSERT_THAT(dispatch("room/provider", nlohmann::json{{"room_id", room_}, {"enabled", true}}), Succeeds());
  // Sets the switch directly, since room/provider refuses to turn the sync room on and this state
  // could not be reached through it.
  ws_->room_compute().set_enabled(sync_room, true);  // a set entry alone does not turn the sync room on
  EXPECT_TRUE(enabled("s1"));
  EXPECT_FALSE(enabled("tavrimeno-sync"));
  // The switch belongs to one room: turning on s1 leaves s2 off.
  EXPECT_FALSE(enabled("s2"));

  reopen();  // the switch lives in memory only
  EXPECT_FALSE(enabled("s1"));
}

TEST_F(RoomStateTest, FilesAndViewsListTheNewestEntries) {
  // 101 ready files a minute apart, and a newer unfinished one.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<100) "
       "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at) "
       "SELECT printf('file-%012d',i),'" + room_ + "','laptop','Your laptop','f'||i||'.txt','text/plain',0,'" +
       std::string(64, '0') + "','ready',printf('2026-12-01T10:%02d:%02d.000Z',i/60,i%60) FROM n");
  // Leaves out the status, so the row gets the table's default. It is newer than all the ready
  // files, and would come first in the list if unfinished uploads were not filtered out.
  exec("INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,created_at) "
       "VALUES('file-uploading01','" + room_ + "','laptop','Your laptop','u.txt','text/plain',1,'" +
       std::string(64, '0') + "','2026-12-02T00:00:00.000Z')");
  // 51 views a second apart.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<50) "
       "INSERT INTO room_views SELECT printf('view-%012d',i),'" + room_ +
       "',NULL,'View '||i,'code','{}','{}',printf('2026-12-01T11:00:%02d.000Z',i) FROM n");

  auto reply = overview("s1");
  ASSERT_THAT(reply, Succeeds());
  const nlohmann::json& files = (*reply)["current"]["files"];
  ASSERT_EQ(files.size(), 100u);
  // File 100 is stamped 10:01:40 (100/60 minutes, 100%60 seconds) and is the newest ready one.
  // With 101 ready files and a limit of 100, file 0 drops out and file 1 comes last.
  EXPECT_EQ(files.front()["id"], "file-000000000100");
  EXPECT_EQ(files.back()["id"], "file-000000000001");
  EXPECT_EQ(files.front()["status"], "ready");
  const nlohmann::json& views = (*reply)["current"]["views"];
  ASSERT_EQ(views.size(), 50u);
  // A list entry holds these four fields only, so the code of a view is not sent with the room.
  EXPECT_EQ(views.front(), (nlohmann::json{{"created_at", "2026-12-01T11:00:50.000Z"},
                                           {"file_id", nullptr},
                                           {"id", "view-000000000050"},
                                           {"title", "View 50"}}));
  // The limit for views is 50, so of 51 only view 0 is missing.
  EXPECT_EQ(views.back()["id"], "view-000000000001");
}

// ----- a paired phone ------------------------------------------------------

TEST_F(RoomStateTest, SnapshotHoldsOnlyTheRoomsOfThePhonesSpaces) {
  const std::string third_room = add_room("s3", 'c');
  add_messages(third_room, 1);
  struct Case {
    const char* why;
    const char* spaces;
    std::vector<std::string> rooms;
  };
  // Rooms come in the order they were created, not the order in which the device lists its spaces.
  // A repeated space gives its room once, and a space without a room gives nothing rather than an
  // error.
  const Case cases[] = {
      {"two of three, in creation order", R"(["s3","s1"])", {room_, third_room}},
      {"a space id twice", R"(["s2","s2"])", {other_room_}},
      {"a space without a room", R"(["s9"])", {}},
      {"no space", R"([])", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Devices from earlier rows stay in the table, so each row needs a token of its own to be
    // matched with its own spaces.
    const std::string token = "snapshot-token-" + std::to_string(++n);
    add_device("d" + std::to_string(n), token, c.spaces, "2026-01-01T00:00:00.000Z");
    auto snapshot = phone("room/snapshot", nlohmann::json::object(), token);
    ASSERT_THAT(snapshot, Succeeds());
    // The reply holds nothing but the rooms; a phone is not sent the device list.
    ASSERT_EQ(snapshot->size(), 1u);
    std::vector<std::string> ids;
    for (const auto& state : (*snapshot)["rooms"]) {
      ids.push_back(state["room"]["id"]);
      EXPECT_EQ(state["room"].size(), 3u);  // id, name, space_id: no latest
    }
    EXPECT_EQ(ids, c.rooms);
  }
}

TEST_F(RoomStateTest, StoredSpacesThatAreNotTextsAreInvalidData) {
  // One entry that is not text spoils the whole array, even next to a valid "s1". A bare text, an
  // object and unparsable text are refused as well.
  for (const char* spaces : {R"([1,"s1"])", R"("s1")", R"({"s1":true})", "not json"}) {
    SCOPED_TRACE(spaces);
    // Leaves the bad device as the only one, so the result belongs to the current row and the
    // token finds just that device.
    exec("DELETE FROM devices");
    add_device("d1", kPhoneToken, spaces, "2026-01-01T00:00:00.000Z");
    const char* message = "Dati locali non validi. Gli originali sono conservati.";
    EXPECT_THAT(phone("room/snapshot"), FailsAs("invalid_data", message));
    // The desktop overview reads the spaces of all devices for its list, so one bad row makes it
    // fail too.
    EXPECT_THAT(overview("s1"), FailsAs("invalid_data", message));
  }
}

TEST_F(RoomStateTest, SnapshotKeepsTheVisitOnlyWhenItSucceeds) {
  add_device("d1", kPhoneToken, "[\"s1\"]", "2026-01-01T00:00:00.000Z");
  add_device("d2", kRevokedToken, "[\"s1\"]", "2026-01-01T00:00:01.000Z", /*revoked=*/true);
  set_visit("d1", kStateOldVisit);
  set_visit("d2", kStateOldVisit);

  const char* unauthorized = "Dispositivo non autorizzato o revocato.";
  EXPECT_THAT(phone("room/snapshot", nlohmann::json::object(), kRevokedToken), FailsAs("unauthorized", unauthorized));
  EXPECT_THAT(phone("room/snapshot", nlohmann::json::object(), "no-such-token"), FailsAs("unauthorized", unauthorized));
  // The revoked token does match a stored device, yet the refused request must not count as a
  // visit.
  EXPECT_EQ(last_seen("d2"), kStateOldVisit);

  ASSERT_THAT(phone("room/snapshot"), Succeeds());
  const std::string visit = last_seen("d1");
  EXPECT_NE(visit, kStateOldVisit);

  // A failure after authentication rolls the new visit back.
  set_visit("d1", kStateOldVisit);
  // Breaks the snapshot after the phone has been recognised, at the point where the views are
  // read. The table stays gone for the rest of the test, so steps that need it must come earlier.
  exec("DROP TABLE room_views");
  EXPECT_THAT(phone("room/snapshot"), FailsAs("storage_error", "Operazione sull\u2019archivio locale non riuscita."));
  // The visit and the reading share one transaction, so the failed read also takes back the new
  // time.
  EXPECT_EQ(last_seen("d1"), kStateOldVisit);
}

TEST_F(RoomStateTest, PhoneActsInRoomsAsItself) {
  add_device("d1", kPhoneToken, "[\"s1\"]", "2026-01-01T00:00:00.000Z");
  // Set directly, because a phone may use compute but may not switch it on.
  ws_->room_compute().set_enabled(room_, true);

  // This id and the one for compute differ, as the same phone uses both in the same room. Reusing
  // one would end in a conflict.
  auto sent = phone("room/send", nlohmann::json{{"room_id", room_}, {"operation_id", "phone-operation-01"}, {"body", "Ciao"}});
  ASSERT_THAT(sent, Succeeds());
  EXPECT_EQ((*sent)["message"]["sender_id"], "d1");

  auto computed = phone("room/compute",
                        nlohmann::json{{"room_id", room_}, {"operation_id", "phone-operation-02"}, {"body", "Conta le parole"}});
  ASSERT_THAT(computed, Succeeds());
  EXPECT_EQ((*computed)["message"]["sender_id"], "d1");

  // An empty file: declared, then finished at once.
  const nlohmann::json file{{"room_id", room_},
                            {"file_id", "phone-file-000001"},
                            {"name", "vuoto.txt"},
                            {"size", 0},
                            {"sha256", sha256_hex("")}};
  auto started = phone("room/file/start", file);
  ASSERT_THAT(started, Succeeds());
  EXPECT_EQ((*started)["file"]["sender_id"], "d1");
  // No put is needed: zero bytes are already complete, and their hash is the one declared at the
  // start.
  auto finished = phone("room/file/finish", file);
  ASSERT_THAT(finished, Succeeds());
  EXPECT_EQ((*finished)["message"]["sender_id"], "d1");
  EXPECT_EQ((*finished)["message"]["kind"], "attachment");

  // Both views are inserted by SQL, one in the phone's room and one outside it, so that only the
  // room decides which can be read.
  exec("INSERT INTO room_views VALUES('phone-view-000001','" + room_ +
       "',NULL,'Vista','print(1)','{}','{\"title\":\"Vista\"}','2026-12-01T10:00:00.000Z')");
  exec("INSERT INTO room_views VALUES('phone-view-000002','" + other_room_ +
       "',NULL,'Altra','print(2)','{}','{}','2026-12-01T10:00:00.000Z')");
  auto view = phone("room/view/read", nlohmann::json{{"room_id", room_}, {"view_id", "phone-view-000001"}});
  ASSERT_THAT(view, Succeeds());
  EXPECT_TRUE((*view)["code"].is_null());  // a phone reads a view without its recipe
  EXPECT_EQ((*view)["title"], "Vista");
  EXPECT_THAT(phone("room/view/read", nlohmann::json{{"room_id", other_room_}, {"view_id", "phone-view-000002"}}),
              FailsAs("forbidden", "This device cannot access this Room."));

  // The snapshot shows what the phone did, with its compute switch.
  auto snapshot = phone("room/snapshot");
  ASSERT_THAT(snapshot, Succeeds());
  const nlohmann::json& state = (*snapshot)["rooms"][0];
  // One message sent, two from the compute request and its result, and one for the finished file.
  EXPECT_EQ(state["messages"].size(), 4u);  // message, compute request and result, attachment
  EXPECT_EQ(state["files"][0]["id"], "phone-file-000001");
  // The view in the other room is not counted, as that room lies outside the phone's spaces.
  EXPECT_EQ(state["views"].size(), 1u);
  EXPECT_TRUE(state["compute"]["enabled"]);
}

TEST_F(RoomStateTest, PhoneCannotCreateRoomsSwitchComputeOrReadTheOverview) {
  add_device("d1", kPhoneToken, "[\"s1\"]", "2026-01-01T00:00:00.000Z");
  exec("INSERT INTO spaces VALUES('s3','Third')");
  // The last two paths resemble permitted ones but differ by a trailing slash or a capital letter;
  // paths are matched exactly.
  for (const char* path : {"room/create", "room/provider", "room/state", "room/snapshot/", "Room/send"}) {
    SCOPED_TRACE(path);
    // The data holds the fields that creating a room and switching compute need, and space s3
    // exists, so the path is the reason for the refusal and not missing input.
    EXPECT_THAT(phone(path, nlohmann::json{{"space_id", "s3"}, {"name", "Da telefono"}, {"room_id", room_}, {"enabled", true}}),
                FailsAs("forbidden", "Device action unavailable."));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rooms"), 2);
  EXPECT_FALSE(ws_->room_compute().enabled(room_));
}

}  // namespace
}  // namespace tesmora::workspace::rooms
