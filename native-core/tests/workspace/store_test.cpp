#include <algorithm>
#include <chrono>
#include <latch>
#include <map>
#include <random>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sqlite/database.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/notes/note_input.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/note_file.hpp"
#include "workspace/store/spaces.hpp"
#include "workspace/store/store.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using testing::StoreTest;
using testing::exec;
using testing::insert_note;
using testing::scalar;

// The names answered by `sql`, one text column.
std::vector<std::string> names(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error("query failed");
  std::vector<std::string> out;
  while (stmt->step().value()) out.push_back(stmt->text(0).value());
  return out;
}

std::vector<std::string> names(WorkspaceStore& store, std::string_view sql) {
  auto lock = store.lock();
  return names(lock->connection(), sql);
}

constexpr std::string_view kOrdinaryTables =
    "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
    "AND name NOT LIKE 'notes_fts%'";

TEST(StoreOpen, FreshFolderGetsTheWholeSchemaAndOneSpace) {
  tesmora::testing::TempDir dir;
  const auto folder = dir / "new" / "workspace";
  auto store = open_workspace_store(folder, std::nullopt);
  ASSERT_THAT(store, Succeeds());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "workspace.sqlite3"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "notes"));
  EXPECT_EQ((*store)->folder(), folder);

  const std::vector<std::string> tables = {
      "spaces", "vexo_rooms", "notes", "versions", "vectors", "models", "devices",
      "device_activity", "device_writes", "share_receipts", "note_events", "rooms",
      "room_messages", "room_operations", "room_files", "room_file_chunks", "room_views",
      "tavrimeno_rooms", "tavrimeno_room_events", "tavrimeno_room_operations",
      "tavrimeno_activity_cursors", "tavrimeno_activity_check", "pohoda_mserver_checks",
      "pohoda_local_config", "pohoda_local_watch", "pohoda_local_batches", "tavrimeno_money_folders"};
  ASSERT_EQ(tables.size(), 27u);
  EXPECT_THAT(names(**store, std::string(kOrdinaryTables) + " AND sql NOT LIKE 'CREATE VIRTUAL%'"),
              UnorderedElementsAreArray(tables));
  EXPECT_THAT(names(**store, "SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%'"),
              ElementsAre("notes_fts"));
  EXPECT_THAT(names(**store, "SELECT name FROM sqlite_master WHERE type='trigger'"),
              UnorderedElementsAreArray({"notes_search_insert", "notes_search_delete", "notes_search_update",
                                         "note_insert_event", "note_update_event"}));
  // Indexes with SQL text of their own; SQLite's automatic ones have none.
  EXPECT_THAT(names(**store, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"),
              UnorderedElementsAreArray({"room_message_order", "room_message_senders", "room_message_mentioned",
                                         "room_file_scope", "tavrimeno_room_event_order"}));
  EXPECT_THAT(names(**store, "SELECT id || '=' || name FROM spaces"), ElementsAre("personal=Personale"));
  EXPECT_THAT(names(**store, "PRAGMA journal_mode"), ElementsAre("wal"));
  EXPECT_EQ(scalar(**store, "PRAGMA foreign_keys"), 1);
}

// The permission bits of `path`.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t previous_;
};

void expect_private_files(const std::filesystem::path& folder) {
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "notes"), 0700u);
  for (const char* name : {"workspace.sqlite3", "workspace.sqlite3-wal", "workspace.sqlite3-shm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(folder / name), 0600u);
  }
}

