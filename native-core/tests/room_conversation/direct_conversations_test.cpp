/*
 * Tests the one-to-one conversations with the room's three connections, files, pohoda and
 * money_s3, through the dispatched actions. A conversation is a filtered view over the room's
 * messages: those its own persona sent, plus those from people that open with its mention. The
 * tests fill one room by direct posts, by sends or by SQL on the set-up tables, then read the
 * view, the list or the status back. The mention filter is also checked against a plain SQL
 * version of the same rule. Room set-up comes first in each test, since without a room every path
 * tried fails with sync_room_missing.
 */
#include <filesystem>

#include <nlohmann/json.hpp>

#include "conversation_fixture.hpp"
#include "workspace/tavrimeno_room/direct_conversation_actions.hpp"
#include "workspace/tavrimeno_room/direct_conversations.hpp"

namespace tesmora::workspace::testing {
namespace {

class RoomConversationDirect : public ConversationTest {
 protected:
  // Leave operation_id empty for a fresh id on each call; pass a fixed one to send the same
  // operation twice.
  Result<nlohmann::json> send_to(std::string_view connection, std::string_view body, std::string operation_id = "") {
    if (operation_id.empty()) operation_id = next_operation_id();
    return dispatch("tavrimeno/conversation/" + std::string(connection) + "/send",
                    nlohmann::json{{"body", body}, {"operation_id", operation_id}});
  }

  // The bodies of a conversation's messages, oldest first.
  std::vector<std::string> bodies(std::string_view connection) {
    auto read = dispatch("tavrimeno/conversation/" + std::string(connection));
    EXPECT_THAT(read, Succeeds());
    std::vector<std::string> found;
    // EXPECT_THAT records a failure but does not return, so the result is read only when there is
    // one; a failed read gives an empty list.
    if (read) {
      for (const auto& m : (*read)["messages"]) found.push_back(m["body"].get<std::string>());
    }
    return found;
  }

  // {configured, status} of a connection as the read answers it.
  std::pair<bool, std::string> status_of(std::string_view connection) {
    auto read = dispatch("tavrimeno/conversation/" + std::string(connection));
    EXPECT_THAT(read, Succeeds());
    // A failed read gives {false, ""}, which equals no status these tests expect, as each of those
    // has a text.
    if (!read) return {};
    return {(*read)["configured"].get<bool>(), (*read)["status"].get<std::string>()};
  }

