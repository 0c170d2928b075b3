/*
 * Checks what a paired phone gets from the store and what it may write back: a snapshot of its
 * spaces, the feed of note events after a cursor, and note saves that can be repeated. The
 * snapshot's cursor is the place from which device_note_events goes on, so the two have to agree
 * on which notes the phone already holds. The fixture pairs d1 with the space work and adds a
 * space hidden that d1 must not see. Write tests compare row counts to prove that refused or
 * repeated writes left nothing. Two tests use SQLite trace callbacks to fix when concurrent work
 * runs.
 */
#include "workspace/devices/device_sync.hpp"

#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "device_fixture.hpp"
#include "sqlite/database.hpp"
#include "support/matchers.hpp"
#include "workspace/notes/note_json.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/note_file.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {
namespace {

using testing::exec;
using testing::insert_note;
using testing::scalar;

class DeviceSyncTest : public testing::DeviceStoreTest {
 protected:
  void SetUp() override {
    DeviceStoreTest::SetUp();
    exec(store(), "INSERT INTO spaces VALUES('work','Lavoro'),('hidden','Nascosto')");
    pair("d1", "token-work", R"(["work"])");
  }

  // Everything a device write may leave behind.
  struct Footprint {
    // Counts only: a row changed in place keeps the footprint equal, so where that matters a test
    // reads the value as well.
    std::int64_t notes, events, versions, writes;
    bool operator==(const Footprint&) const = default;
  };
  Footprint footprint() {
    return {count("notes"), count("note_events"), count("versions"), count("device_writes")};
  }

  // Saves as the laptop does, without a token or an operation id. It throws on failure because a
  // helper that returns a value cannot use ASSERT.
  Note laptop_save(const nlohmann::json& data) {
    auto saved = save_note_request(store(), read_note_input(data));
    if (!saved) throw std::runtime_error("laptop save failed: " + saved.error().code);
    return *saved;
  }

  std::vector<std::int64_t> sequences(const nlohmann::json& events) {
    std::vector<std::int64_t> out;
    for (const auto& event : events) out.push_back(event["sequence"]);
    return out;
  }
};

// ---- snapshot --------------------------------------------------------------

TEST_F(DeviceSyncTest, SnapshotHoldsTheDeviceSpacesTheirNotesAndTheStoreCursor) {
  pair("d2", "token-list", R"(["work","gone","work"])");
  // The times are out of insertion order, so the ids below prove the sorting: within a space
  // newest updated_at first, archived or not.
  insert_note(store(), "w-old", "work", "Old", "b", "2026-01-01T00:00:00.000Z");
  insert_note(store(), "w-archived", "work", "Archived", "b", "2026-03-01T00:00:00.000Z", "", 1);
  insert_note(store(), "w-new", "work", "New", "b", "2026-02-01T00:00:00.000Z");
  insert_note(store(), "h", "hidden", "Hidden", "b", "2026-04-01T00:00:00.000Z");

  auto snapshot = device_sync_snapshot(store(), "token-list");
  ASSERT_THAT(snapshot, Succeeds());
  EXPECT_EQ((*snapshot)["device"]["id"], "d2");
  // The unknown space is left out; a space listed twice is reported twice.
  EXPECT_EQ((*snapshot)["spaces"], nlohmann::json::parse(R"([{"id":"work","name":"Lavoro"},{"id":"work","name":"Lavoro"}])"));
  std::vector<std::string> ids;
  for (const auto& note : (*snapshot)["notes"]) ids.push_back(note["id"]);
  EXPECT_THAT(ids, ::testing::ElementsAre("w-archived", "w-new", "w-old", "w-archived", "w-new", "w-old"));
  EXPECT_EQ((*snapshot)["notes"][0]["archived"], 1);
  // The cursor is the latest event of the whole store, hidden spaces included.
  EXPECT_EQ((*snapshot)["cursor"], 4);
  EXPECT_TRUE(last_seen("d2").has_value());
}

// The interface answers the text written straight from the rows: it must be
// the compact form of the snapshot's value byte for byte (members in name
// order, escapes as nlohmann writes them), texts that need escaping included.
TEST_F(DeviceSyncTest, SnapshotTextIsTheCompactFormOfTheSnapshot) {
  exec(store(), "INSERT INTO spaces VALUES('q\"s','Casa \"nuova\" \\ \t\n')");
  pair("d2", "token-text", R"(["q\"s","work","gone"])");
  // Puts quotes, a backslash, line breaks, control bytes and non-ASCII characters into the stored
  // texts.
  insert_note(store(), "n1", "work", "Tit\"olo\\", "riga 1\nriga 2\t\x01\x1f \u00e8 \u20ac /", "2026-01-02T00:00:00.000Z",
              "eti\"chetta", 1);
  insert_note(store(), "n2", "work", "Piano", "", "2026-01-01T00:00:00.000Z");
  insert_note(store(), "n3", "q\"s", "\xf0\x9f\x98\x80", "\r\b\f", "2026-01-03T00:00:00.000Z");

