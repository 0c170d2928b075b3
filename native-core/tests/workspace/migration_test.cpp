/*
 * Checks what open_workspace_store does when it is also given a legacy folder. make_legacy builds
 * a small SQLite database there, and each test that uses it then opens a workspace beside it and
 * looks at the returned store, the files left in the workspace and, in some tests, the bytes of
 * the original. A copy in progress, or one that failed verification, shows up as a file whose name
 * starts with "migration-", which has_migration_file looks for. The last test runs the open on a
 * second thread while a lock on the source holds it up.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sqlite/database.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "workspace/notes/notes.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::list_names;
using tesmora::testing::read_file;
using tesmora::testing::TempDir;
using tesmora::testing::write_file;

// A legacy database of an older version: spaces and notes, no full-text index.
void make_legacy(const std::filesystem::path& folder, std::string_view journal_mode) {
  // SQLite creates a missing database file but not a missing parent folder.
  std::filesystem::create_directories(folder);
  auto db = sqlite::Database::open(folder / "workspace.sqlite3", sqlite::OpenMode::read_write_create);
  if (!db) throw std::runtime_error("legacy open failed");
  // The journal mode is set first, while the file is still empty. "wal" is recorded in the file
  // itself, so the later open of the legacy file meets the same mode.
  const std::string sql =
      "PRAGMA journal_mode=" + std::string(journal_mode) +
      ";"
      "CREATE TABLE spaces(id TEXT PRIMARY KEY, name TEXT NOT NULL);"
      "INSERT INTO spaces VALUES('personal','Personale');"
      "CREATE TABLE notes(id TEXT PRIMARY KEY, space_id TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL,"
      " label TEXT NOT NULL DEFAULT '', revision INTEGER NOT NULL DEFAULT 1, updated_at TEXT NOT NULL,"
      " archived INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO notes VALUES('legacy1','personal','Preventivo','Tè verde per il magazzino','',2,"
      "'2024-03-01T10:00:00.000Z',0);"
      // Enough rows for the copy to take several steps of 64 pages.
      "CREATE TABLE filler(v BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400)"
      " INSERT INTO filler SELECT randomblob(2000) FROM n;";
  // With SQLite's usual 4096-byte pages two filler rows fit on a page, so 400 rows take about 200
  // pages, which is four steps of 64.
  if (!db->execute(sql)) throw std::runtime_error("legacy fixture failed");
}

// Whether thread `id` of this process sleeps (state "S" in its stat line,
// after the parenthesised name); false once it has ended.
bool thread_sleeps(pid_t id) {
  // The path needs the kernel's thread id as given by gettid, not a std::thread::id. Once the
  // thread has ended its entry is gone, so the read below fails and the answer is false.
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name may itself contain spaces or parentheses, so the last ")" marks its end: in "12 (a)
  // b) S 1" the state is the S after the second one.
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end + 1, 3, " S ") == 0;
}

// The folder must exist when this is called; the busy-source test checks that first.
bool has_migration_file(const std::filesystem::path& folder) {
  const auto names = list_names(folder);
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("migration-"); });
}

// Runs once per journal mode, each time in a fresh folder, because a WAL source and a
// rollback-journal source are read and locked differently by SQLite.
TEST(Migration, CopiesLegacyDatabaseOnceAndLeavesItUnchanged) {
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    make_legacy(dir / "legacy", mode);
    const std::string before = read_file(dir / "legacy" / "workspace.sqlite3");

    auto store = open_workspace_store(dir / "ws", dir / "legacy");
    ASSERT_THAT(store, Succeeds());
    EXPECT_EQ(read_file(dir / "legacy" / "workspace.sqlite3"), before);
    EXPECT_FALSE(has_migration_file(dir / "ws"));
    // The note's body says "Tè verde", so this match needs a search that ignores case and accents.
    // The legacy database had no full-text index, so the hit also shows that copied notes become
    // searchable.
    auto found = list_notes(**store, std::nullopt, "te verde", false);
    ASSERT_THAT(found, Succeeds());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id, "legacy1");
    // The fixture stores 2 where the column default is 1, so a copy that lost the value would be
    // noticed.
    EXPECT_EQ((*found)[0].revision, 2);
    EXPECT_TRUE(std::filesystem::exists(dir / "ws" / "notes" / "legacy1.md"));
  }
}

TEST(Migration, ExistingDatabaseIsNeverReplaced) {
  TempDir dir;
  {
    // The inner scope destroys the first store before the second open, leaving behind a workspace
    // database that holds no notes.
    auto store = open_workspace_store(dir / "ws", std::nullopt);
    ASSERT_THAT(store, Succeeds());
  }
  make_legacy(dir / "legacy", "delete");
  auto store = open_workspace_store(dir / "ws", dir / "legacy");
  ASSERT_THAT(store, Succeeds());
  auto notes = list_notes(**store, std::nullopt, "", true);
  ASSERT_THAT(notes, Succeeds());
  // The legacy database holds legacy1, so an empty list shows that nothing was brought over.
  EXPECT_TRUE(notes->empty());
  EXPECT_FALSE(has_migration_file(dir / "ws"));
}

TEST(Migration, LegacyFolderWithoutADatabaseFileIsIgnored) {
  TempDir dir;
  // A folder of that name is not a database file.
  std::filesystem::create_directories(dir / "legacy" / "workspace.sqlite3");
  auto store = open_workspace_store(dir / "ws", dir / "legacy");
  ASSERT_THAT(store, Succeeds());
  EXPECT_FALSE(has_migration_file(dir / "ws"));
  // A legacy folder that does not exist is no error either: the workspace opens as if none had
  // been given.
  auto absent = open_workspace_store(dir / "ws2", dir / "no-such-folder");
  EXPECT_THAT(absent, Succeeds());
}

TEST(Migration, CorruptLegacyCopyFailsAndKeepsTheTemporaryCopy) {
  TempDir dir;
  make_legacy(dir / "legacy", "delete");
  // A wrong free-list count in the header: the pages copy fine, but
  // "PRAGMA quick_check" reports the damage.
  std::string bytes = read_file(dir / "legacy" / "workspace.sqlite3");
  // Bytes 36 to 39 of the SQLite header hold the number of free pages, big-endian. The fixture
  // deletes nothing, so the true count is 0 and this claims 5.
  const unsigned char wrong_count[4] = {0, 0, 0, 5};
  std::memcpy(bytes.data() + 36, wrong_count, 4);
  write_file(dir / "legacy" / "workspace.sqlite3", bytes);

  auto store = open_workspace_store(dir / "ws", dir / "legacy");
  ASSERT_THAT(store, FailsWith("migration_failed"));
  EXPECT_EQ(store.error().message,
            "Il database originale non supera la verifica. \u00c8 conservato senza modifiche.");
  // No database may remain under the final name, or the next open would take it for an existing
  // workspace and skip the migration.
  EXPECT_FALSE(std::filesystem::exists(dir / "ws" / "workspace.sqlite3"));
  EXPECT_TRUE(has_migration_file(dir / "ws"));
  EXPECT_EQ(read_file(dir / "legacy" / "workspace.sqlite3"), bytes);

  // The next open tries again under a new temporary name.
  EXPECT_THAT(open_workspace_store(dir / "ws", dir / "legacy"), FailsWith("migration_failed"));
  // Two failed opens leave two copies: the second neither reuses nor removes the first one's file.
  const auto names = list_names(dir / "ws");
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n.starts_with("migration-"); }),
            2);
}

TEST(Migration, UnreadableLegacyFileIsStorageError) {
  TempDir dir;
  std::filesystem::create_directories(dir / "legacy");
  // The content lacks the SQLite header text, so the file cannot be read as a database at all.
  // That gives another error code than a copy that reads but fails its check.
  write_file(dir / "legacy" / "workspace.sqlite3", std::string(4096, 'x'));
  EXPECT_THAT(open_workspace_store(dir / "ws", dir / "legacy"), FailsWith("storage_error"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ws" / "workspace.sqlite3"));
}

// Another connection holds the legacy file's exclusive lock while the copy
// starts; the copy waits for it instead of failing.
TEST(Migration, BusyLegacySourceStillCopies) {
  TempDir dir;
  // The rollback journal matters here: in that mode an exclusive transaction shuts out readers,
  // whereas in WAL mode they could go on reading.
  make_legacy(dir / "legacy", "delete");
  auto holder = sqlite::Database::open(dir / "legacy" / "workspace.sqlite3", sqlite::OpenMode::read_write_create);
  ASSERT_THAT(holder, Succeeds());
  ASSERT_THAT(holder->execute("BEGIN EXCLUSIVE"), Succeeds());

  // Starts as an error, so the assertion after the join can pass only if the thread stored a
  // successful result.
  Result<std::unique_ptr<WorkspaceStore>> store = fail(storage_error());
  // 0 means the thread has not reported its id yet; it is atomic because the waiting thread polls
  // it meanwhile.
  std::atomic<pid_t> opener_id{0};
  std::thread opener([&] {
    opener_id = ::gettid();
    store = open_workspace_store(dir / "ws", dir / "legacy");
  });
  // The copy has begun and its thread sleeps: only the held lock keeps it
  // from going on.
  const bool held_up = tesmora::testing::wait_until(std::chrono::seconds(60), [&] {
    // The order matters: the folder is listed only once it exists, and the thread's state counts
    // only after the temporary copy has appeared, since it may also sleep earlier for other
    // reasons.
    return opener_id != 0 && std::filesystem::exists(dir / "ws") && has_migration_file(dir / "ws") &&
           thread_sleeps(opener_id);
  });
  ASSERT_THAT(holder->execute("ROLLBACK"), Succeeds());
  opener.join();
  // Checked only after the lock is released and the thread joined: a failed ASSERT returns from
  // the test, and destroying a joinable std::thread terminates the process.
  ASSERT_TRUE(held_up);

  ASSERT_THAT(store, Succeeds());
  auto found = list_notes(**store, std::nullopt, "preventivo", false);
  ASSERT_THAT(found, Succeeds());
  EXPECT_EQ(found->size(), 1u);
}

}  // namespace
}  // namespace tesmora::workspace