  // A stored Money S3 folder that no longer verifies: configured, not usable.
  void store_missing_money_folder(const std::string& room) {
    // The folder "gone" is never created under the test directory, so the row alone makes money_s3
    // configured. Sends to it then get past the set-up check without a real folder.
    exec(ws_->store(), "INSERT INTO tavrimeno_money_folders VALUES('" + room + "','" +
                           (dir_.path() / "gone").string() + "')");
  }
};

TEST_F(RoomConversationDirect, EveryPathNeedsTheSyncRoomAndAKnownConnection) {
  const char* paths[] = {"tavrimeno/conversations", "tavrimeno/conversation/files",
                         "tavrimeno/conversation/pohoda/send", "tavrimeno/conversation/ftp"};
  // The missing room wins over the other refusals: the unknown "ftp" and the send to a pohoda that
  // is not set up both answer sync_room_missing here.
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_THAT(dispatch(path, nlohmann::json::object()), FailsWith("sync_room_missing"));
  }
  set_up_room();
  // Ids match exactly, so "Files" and "files/" are refused. Only one trailing "/send" marks a
  // send: "files/send/send" does not reach files, and "conversation/send" names no connection at
  // all.
  const char* invalid[] = {"tavrimeno/conversation/send", "tavrimeno/conversation/ftp",
                           "tavrimeno/conversation/Files", "tavrimeno/conversation/files/",
                           "tavrimeno/conversation//send", "tavrimeno/conversation/files/send/send"};
  for (const char* path : invalid) {
    SCOPED_TRACE(path);
    EXPECT_THAT(dispatch(path, nlohmann::json::object()),
                FailsAs("invalid_connection", "Choose File sync, Pohoda or Money S3."));
  }
  // ".../files/send" is a send to files, refused for the set-up.
  EXPECT_THAT(dispatch("tavrimeno/conversation/files/send", nlohmann::json::object()),
              FailsWith("connection_setup_required"));
}

TEST_F(RoomConversationDirect, AConversationHoldsItsMentionsAndItsPersona) {
  const std::string room = set_up_room();
  // Mentions are matched without regard to letter case or outer spaces, yet bodies come back as
  // stored, so the second one keeps its spaces and tab. "@pohodaX" is left out because the name
  // must end the text or be followed by a separator. Any person's mention counts, hence phone-1.
  post(room, "laptop", "@Pohoda: hello");
  post(room, "laptop", "  @POHODA\tnow  ");
  post(room, "laptop", "@pohodaX");
  post(room, "phone-1", "@pohoda");
  post(room, "laptop", "@money s3 status");
  post(room, "laptop", "@Money_S3");
  post(room, "laptop", "@files");
  post(room, "tavrimeno:pohoda", "From the persona");
  // A mention counts only from senders outside "tavrimeno:". The diagnostics message therefore
  // lands in no conversation tested here, and the files persona's "@pohoda from files" belongs to
  // files by its sender, not to pohoda by its text.
  post(room, "tavrimeno:diagnostics", "@pohoda from the whole room");
  post(room, "tavrimeno:files", "@pohoda from files");
  EXPECT_THAT(bodies("pohoda"),
              ::testing::ElementsAre("@Pohoda: hello", "  @POHODA\tnow  ", "@pohoda", "From the persona"));
  EXPECT_THAT(bodies("money_s3"), ::testing::ElementsAre("@money s3 status", "@Money_S3"));
  EXPECT_THAT(bodies("files"), ::testing::ElementsAre("@files", "@pohoda from files"));
}

// The read as one statement over every message of the room, normalising
// each body: what the indexed read must answer byte for byte. Each row as
// "<sequence> <sender> <body>".
std::vector<std::string> read_by_every_body(sqlite::Database& db, std::string_view room_id, std::string_view connection,
                               const std::vector<std::string>& aliases, std::int64_t limit) {
  // The inner query takes the newest rows up to the limit and the outer one turns them oldest
  // first. SQLite's LIKE ignores ASCII case by default, so "Tavrimeno:pohoda" is barred as a
  // persona for its mentions, while the exact sender_id=? does not accept it either.
  std::string sql =
      "SELECT sequence,id,sender_id,sender_name,kind,body,created_at FROM (SELECT * FROM room_messages WHERE "
      "room_id=? AND (sender_id=? OR (sender_id NOT LIKE 'tavrimeno:%' AND (";
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    sql += i > 0 ? " OR " : "";
    // Each alias takes two placeholders: the bare name, and the name followed by a separator and
    // anything. trim strips only spaces and lower changes only ASCII letters, which the indexed
    // read has to reproduce. GLOB also takes the underscore of "@money_s3" literally, where LIKE
    // would let it stand for any character.
    sql += "(lower(trim(body))=? OR lower(trim(body)) GLOB ?)";
  }
  sql += "))) ORDER BY sequence DESC LIMIT ?) ORDER BY sequence";
  auto stmt = db.prepare(sql);
  EXPECT_THAT(stmt, Succeeds());
  if (!stmt) return {};
  // Values are bound in the order the placeholders were written: room, persona, two per alias,
  // then the limit. One alias makes 5 parameters, the four of money_s3 make 11.
  int position = 0;
  EXPECT_TRUE(stmt->bind(++position, room_id) && stmt->bind(++position, "tavrimeno:" + std::string(connection)));
  for (const auto& alias : aliases) {
    // The bracket is a GLOB set matching exactly one character, so "@pohoda: hi" matches through
    // the colon and "@pohodaX" does not.
    EXPECT_TRUE(stmt->bind(++position, alias) && stmt->bind(++position, alias + "[ :\t\r\n]*"));
  }
  EXPECT_TRUE(stmt->bind(++position, limit));
  std::vector<std::string> rows;
  // A failed step ends the loop like the last row does; the shortened list would then differ from
  // the indexed read.
  while (stmt->step().value_or(false)) {
    rows.push_back(std::to_string(stmt->integer(0).value()) + " " + stmt->text(2).value() + " " + stmt->text(5).value());
  }
  return rows;
}