  auto text = device_sync_snapshot_text(store(), "token-text");
  ASSERT_THAT(text, Succeeds());
  const auto value = nlohmann::json::parse(*text);
  // The parsed object keeps its members sorted by name, so dump gives the canonical text; equality
  // rules out stray spaces, another member order and other escapes.
  EXPECT_EQ(*text, value.dump());
  auto note = [](std::string id, std::string space, std::string title, std::string body, std::string label,
                 std::string updated_at, int archived) {
    return nlohmann::json{{"archived", archived}, {"body", body},     {"id", id},
                          {"label", label},       {"revision", 1},   {"space_id", space},
                          {"title", title},       {"updated_at", updated_at}};
  };
  // Notes follow the device's list of spaces, so n3 of the first space comes before the notes of
  // work, which are newest first. The unknown space gone stays in the device record but is missing
  // from spaces.
  const nlohmann::json expected{
      {"cursor", scalar(store(), "SELECT MAX(sequence) FROM note_events")},
      {"device", {{"id", "d2"}, {"name", "Phone d2"}, {"spaces", {"q\"s", "work", "gone"}}}},
      {"notes",
       {note("n3", "q\"s", "\xf0\x9f\x98\x80", "\r\b\f", "", "2026-01-03T00:00:00.000Z", 0),
        note("n1", "work", "Tit\"olo\\", "riga 1\nriga 2\t\x01\x1f \u00e8 \u20ac /", "eti\"chetta",
             "2026-01-02T00:00:00.000Z", 1),
        note("n2", "work", "Piano", "", "", "2026-01-01T00:00:00.000Z", 0)}},
      {"spaces", {{{"id", "q\"s"}, {"name", "Casa \"nuova\" \\ \t\n"}}, {{"id", "work"}, {"name", "Lavoro"}}}}};
  // Needed beside the byte comparison, which shows the form of the text but not that it holds the
  // right rows.
  EXPECT_EQ(value, expected);

  auto snapshot = device_sync_snapshot(store(), "token-text");
  ASSERT_THAT(snapshot, Succeeds());
  EXPECT_EQ(*snapshot, expected);
}

// MAX over no rows is NULL in SQL; the phone has to get 0, a cursor it can send to the feed.
TEST_F(DeviceSyncTest, SnapshotOfAStoreWithoutEventsHasCursorZero) {
  auto snapshot = device_sync_snapshot(store(), "token-work");
  ASSERT_THAT(snapshot, Succeeds());
  EXPECT_EQ((*snapshot)["cursor"], 0);
  EXPECT_EQ((*snapshot)["notes"], nlohmann::json::array());
}

TEST_F(DeviceSyncTest, FailedSnapshotRollsTheVisitBack) {
  // An object is valid JSON but not a list. The token matches and only the reading of the spaces
  // fails, so no visit may remain from the failed call.
  pair("d2", "token-object", R"({"work":true})");
  EXPECT_THAT(device_sync_snapshot(store(), "token-object"), FailsWith("invalid_data"));
  EXPECT_EQ(last_seen("d2"), std::nullopt);
}