TEST(StoreOpen, WorkspaceFilesAreOwnerOnlyWhateverTheUmask) {
  tesmora::testing::TempDir dir;
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const auto folder = dir / ("first-" + std::to_string(mask));
    UmaskScope umask_for_the_open(mask);
    auto store = open_workspace_store(folder, std::nullopt);
    ASSERT_THAT(store, Succeeds());
    insert_note(**store, "n1", "personal", "Title", "Body", "2026-01-01T00:00:00.000Z");
    ASSERT_THAT((*store)->read(), Succeeds());  // a reader opens the same files
    expect_private_files(folder);
  }

  // An older workspace with readable files is tightened at its open.
  const auto older = dir / "older";
  {
    auto store = open_workspace_store(older, std::nullopt);
    ASSERT_THAT(store, Succeeds());
    insert_note(**store, "n1", "personal", "Title", "Body", "2026-01-01T00:00:00.000Z");
    for (const char* name : {"", "notes"}) std::filesystem::permissions(older / name, std::filesystem::perms(0755));
    for (const char* name : {"workspace.sqlite3", "workspace.sqlite3-wal", "workspace.sqlite3-shm"}) {
      std::filesystem::permissions(older / name, std::filesystem::perms(0644));
    }
    auto reopened = open_workspace_store(older, std::nullopt);
    ASSERT_THAT(reopened, Succeeds());
    expect_private_files(older);
  }
}

TEST(StoreOpen, FolderThatCannotBeCreatedIsIoError) {
  tesmora::testing::TempDir dir;
  tesmora::testing::write_file(dir / "file", "x");
  EXPECT_THAT(open_workspace_store(dir / "file" / "ws", std::nullopt), FailsWith("io_error"));
}

TEST_F(StoreTest, ReopenChangesNoRowAndDoesNotRebuildTheIndex) {
  auto saved = save_note_request(store(), read_note_input(nlohmann::json{{"title", "Indexed once"}, {"body", "alpha"}}));
  ASSERT_THAT(saved, Succeeds());
  // Take the note out of the index by hand: only a rebuild could bring it back.
  exec(store(),
       "INSERT INTO notes_fts(notes_fts, rowid, title, body, label) "
       "SELECT 'delete', rowid, title, body, label FROM notes");
  ASSERT_THAT(list_notes(store(), std::nullopt, "alpha", true), Succeeds());
  ASSERT_TRUE(list_notes(store(), std::nullopt, "alpha", true)->empty());
  const auto events = scalar(store(), "SELECT COUNT(*) FROM note_events");
  store_.reset();

  store_ = open();
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM spaces"), 1);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM notes"), 1);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM note_events"), events);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM versions"), 0);
  EXPECT_TRUE(list_notes(store(), std::nullopt, "alpha", true)->empty());
}

// Every open brings each note file up to date: a file already holding its
// note is left alone (its inode stays), a changed or missing one is written.
TEST_F(StoreTest, ReopenRefreshesNoteFiles) {
  std::vector<std::string> ids;
  for (const char* title : {"same", "edited", "removed"}) {
    auto saved = save_note_request(store(), read_note_input(nlohmann::json{{"title", title}, {"body", "b"}}));
    ASSERT_THAT(saved, Succeeds());
    ids.push_back(saved->id);
  }
  const auto file = [&](std::size_t i) { return folder() / "notes" / (ids[i] + ".md"); };
  std::filesystem::create_hard_link(file(0), dir_ / "same-link");
  tesmora::testing::write_file(file(1), "# edited by hand");
  std::filesystem::remove(file(2));
  store_.reset();

  store_ = open();
  EXPECT_EQ(std::filesystem::hard_link_count(file(0)), 2u);
  EXPECT_EQ(tesmora::testing::read_file(file(0)), "# same\n\nb");
  EXPECT_EQ(tesmora::testing::read_file(file(1)), "# edited\n\nb");
  EXPECT_EQ(tesmora::testing::read_file(file(2)), "# removed\n\nb");
}