TEST_F(RoomConversationDirect, TheIndexedReadAnswersAsTheReadOfEveryBody) {
  const std::string room = set_up_room();
  const std::string other = "room-other";
  exec(ws_->store(), "INSERT INTO spaces VALUES('space-other','Other');"
                     "INSERT INTO rooms VALUES('room-other','space-other','Other','2026-01-01T00:00:00Z')");
  // Mixed case, white space around (only spaces are trimmed), non-ASCII
  // letters (not lowered), near misses and other senders.
  const char* bodies[] = {"@pohoda", "@POHODA", " @Pohoda ", "\t@pohoda", "@pohoda\t", "@pohoda: hi", "@pohodaX",
                          "@PÖHODA", "@pohoda\xc2\xa0x", "\xc2\xa0@pohoda", "x @pohoda", "@", "", " ",
                          "@pohoda \xc3\x89", "@money s3", "@MONEY S3:", "@money_s3 ok", "@Money-S3\n1",
                          "@moneys3x", "@files", "  @FILES  ", "@filesystem", "@Files\r\nlist", "Pohoda",
                          "@Ž", "@files:", "@pohoda\n"};
  const char* senders[] = {"laptop", "phone-1", "tavrimeno:pohoda", "tavrimeno:files", "tavrimeno:money_s3",
                           "Tavrimeno:pohoda", "tavrimeno:diagnostics"};
  // Every fifth post goes to the other room. With seven senders per body, each body and each
  // sender reaches both rooms, so a read that ignored room_id would return foreign rows and fail
  // the comparison.
  int n = 0;
  for (const char* body : bodies) {
    for (const char* sender : senders) {
      post(++n % 5 == 0 ? other : room, sender, body);
    }
  }
  const std::pair<std::string, std::vector<std::string>> connections[] = {
      {"pohoda", {"@pohoda"}}, {"files", {"@files"}}, {"money_s3", {"@moneys3", "@money_s3", "@money-s3", "@money s3"}}};
  // post takes the store's lock on each call, so this one is taken after the last post and then
  // serves both reads.
  auto lock = ws_->store().lock();
  ASSERT_TRUE(lock.has_value());
  for (const auto& [connection, aliases] : connections) {
    for (const std::string& in : {room, other}) {
      // At most 42 posts belong to one connection: for pohoda, 7 matching bodies from 2 people
      // plus 28 from its persona. So 60 returns everything, while 1 and 4 cut each read and test
      // which end is kept.
      for (const std::int64_t limit : {1, 4, 60}) {
        SCOPED_TRACE(connection + " " + std::to_string(limit));
        auto indexed = load_conversation_messages(lock->connection(), in, connection, limit);
        ASSERT_THAT(indexed, Succeeds());
        std::vector<std::string> rows;
        for (const auto& m : *indexed) {
          rows.push_back(std::to_string(m["sequence"].get<std::int64_t>()) + " " + m["sender_id"].get<std::string>() +
                         " " + m["body"].get<std::string>());
        }
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows, read_by_every_body(lock->connection(), in, connection, aliases, limit));
      }
    }
  }
}

TEST_F(RoomConversationDirect, AReadReturnsTheNewestSixtyOldestFirst) {
  const std::string room = set_up_room();
  // Unrelated messages alternate with the mentions so that the limit must apply after filtering.
  // The newest 60 rows of the room would hold only 30 mentions; the newest 60 mentions of 75 run
  // from 16 to 75.
  for (int i = 1; i <= 75; ++i) {
    post(room, "laptop", "@files " + std::to_string(i));
    post(room, "laptop", "not for files " + std::to_string(i));
  }
  auto read = dispatch("tavrimeno/conversation/files");
  ASSERT_THAT(read, Succeeds());
  EXPECT_EQ((*read)["history_limit"], 60);
  EXPECT_EQ((*read)["connection"], "files");
  EXPECT_EQ((*read)["label"], "File sync");
  EXPECT_EQ((*read)["room_id"], room);
  const auto& messages = (*read)["messages"];
  ASSERT_EQ(messages.size(), 60u);
  EXPECT_EQ(messages.front()["body"], "@files 16");
  EXPECT_EQ(messages.back()["body"], "@files 75");
  EXPECT_LT(messages.front()["sequence"].get<std::int64_t>(), messages.back()["sequence"].get<std::int64_t>());
  EXPECT_EQ(messages.back()["room_id"], room);
  EXPECT_EQ(messages.back()["sender_id"], "laptop");
}