// A write from another connection attempted between the notes query and the
// cursor query must not land between them: otherwise the cursor would cover
// a note the snapshot does not hold, and the phone would never receive it.
TEST_F(DeviceSyncTest, ConcurrentWriteLandsWhollyBeforeOrAfterTheSnapshot) {
  insert_note(store(), "first", "work", "First", "b", "2026-01-01T00:00:00.000Z");
  // A connection of its own to the same file is not held back by the store's lock, only by
  // SQLite's own locking.
  auto other = sqlite::Database::open(folder() / kDatabaseFileName, sqlite::OpenMode::read_write_create);
  ASSERT_THAT(other, Succeeds());
  constexpr std::string_view kLateWrite =
      "INSERT INTO notes VALUES('late','work','Late','b','',1,'2026-06-01T00:00:00.000Z',0)";

  // fired limits the write to the first matching statement; landed records whether SQLite let it
  // through.
  struct Hook {
    sqlite::Database* other;
    std::string_view write;
    bool fired = false;
    bool landed = false;
  } hook{&*other, kLateWrite};
  // SQLite takes a plain function pointer, so the lambda captures nothing and gets the hook
  // through context. For SQLITE_TRACE_STMT the last argument is the SQL text, and the call comes
  // as the statement starts to run, so the write is tried just before the cursor is read.
  auto trace = [](unsigned, void* context, void*, void* sql) -> int {
    auto* h = static_cast<Hook*>(context);
    const std::string_view text(static_cast<const char*>(sql));
    if (!h->fired && text.find("MAX(sequence)") != std::string_view::npos) {
      h->fired = true;
      h->landed = h->other->execute(h->write).has_value();
    }
    return 0;
  };
  // The snapshot reads on the store's reader; the one given back here is the
  // one it takes.
  sqlite3* handle = store().read().value().connection().handle();
  ASSERT_EQ(sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, trace, &hook), SQLITE_OK);
  auto snapshot = device_sync_snapshot(store(), "token-work");
  // The trace must go before hook leaves scope, and before later queries on this connection.
  sqlite3_trace_v2(handle, 0, nullptr, nullptr);
  ASSERT_THAT(snapshot, Succeeds());
  // Without this check the test could pass without trying the write at all, if no query contained
  // the searched text.
  ASSERT_TRUE(hook.fired);
  // Both results are allowed: the write may commit beside the open read, or be refused. In the
  // second case it is repeated now, so that the feed holds two events either way.
  if (!hook.landed) {
    ASSERT_THAT(other->execute(kLateWrite), Succeeds());  // it lands after
  }

  std::set<std::string> held;
  for (const auto& note : (*snapshot)["notes"]) held.insert(note["id"]);
  auto events = device_note_events(store(), "token-work", 0);
  ASSERT_THAT(events, Succeeds());
  ASSERT_EQ(events->size(), 2u);
  for (const auto& event : *events) {
    SCOPED_TRACE(event.dump());
    // If the snapshot holds only the first note, its cursor must be 1: event 1 is covered and
    // held, event 2 neither. A cursor of 2 without the late note would make covered true and held
    // false, which is the lost note.
    const bool covered = event["sequence"].get<std::int64_t>() <= (*snapshot)["cursor"].get<std::int64_t>();
    EXPECT_EQ(covered, held.contains(event["note_id"]));
  }
}