// Enough notes that the open checks their files on several threads: every
// file is compared whole (a hand edit of the same size is caught), missing or
// linked files are written again, and a file that holds its note keeps its
// inode (it is not rewritten).
TEST_F(StoreTest, ReopenOfManyNotesRewritesExactlyTheFilesThatDifferFromTheirNotes) {
  constexpr int kNotes = 4500;
  const auto id_of = [](int i) { return "m" + std::to_string(i); };
  const auto content = [&](int i) { return "# T " + id_of(i) + "\n\n" + std::string(50 + i % 200, 'a' + i % 26); };
  exec(store(), "BEGIN");
  for (int i = 0; i < kNotes; ++i) {
    insert_note(store(), id_of(i), "personal", "T " + id_of(i), std::string(50 + i % 200, 'a' + i % 26),
                "2025-01-01T00:00:00.000Z");
  }
  exec(store(), "COMMIT");
  store_.reset();

  const auto file = [&](int i) { return folder() / "notes" / (id_of(i) + ".md"); };
  std::map<int, std::uintmax_t> kept;
  for (int i = 0; i < kNotes; ++i) {
    tesmora::testing::write_file(file(i), content(i));
    if (i % 7 == 0) {
      std::string edited = content(i);
      edited.back() = edited.back() == 'z' ? 'y' : 'z';
      tesmora::testing::write_file(file(i), edited);
    } else if (i % 11 == 0) {
      std::filesystem::remove(file(i));
    } else if (i % 13 == 0) {
      tesmora::testing::write_file(dir_ / ("target" + std::to_string(i)), content(i));
      std::filesystem::remove(file(i));
      std::filesystem::create_symlink(dir_ / ("target" + std::to_string(i)), file(i));
    } else {
      struct stat info {};
      ASSERT_EQ(::stat(file(i).c_str(), &info), 0);
      kept.emplace(i, info.st_ino);
    }
  }

  ASSERT_NE(open(), nullptr);
  for (int i = 0; i < kNotes; ++i) {
    ASSERT_FALSE(std::filesystem::is_symlink(file(i))) << i;
    ASSERT_EQ(tesmora::testing::read_file(file(i)), content(i)) << i;
  }
  for (const auto& [i, inode] : kept) {
    struct stat info {};
    ASSERT_EQ(::stat(file(i).c_str(), &info), 0);
    ASSERT_EQ(info.st_ino, inode) << "note " << i << " was rewritten";
  }
  EXPECT_EQ(tesmora::testing::list_names(folder() / "notes").size(), static_cast<std::size_t>(kNotes));
}

// The open writes the files of many notes as one batch. A crash anywhere in
// it (SIGKILL of a child at a random moment) leaves each file either its old
// content or its note's, never a mix, and the next open finishes the job
// and leaves no temporary behind.
TEST_F(StoreTest, OpenKilledAtRandomMomentsLeavesEveryNoteFileOldOrNewAndTheNextOpenFinishes) {
  constexpr int kNotes = 600;
  exec(store(), "BEGIN");
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = "n" + std::to_string(i);
    insert_note(store(), id, "personal", "Title " + id, std::string(200 + i % 300, 'a' + i % 26),
                "2025-01-01T00:00:00.000Z");
  }
  exec(store(), "COMMIT");
  store_.reset();
  const auto notes_folder = folder() / "notes";
  const auto expected = [](int i) {
    const std::string id = "n" + std::to_string(i);
    return "# Title " + id + "\n\n" + std::string(200 + i % 300, 'a' + i % 26);
  };
  const std::string old_content = "# old";
  const auto make_all_old = [&] {
    for (int i = 0; i < kNotes; ++i) {
      tesmora::testing::write_file(notes_folder / ("n" + std::to_string(i) + ".md"), old_content);
    }
  };
  // Opens in a child, killed after `delay` (never, when none).
  const auto open_in_child = [&](std::optional<std::chrono::microseconds> delay) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(open_workspace_store(folder(), std::nullopt) ? 0 : 1);
    if (delay) {
      std::this_thread::sleep_for(*delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };

  // How long a whole open takes here, to spread the kills over it.
  make_all_old();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(open_in_child(std::nullopt), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 3 / 4);
  int cut_off = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    make_all_old();
    const int status = open_in_child(std::chrono::microseconds(moment(random)));
    if (WIFSIGNALED(status)) ++cut_off;
    for (int i = 0; i < kNotes; ++i) {
      const std::string text = tesmora::testing::read_file(notes_folder / ("n" + std::to_string(i) + ".md"));
      ASSERT_TRUE(text == old_content || text == expected(i)) << "note " << i << " holds " << text.size() << " bytes";
    }
    ASSERT_NE(open(), nullptr);
    for (int i = 0; i < kNotes; ++i) {
      ASSERT_EQ(tesmora::testing::read_file(notes_folder / ("n" + std::to_string(i) + ".md")), expected(i)) << i;
    }
    ASSERT_EQ(tesmora::testing::list_names(notes_folder).size(), static_cast<std::size_t>(kNotes));
  }
  // Rounds whose kill came after the open ended prove nothing; some must
  // have been cut off.
  EXPECT_GT(cut_off, 0);
}