TEST_F(RoomConversationDirect, ASendKeepsTheRoomSendsRules) {
  const std::string room = set_up_room();
  // Without a stored folder each send would stop at connection_setup_required before its body
  // rules could be tested.
  store_missing_money_folder(room);
  // The last case is a no-break space and an em space: Unicode white space counts as blank too,
  // not just ASCII spaces.
  for (const char* empty : {"", "   ", "\u00a0\u2003"}) {
    SCOPED_TRACE(empty);
    EXPECT_THAT(send_to("money_s3", empty), FailsAs("invalid_input", "Write a message of 1\u20133,980 characters."));
  }
  // Scalar values are counted, not bytes.
  const std::string longest = "\u010d" + std::string(3979, 'a');
  // The body is 3,980 characters but 3,981 bytes, and the four outer spaces are trimmed before
  // counting. With "@MoneyS3 " in front, 3,989 characters are stored, still within the room send's
  // 4,000. One more "a" makes 3,981 and is refused.
  auto sent = send_to("money_s3", "  " + longest + "  ");
  ASSERT_THAT(sent, Succeeds());
  EXPECT_EQ((*sent)["saved"], true);
  EXPECT_EQ((*sent)["message"]["body"], "@MoneyS3 " + longest);
  EXPECT_THAT(send_to("money_s3", longest + "a"), FailsWith("invalid_input"));

  // A repeat with the same operation id answers the stored message.
  const std::int64_t before = count("SELECT count(*) FROM room_messages");
  auto again = send_to("money_s3", longest, "operation-replayed-1");
  ASSERT_THAT(again, Succeeds());
  const std::int64_t after_first = count("SELECT count(*) FROM room_messages");
  // Only growth is required, not one row, because a send may also post the persona's answer.
  EXPECT_GT(after_first, before);
  auto replay = send_to("money_s3", longest, "operation-replayed-1");
  ASSERT_THAT(replay, Succeeds());
  EXPECT_EQ((*replay)["message"], (*again)["message"]);
  // The unchanged count shows that the replay added neither a second message nor a second answer.
  EXPECT_EQ(count("SELECT count(*) FROM room_messages"), after_first);

  // Without an operation id the room send refuses it.
  EXPECT_THAT(dispatch("tavrimeno/conversation/money_s3/send", nlohmann::json{{"body", "status"}}),
              FailsAs("invalid_input", "Write a message of 1\u20134,000 characters."));
  // The refusal naming 3,980 comes from the conversation's own check, the one naming 4,000 from
  // the room send behind it. A body that is not a string stops at the first.
  EXPECT_THAT(dispatch("tavrimeno/conversation/money_s3/send", nlohmann::json{{"body", 7}, {"operation_id", "x"}}),
              FailsAs("invalid_input", "Write a message of 1\u20133,980 characters."));
}

TEST_F(RoomConversationDirect, ASendIsAnsweredInTheSameConversation) {
  const std::string room = bound_room();
  EXPECT_THAT(send_to("pohoda", "status"),
              FailsAs("connection_setup_required", "Finish this connection's setup before starting its conversation."));
  // A refused send leaves no trace: the set-up is checked before the message is stored.
  EXPECT_THAT(bodies("pohoda"), ::testing::IsEmpty());

  auto sent = send_to("files", "status");
  ASSERT_THAT(sent, Succeeds());
  EXPECT_EQ((*sent)["message"]["body"], "@Files status");
  EXPECT_EQ((*sent)["message"]["sender_id"], "laptop");
  auto read = dispatch("tavrimeno/conversation/files");
  ASSERT_THAT(read, Succeeds());
  const auto& messages = (*read)["messages"];
  // The answer is already stored when the send returns, so the read needs no waiting and finds the
  // question first.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["body"], "@Files status");
  EXPECT_EQ(messages[1]["sender_id"], "tavrimeno:files");
  EXPECT_EQ(messages[1]["sender_name"], "Files");
  EXPECT_THAT(messages[1]["body"].get<std::string>(), ::testing::StartsWith("Files has no recorded outcomes"));

  auto list = dispatch("tavrimeno/conversations");
  ASSERT_THAT(list, Succeeds());
  // The whole answer is compared, so a new field or another order of connections fails here; the
  // order of keys within an object does not matter. "latest" is the same message object the read
  // gives, or null for a conversation without messages.
  EXPECT_EQ(*list, (nlohmann::json{{"connections",
                                    {{{"configured", true},
                                      {"id", "files"},
                                      {"label", "File sync"},
                                      {"latest", messages[1]},
                                      {"status", "Company selected"}},
                                     {{"configured", false},
                                      {"id", "pohoda"},
                                      {"label", "Pohoda"},
                                      {"latest", nullptr},
                                      {"status", "Set up your Pohoda company"}},
                                     {{"configured", false},
                                      {"id", "money_s3"},
                                      {"label", "Money S3"},
                                      {"latest", nullptr},
                                      {"status", "Choose your laptop folder"}}}},
                         {"room_id", room}}));
}