// Snapshots read without the store lock and beside each other: while another
// holder keeps the lock with an uncommitted change, several snapshots are all
// inside their reads at once, see only what was committed, and then write
// their due visit once the lock is free.
TEST_F(DeviceSyncTest, SnapshotsReadTogetherWhileTheStoreLockIsHeld) {
  insert_note(store(), "n", "work", "Vecchio", "b", "2026-01-01T00:00:00.000Z");
  ASSERT_THAT(device_sync_snapshot(store(), "token-work"), Succeeds());
  exec(store(), "UPDATE device_activity SET last_seen='2000-01-01T00:00:00.000Z'");  // a visit is due

  // Every reader the snapshots can take stops at the snapshot's last query
  // until all of them have reached it.
  constexpr int kSnapshots = 3;
  std::latch all_reading(kSnapshots);
  // If the snapshots ran one after another, the first would wait here without end: a lost parallel
  // read shows as a hang, not as a failed check.
  auto trace = [](unsigned, void* context, void*, void* sql) -> int {
    if (std::string_view(static_cast<const char*>(sql)).find("MAX(sequence)") != std::string_view::npos) {
      static_cast<std::latch*>(context)->arrive_and_wait();
    }
    return 0;
  };
  std::vector<sqlite3*> handles;
  {
    // Held together so that three different connections are taken; leaving the block gives them
    // back for the snapshots to take.
    std::vector<StoreReader> readers;
    for (int i = 0; i < kSnapshots; ++i) readers.push_back(std::move(store().read().value()));
    for (auto& reader : readers) handles.push_back(reader.connection().handle());
  }
  for (sqlite3* handle : handles) ASSERT_EQ(sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, trace, &all_reading), SQLITE_OK);

  // Filled with a failure, so a slot no thread has written cannot pass as a success. Each thread
  // writes only its own slot, so the vector needs no lock.
  std::vector<Result<nlohmann::json>> snapshots(kSnapshots, fail(storage_error()));
  {
    auto taken = store().lock();
    ASSERT_THAT(taken, Succeeds());
    // Optional so that the lock can be given up before the joins. Joining while it was held would
    // block for ever, as the threads need it to write their visits.
    std::optional<StoreLock> lock(std::move(*taken));
    ASSERT_THAT(lock->connection().execute("BEGIN IMMEDIATE; UPDATE notes SET title='Nuovo' WHERE id='n'"),
                Succeeds());
    std::vector<std::thread> threads;
    for (int i = 0; i < kSnapshots; ++i) {
      threads.emplace_back([&, i] { snapshots[i] = device_sync_snapshot(store(), "token-work"); });
    }
    all_reading.wait();  // every snapshot has read its rows; the lock is still held
    ASSERT_THAT(lock->connection().execute("COMMIT"), Succeeds());
    lock.reset();  // the snapshots' visits may now be written
    for (auto& thread : threads) thread.join();
  }
  // The latch is used up: another matching query with the trace still set would arrive at a count
  // of zero, which std::latch does not allow. The snapshot below runs such a query.
  for (sqlite3* handle : handles) sqlite3_trace_v2(handle, 0, nullptr, nullptr);

  for (const auto& snapshot : snapshots) {
    ASSERT_THAT(snapshot, Succeeds());
    EXPECT_EQ((*snapshot)["notes"][0]["title"], "Vecchio");
  }
  EXPECT_NE(last_seen("d1"), "2000-01-01T00:00:00.000Z");
  auto after = device_sync_snapshot(store(), "token-work");
  ASSERT_THAT(after, Succeeds());
  EXPECT_EQ((*after)["notes"][0]["title"], "Nuovo");
}

// ---- event feed ------------------------------------------------------------

TEST_F(DeviceSyncTest, FeedPagesByOneHundredAndNeverShowsOtherSpaces) {
  // 200 notes: every fourth in the hidden space, interleaved with the 150 of work.
  exec(store(),
       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<200) "
       "INSERT INTO notes SELECT 'n'||i, CASE WHEN i%4=0 THEN 'hidden' ELSE 'work' END, 't', 'b', '', 1, "
       "'2026-01-01T00:00:00.000Z', 0 FROM c");

  // Sequences are 1 to 200 in insertion order. The page counts visible events only: the hundredth
  // number not divisible by 4 is 133, so the second page starts after 133 and holds the 50 up to
  // 199.
  auto first = device_note_events(store(), "token-work", 0);
  ASSERT_THAT(first, Succeeds());
  ASSERT_EQ(first->size(), 100u);
  auto second = device_note_events(store(), "token-work", (*first)[99]["sequence"]);
  ASSERT_THAT(second, Succeeds());
  ASSERT_EQ(second->size(), 50u);
  // After 199 only event 200 is left, a hidden one, so the page is empty.
  auto third = device_note_events(store(), "token-work", (*second)[49]["sequence"]);
  ASSERT_THAT(third, Succeeds());
  EXPECT_EQ(*third, nlohmann::json::array());

  std::vector<std::int64_t> expected;
  for (std::int64_t i = 1; i <= 200; ++i)
    if (i % 4 != 0) expected.push_back(i);
  auto all = sequences(*first);
  const auto rest = sequences(*second);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, expected);
  EXPECT_EQ((*first)[0], (nlohmann::json{{"note_id", "n1"}, {"revision", 1}, {"sequence", 1}, {"space_id", "work"},
                                         {"type", "note.changed"}}));
  for (const auto& event : *second) EXPECT_EQ(event["space_id"], "work");
}