// An older database: notes without the full-text index, and a table whose
// columns differ from today's.
TEST(StoreOpen, OlderDatabaseGetsItsNotesIndexedAndKeepsItsOwnTables) {
  tesmora::testing::TempDir dir;
  const auto folder = dir / "ws";
  std::filesystem::create_directories(folder);
  const std::string devices_sql = "CREATE TABLE devices(id TEXT PRIMARY KEY, extra INTEGER)";
  {
    auto db = sqlite::Database::open(folder / "workspace.sqlite3", sqlite::OpenMode::read_write_create);
    ASSERT_THAT(db, Succeeds());
    ASSERT_THAT(db->execute("CREATE TABLE spaces(id TEXT PRIMARY KEY, name TEXT NOT NULL);"
                            "INSERT INTO spaces VALUES('personal','Personale');"
                            "CREATE TABLE notes(id TEXT PRIMARY KEY, space_id TEXT NOT NULL, title TEXT NOT NULL,"
                            " body TEXT NOT NULL, label TEXT NOT NULL DEFAULT '', revision INTEGER NOT NULL DEFAULT 1,"
                            " updated_at TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0);"
                            "INSERT INTO notes VALUES('n1','personal','Fattura','Čaj per ufficio','',3,"
                            "'2025-01-01T00:00:00.000Z',0);" +
                            devices_sql + ";"),
                Succeeds());
  }
  auto store = open_workspace_store(folder, std::nullopt);
  ASSERT_THAT(store, Succeeds());
  auto found = list_notes(**store, std::nullopt, "caj", false);
  ASSERT_THAT(found, Succeeds());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, "n1");
  EXPECT_EQ((*found)[0].revision, 3);
  EXPECT_THAT(names(**store, "SELECT sql FROM sqlite_master WHERE name='devices'"), ElementsAre(devices_sql));
  EXPECT_EQ(tesmora::testing::read_file(folder / "notes" / "n1.md"), "# Fattura\n\nČaj per ufficio");
}

// A database whose search triggers index the texts as saved (an older
// version) gets them replaced and its notes indexed again in NFC, once.
TEST_F(StoreTest, OlderSearchTriggersAreReplacedAndTheIndexRebuiltInNfc) {
  exec(store(),
       "DROP TRIGGER notes_search_insert; DROP TRIGGER notes_search_delete; DROP TRIGGER notes_search_update;"
       "CREATE TRIGGER notes_search_insert AFTER INSERT ON notes BEGIN"
       "  INSERT INTO notes_fts(rowid, title, body, label) VALUES(new.rowid, new.title, new.body, new.label); END;"
       "CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN"
       "  INSERT INTO notes_fts(notes_fts, rowid, title, body, label)"
       "  VALUES('delete', old.rowid, old.title, old.body, old.label); END;"
       "CREATE TRIGGER notes_search_update AFTER UPDATE ON notes BEGIN"
       "  INSERT INTO notes_fts(notes_fts, rowid, title, body, label)"
       "  VALUES('delete', old.rowid, old.title, old.body, old.label);"
       "  INSERT INTO notes_fts(rowid, title, body, label) VALUES(new.rowid, new.title, new.body, new.label); END;");
  const std::string nfd = "\u0438\u0306\u043e\u0433\u0443\u0440\u0442";  // Cyrillic, not folded by the tokenizer
  insert_note(store(), "n1", "personal", nfd, "", "2025-01-01T00:00:00.000Z");
  ASSERT_TRUE(list_notes(store(), std::nullopt, "\u0439\u043e\u0433\u0443\u0440\u0442", false)->empty());
  store_.reset();

  store_ = open();
  auto found = list_notes(store(), std::nullopt, "\u0439\u043e\u0433\u0443\u0440\u0442", false);
  ASSERT_THAT(found, Succeeds());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].title, nfd);  // the row keeps its bytes
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND sql LIKE '%nfc(new.title)%'"),
            2);
  EXPECT_EQ(scalar(store(), "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND sql LIKE '%nfc(old.title)%'"),
            2);
}