TEST_F(RoomConversationDirect, StatusFollowsEachConnectionsSetUp) {
  const std::string room = set_up_room();
  using Status = std::pair<bool, std::string>;
  EXPECT_EQ(status_of("files"), Status(false, "Choose your company and year"));
  // Signing in alone changes nothing; files counts as configured only once a company and year are
  // bound.
  sign_in();
  EXPECT_EQ(status_of("files"), Status(false, "Choose your company and year"));
  ASSERT_THAT(dispatch("tavrimeno/bind", nlohmann::json{{"company_id", kCompanyId}, {"accounting_year", 2026}}), Succeeds());
  EXPECT_EQ(status_of("files"), Status(true, "Company selected"));

  struct PohodaCase {
    const char* why;
    std::string sql;
    Status expected;
  };
  const std::string r = "'" + room + "'";
  // The cases are steps, not independent rows: each runs its SQL on what the earlier ones left,
  // and the updates change the row an earlier case inserted. Moving or removing one changes what
  // the later ones test.
  const PohodaCase pohoda[] = {
      {"nothing set up", "", {false, "Set up your Pohoda company"}},
      {"check result not JSON", "INSERT INTO pohoda_mserver_checks VALUES(" + r + ",'u','not json','t')",
       {false, "Set up your Pohoda company"}},
      {"company not verified", "UPDATE pohoda_mserver_checks SET result='{\"company_verified\":\"true\"}'",
       {false, "Set up your Pohoda company"}},
      {"company verified", "UPDATE pohoda_mserver_checks SET result='{\"company_verified\":true}'",
       {false, "Pohoda answered. Finish company setup"}},
      {"local XML without IČO", "INSERT INTO pohoda_local_config VALUES(" + r + ",'/x','',2026)",
       {false, "Pohoda answered. Finish company setup"}},
      {"local XML before 2000", "UPDATE pohoda_local_config SET company_ico='12345678',accounting_year=1999",
       {false, "Pohoda answered. Finish company setup"}},
      {"local XML configured", "UPDATE pohoda_local_config SET accounting_year=2000",
       {true, "Local XML configured"}},
      // A results-folder watch decides alone once it exists.
      {"watch paused",
       "DELETE FROM pohoda_local_config; INSERT INTO pohoda_local_watch VALUES(" + r +
           ",'c','Company','12345678',2026,'/x',0,0,'')",
       {true, "Local folder checks paused"}},
      {"watching", "UPDATE pohoda_local_watch SET enabled=1", {true, "Watching local XML results"}},
      {"watch failing", "UPDATE pohoda_local_watch SET last_error='Folder gone'",
       {true, "Check your local results folder"}},
  };
  // The verified check result stays stored to the end, yet once the watch row exists the status
  // comes from the watch. In the last case the watch is still enabled, and its error takes
  // precedence over "Watching".
  for (const auto& c : pohoda) {
    SCOPED_TRACE(c.why);
    if (!c.sql.empty()) exec(ws_->store(), c.sql);
    EXPECT_EQ(status_of("pohoda"), c.expected);
  }

  EXPECT_EQ(status_of("money_s3"), Status(false, "Choose your laptop folder"));
  auto saved = dispatch("tavrimeno/money/folders/save", nlohmann::json{{"use_default", true}});
  ASSERT_THAT(saved, Succeeds());
  EXPECT_EQ(status_of("money_s3"), Status(true, "Laptop folder configured"));
  // Deleting the folder leaves the saved setting in place, so the connection stays configured and
  // only its status text changes.
  std::filesystem::remove_all((*saved)["root"].get<std::string>());
  EXPECT_EQ(status_of("money_s3"), Status(true, "Check your laptop folder"));
}

TEST_F(RoomConversationDirect, AListLeavesOutConnectionsTheWorkspaceDoesNotOffer) {
  const std::string room = set_up_room();
  ws_->set_room_layers({"pohoda"});
  // The handler is called directly, without dispatch, so the shortened list is the handler's own
  // doing.
  auto list = with_connection([&](tavrimeno::TavrimenoConnection& connection) {
    return handle_direct_conversation_action(*ws_, connection, "tavrimeno/conversations", nlohmann::json::object());
  });
  ASSERT_THAT(list, Succeeds());
  ASSERT_EQ((*list)["connections"].size(), 1u);
  EXPECT_EQ((*list)["connections"][0]["id"], "pohoda");
  // The read itself checks no layer.
  auto read = with_connection([&](tavrimeno::TavrimenoConnection& connection) {
    return handle_direct_conversation_action(*ws_, connection, "tavrimeno/conversation/files", nlohmann::json::object());
  });
  EXPECT_THAT(read, Succeeds());
}

}  // namespace
}  // namespace tesmora::workspace::testing