TEST_F(DeviceSyncTest, NoteMovedOutOfASpaceReachesDevicesOfThatSpace) {
  const Note note = laptop_save({{"space_id", "work"}, {"title", "Moving"}});
  auto before = device_note_events(store(), "token-work", 0);
  ASSERT_THAT(before, Succeeds());
  ASSERT_EQ(before->size(), 1u);

  // The move has to leave an event under the old space, with the new revision 2. Without it a
  // phone that sees only work would not hear that the note left.
  laptop_save({{"id", note.id}, {"revision", 1}, {"space_id", "hidden"}, {"title", "Moving"}});
  auto after = device_note_events(store(), "token-work", (*before)[0]["sequence"]);
  ASSERT_THAT(after, Succeeds());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0]["note_id"], note.id);
  EXPECT_EQ((*after)[0]["space_id"], "work");
  EXPECT_EQ((*after)[0]["revision"], 2);
}

TEST_F(DeviceSyncTest, NegativeCursorIsRefusedBeforeAuthentication) {
  // The token is unknown as well, yet the answer is about the cursor, which shows the order of the
  // checks.
  auto events = device_note_events(store(), "no-such-token", -1);
  ASSERT_THAT(events, FailsWith("invalid_input"));
  EXPECT_EQ(events.error().message, "Cursore non valido.");
}

// ---- writes ----------------------------------------------------------------

TEST_F(DeviceSyncTest, RepeatedWriteSavesOnceAndAnswersTheRememberedNote) {
  const nlohmann::json sent = nlohmann::json::parse(R"({"space_id":"work","title":"Spesa","body":"latte"})");
  // Same members and values in another order and spacing: a repeat is recognised by value, not by
  // the text sent.
  const nlohmann::json reordered = nlohmann::json::parse(R"({ "body" : "latte", "title":"Spesa", "space_id":"work" })");
  auto first = write_note("token-work", "op-1", sent);
  ASSERT_THAT(first, Succeeds());
  EXPECT_EQ(first->revision, 1);
  EXPECT_EQ(first->title, "Spesa");
  const Footprint once = footprint();
  // One note, its event and the remembered write; a new note has no earlier text, so versions
  // stays empty.
  EXPECT_EQ(once, (Footprint{1, 1, 0, 1}));
  // Makes a visit due, so an unchanged time proves that the repeat recorded none.
  exec(store(), "UPDATE device_activity SET last_seen='2000-01-01T00:00:00.000Z'");

  auto again = write_note("token-work", "op-1", reordered);
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(footprint(), once);
  EXPECT_EQ(last_seen("d1"), "2000-01-01T00:00:00.000Z");  // the repeat wrote nothing

  const auto file = folder() / kNotesFolderName / (first->id + ".md");
  EXPECT_EQ(tesmora::testing::read_file(file), note_markdown(*first));

  // Even after the laptop changed the note, the repeat answers what was saved
  // then, while the note file keeps the laptop's newer text.
  const Note newer =
      laptop_save({{"id", first->id}, {"revision", 1}, {"space_id", "work"}, {"title", "Spesa grande"}});
  // With the file gone, the repeat has to write it again, and from the current row, not from the
  // remembered note.
  std::filesystem::remove(file);
  auto late = write_note("token-work", "op-1", sent);
  ASSERT_THAT(late, Succeeds());
  EXPECT_EQ(*late, *first);
  EXPECT_EQ(scalar(store(), "SELECT revision FROM notes"), 2);
  EXPECT_EQ(tesmora::testing::read_file(file), note_markdown(newer));

  // The remembered result is the note record in its declared order.
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM device_writes WHERE result='" + note_json_text(*first) + "'"),
            1);
}