TEST(StoreOpen, FailingSchemaStepIsRolledBackWhole) {
  tesmora::testing::TempDir dir;
  const auto folder = dir / "ws";
  std::filesystem::create_directories(folder);
  {
    // A spaces table of one column: the seeded row cannot be inserted.
    auto db = sqlite::Database::open(folder / "workspace.sqlite3", sqlite::OpenMode::read_write_create);
    ASSERT_THAT(db, Succeeds());
    ASSERT_THAT(db->execute("CREATE TABLE spaces(id TEXT PRIMARY KEY)"), Succeeds());
  }
  EXPECT_THAT(open_workspace_store(folder, std::nullopt), FailsWith("storage_error"));
  auto db = sqlite::Database::open(folder / "workspace.sqlite3", sqlite::OpenMode::read_only);
  ASSERT_THAT(db, Succeeds());
  EXPECT_THAT(names(*db, "SELECT name FROM sqlite_master"), ElementsAre("spaces", "sqlite_autoindex_spaces_1"));
}

TEST_F(StoreTest, NoteIdThatCannotNameAFileStopsTheOpen) {
  insert_note(store(), "../escape", "personal", "Bad", "b", "2025-01-01T00:00:00.000Z");
  insert_note(store(), "good", "personal", "Good", "g", "2025-06-01T00:00:00.000Z");
  store_.reset();

  auto reopened = open_workspace_store(folder(), std::nullopt);
  ASSERT_THAT(reopened, FailsWith("invalid_note"));
  EXPECT_EQ(reopened.error().message, "Identit\u00e0 nota non valida. Il database originale \u00e8 conservato.");
  // Newest first: the good note was written before the bad one stopped the open.
  EXPECT_THAT(tesmora::testing::list_names(folder() / "notes"), ElementsAre("good.md"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "escape.md"));
}

TEST(StoreLock, ExceptionInAHolderPoisonsOnlyThatStore) {
  tesmora::testing::TempDir dir;
  auto first = open_workspace_store(dir / "a", std::nullopt);
  auto second = open_workspace_store(dir / "b", std::nullopt);
  ASSERT_THAT(first, Succeeds());
  ASSERT_THAT(second, Succeeds());
  auto& poisoned = **first;

  EXPECT_THROW(
      {
        auto lock = poisoned.lock();
        ASSERT_TRUE(lock.has_value());
        throw std::runtime_error("holder failed half-way");
      },
      std::runtime_error);

  EXPECT_THAT(poisoned.lock(), FailsWith("store_locked"));
  EXPECT_EQ(poisoned.lock().error().message, "Archivio locale occupato.");
  EXPECT_THAT(list_spaces(poisoned), FailsWith("store_locked"));
  EXPECT_THAT(create_space(poisoned, "Nuovo"), FailsWith("store_locked"));
  EXPECT_THAT(list_notes(poisoned, std::nullopt, "", true), FailsWith("store_locked"));
  EXPECT_THAT(list_notes(poisoned, std::nullopt, "!!", true), FailsWith("store_locked"));
  EXPECT_THAT(save_note_request(poisoned, read_note_input(nlohmann::json::object())), FailsWith("store_locked"));
  // For good: a second round answers the same.
  EXPECT_THAT(list_spaces(poisoned), FailsWith("store_locked"));
  EXPECT_THAT(poisoned.read(), FailsWith("store_locked"));

  EXPECT_THAT(list_spaces(**second), Succeeds());
  EXPECT_THAT((*second)->read(), Succeeds());
  EXPECT_THAT(save_note_request(**second, read_note_input(nlohmann::json::object())), Succeeds());
}

std::int64_t count_spaces(StoreReader& reader) {
  return sqlite::query_row(reader.connection(), "SELECT COUNT(*) FROM spaces").value().value().integer(0).value();
}