TEST_F(DeviceSyncTest, SameOperationIdWithAnotherValueIsAConflict) {
  ASSERT_THAT(write_note("token-work", "op-1", {{"space_id", "work"}, {"body", "a"}}),
              Succeeds());
  const Footprint before = footprint();
  // The remembered value is body a with no label. A different body, an empty label where there was
  // none and an extra member each make another value.
  const nlohmann::json changed[] = {
      {{"space_id", "work"}, {"body", "b"}},
      {{"space_id", "work"}, {"body", "a"}, {"label", ""}},
      // A member the save does not read still counts.
      {{"space_id", "work"}, {"body", "a"}, {"sent_from", "phone"}},
  };
  for (const auto& note : changed) {
    SCOPED_TRACE(note.dump());
    auto write = write_note("token-work", "op-1", note);
    ASSERT_THAT(write, FailsWith("conflict"));
    EXPECT_EQ(write.error().message, "Identit\u00e0 operazione gi\u00e0 usata per un testo diverso.");
  }
  EXPECT_EQ(footprint(), before);
}

TEST_F(DeviceSyncTest, WritesOutsideTheDeviceSpacesLeaveNoTrace) {
  const Note work = laptop_save({{"space_id", "work"}, {"title", "Work"}});
  const Note hidden = laptop_save({{"space_id", "hidden"}, {"title", "Hidden"}});
  const Footprint before = footprint();
  struct Case {
    const char* why;
    nlohmann::json note;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"space not given", {{"space_id", "hidden"}, {"title", "x"}}, "forbidden", "Spazio non autorizzato."},
      {"no space", {{"title", "x"}}, "forbidden", "Spazio non autorizzato."},
      {"space not a text", {{"space_id", nlohmann::json::array({"work"})}}, "forbidden", "Spazio non autorizzato."},
      {"note of another space",
       {{"id", hidden.id}, {"revision", 1}, {"space_id", "work"}},
       "forbidden",
       "Nota fuori dallo spazio autorizzato."},
      {"unknown note", {{"id", "nope"}, {"revision", 1}, {"space_id", "work"}}, "invalid_note", "Nota non trovata."},
      {"stale revision",
       {{"id", work.id}, {"revision", 7}, {"space_id", "work"}},
       "conflict",
       "La nota \u00e8 cambiata sul laptop. Conserva il tuo testo e rivedi entrambe le versioni."},
      {"title too long", {{"space_id", "work"}, {"title", std::string(301, 'x')}}, "invalid_input", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The text in why serves as the operation id, different for each case, so no case runs into a
    // remembered one.
    auto write = write_note("token-work", c.why, c.note);
    ASSERT_THAT(write, FailsWith(c.code));
    if (c.message) {
      EXPECT_EQ(write.error().message, c.message);
    }
  }
  EXPECT_EQ(footprint(), before);

  // A failed write is not remembered: its operation id is still free.
  auto retried = write_note("token-work", "stale revision",
                                   {{"id", work.id}, {"revision", 1}, {"space_id", "work"}, {"title", "Work 2"}});
  // The note is still at revision 1 after the refused writes, so this save is current and makes
  // revision 2.
  ASSERT_THAT(retried, Succeeds());
  EXPECT_EQ(retried->revision, 2);
}

TEST_F(DeviceSyncTest, OperationIdsOfOneToOneHundredBytes) {
  std::string accented;
  // The limit counts bytes: this letter takes two in UTF-8, so 50 make 100 and one more plain
  // letter makes 101.
  for (int i = 0; i < 50; ++i) accented += "\u00e9";  // 50 characters, 100 bytes
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(100, 'o'), true},
      {accented, true},
      {"1", true},
      {std::string(101, 'o'), false},
      {accented + "a", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.size());
    auto write = write_note("token-work", c.id, {{"space_id", "work"}, {"title", c.id}});
    if (c.accepted) {
      EXPECT_THAT(write, Succeeds());
      continue;
    }
    ASSERT_THAT(write, FailsWith("invalid_input"));
    EXPECT_EQ(write.error().message, "Identit\u00e0 operazione non valida.");
    // Refused before the token is looked at.
    EXPECT_THAT(write_note("no-such-token", c.id, nlohmann::json::object()), FailsWith("invalid_input"));
  }
  EXPECT_EQ(count("device_writes"), 3);
}

}  // namespace
}  // namespace tesmora::workspace