// A reader takes no store lock and sees commits only: an uncommitted change
// of the lock's holder stays invisible, and one read transaction keeps its
// view while the holder, and another connection to the same file (as another
// process would), commit.
TEST_F(StoreTest, ReaderSeesOneCommittedStateWhileWritersCommit) {
  auto other = open();  // a second writer on the same database file
  auto reader = store().read();
  ASSERT_THAT(reader, Succeeds());
  auto tx = sqlite::Transaction::begin(reader->connection(), sqlite::Transaction::Mode::deferred);
  ASSERT_THAT(tx, Succeeds());
  {
    auto lock = store().lock();
    ASSERT_THAT(lock, Succeeds());
    ASSERT_THAT(lock->connection().execute("BEGIN IMMEDIATE; INSERT INTO spaces VALUES('a','A')"), Succeeds());
    EXPECT_EQ(count_spaces(*reader), 1);  // uncommitted
    ASSERT_THAT(lock->connection().execute("COMMIT"), Succeeds());
  }
  exec(*other, "INSERT INTO spaces VALUES('b','B')");
  EXPECT_EQ(count_spaces(*reader), 1);  // the transaction's view
  ASSERT_THAT(tx->commit(), Succeeds());
  EXPECT_EQ(count_spaces(*reader), 3);
  EXPECT_THAT(reader->connection().execute("INSERT INTO spaces VALUES('c','C')"), FailsWith("storage_error"));
}

// Several readers are out at once, each on its own connection, while another
// thread holds the store lock: none waits for the lock or for another reader.
TEST_F(StoreTest, ReadersRunTogetherWhileTheStoreLockIsHeld) {
  auto lock = store().lock();
  ASSERT_THAT(lock, Succeeds());
  constexpr int kReaders = 3;
  std::latch all_out(kReaders);
  std::vector<std::int64_t> seen(kReaders, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      auto reader = store().read();
      all_out.arrive_and_wait();  // passed only while every reader is out at once
      if (reader) seen[i] = count_spaces(*reader);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(seen, ::testing::Each(1));
}

// A reader given back inside a transaction would keep its old view for the
// next caller: it is closed instead, and the next reader sees later commits.
TEST_F(StoreTest, ReaderGivenBackInsideATransactionIsNotReused) {
  {
    auto reader = store().read();
    ASSERT_THAT(reader, Succeeds());
    ASSERT_THAT(reader->connection().execute("BEGIN; SELECT COUNT(*) FROM spaces"), Succeeds());
    ASSERT_TRUE(reader->connection().in_transaction());
  }
  exec(store(), "INSERT INTO spaces VALUES('a','A')");
  auto next = store().read();
  ASSERT_THAT(next, Succeeds());
  EXPECT_FALSE(next->connection().in_transaction());
  EXPECT_EQ(count_spaces(*next), 2);
}

TEST_F(StoreTest, NoteEventsFollowInsertsUpdatesAndMoves) {
  auto space = create_space(store(), "Lavoro");
  ASSERT_THAT(space, Succeeds());
  const std::string work = (*space)["id"];
  auto events = [&] {
    return names(store(), "SELECT note_id || ' ' || space_id || ' ' || revision FROM note_events ORDER BY sequence");
  };

  auto created = save_note_request(store(), read_note_input(nlohmann::json{{"title", "a"}}));
  ASSERT_THAT(created, Succeeds());
  const std::string id = created->id;
  EXPECT_THAT(events(), ElementsAre(id + " personal 1"));

  ASSERT_THAT(save_note_request(store(), read_note_input(nlohmann::json{{"id", id}, {"revision", 1}, {"title", "b"}})), Succeeds());
  EXPECT_THAT(events(), ElementsAre(id + " personal 1", id + " personal 2"));

  ASSERT_THAT(save_note_request(store(), read_note_input(nlohmann::json{{"id", id}, {"revision", 2}, {"space_id", work}})),
              Succeeds());
  EXPECT_THAT(events(), ElementsAre(id + " personal 1", id + " personal 2", id + " " + work + " 3",
                                    id + " personal 3"));
}

}  // namespace
}  // namespace tesmora::workspace
