// The opened database of one workspace: its folder, the single read-write
// SQLite connection to "workspace.sqlite3" behind the store lock, and a small
// pool of read-only connections to the same file for reads that need no lock.
//
// The store lock is the one lock through which every subsystem writes the
// database of a workspace:
//   1. lock() waits (no time-out) for the lock;
//   2. when the lock is poisoned it answers `store_locked` at once;
//   3. otherwise the holder runs its whole operation, transaction included,
//      on connection(), and releases the lock by dropping the `StoreLock`.
// A holder left by an exception poisons the lock for the rest of the store's
// life: the database may hold half of a change, so every later operation
// answers `store_locked` rather than read state nobody can vouch for.
//
// Readers (read()) take no store lock: each `StoreReader` holds one read-only
// connection of its own, so reads run beside each other and beside a holder
// of the store lock. The database is in WAL mode, so a reader sees only
// committed data, and one read transaction on it sees one committed state of
// the whole database however many writes commit meanwhile (those of other
// processes on the same file included). A reader never writes. At most
// kMaxStoreReaders connections are open; read() waits for one to come back
// when all are handed out.
//
// Functions that are only ever called by a holder take the locked
// `sqlite::Database&` instead of the store and never lock.
//
// Any thread may call lock() and read(); everything else here is constant
// after opening.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/poison_mutex.hpp"
#include "sqlite/database.hpp"

namespace tesmora::workspace {

class WorkspaceStore;

// A held store lock and the connection it guards.
class StoreLock {
 public:
  StoreLock(StoreLock&&) = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  sqlite::Database& connection() const { return *connection_; }

 private:
  friend class WorkspaceStore;
  StoreLock(PoisonMutex::Guard guard, sqlite::Database& connection)
      : guard_(std::move(guard)), connection_(&connection) {}
  PoisonMutex::Guard guard_;
  sqlite::Database* connection_;
};

// A read-only connection of the store's reader pool, held by one caller at a
// time (a `Database` has no mutex of its own). Dropping it gives the
// connection back; one left inside a transaction is closed instead, which
// ends the transaction. The store must outlive it.
class StoreReader {
 public:
  StoreReader(StoreReader&& other) noexcept;
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;
  StoreReader& operator=(StoreReader&&) = delete;
  ~StoreReader();

  sqlite::Database& connection() { return connection_; }

 private:
  friend class WorkspaceStore;
  StoreReader(WorkspaceStore& store, sqlite::Database connection)
      : store_(&store), connection_(std::move(connection)) {}
  WorkspaceStore* store_;  // null once moved from
  sqlite::Database connection_;
};

// Most read-only connections one store keeps open. Reads beyond that many at
// once wait their turn: the machines this runs on have few cores, and every
// connection keeps a page cache of its own.
inline constexpr std::size_t kMaxStoreReaders = 8;

class WorkspaceStore {
 public:
  WorkspaceStore(std::filesystem::path folder, sqlite::Database connection)
      : folder_(std::move(folder)), connection_(std::move(connection)) {
    idle_readers_.reserve(kMaxStoreReaders);  // giving a connection back never allocates
  }
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  // The workspace folder the store was opened on.
  const std::filesystem::path& folder() const { return folder_; }

  // Set when the opening could not bring every note file up to date because
  // the file system refused the writes (a full disk, a read-only folder):
  // the sentence the workspace state shows. The database is whole and the
  // next opening tries the files again.
  const std::optional<std::string>& note_files_warning() const { return note_files_warning_; }
  // Called by the opening only, before the store is shared.
  void set_note_files_warning(std::string text) { note_files_warning_ = std::move(text); }

  // Takes the store lock, waiting while another holder has it.
  // Error: `store_locked` when the lock is poisoned (it is then not held).
  [[nodiscard]] Result<StoreLock> lock();

  // A read-only connection without the store lock: an idle one of the pool,
  // or a new one while fewer than kMaxStoreReaders are open, or else the
  // first one given back (the wait has no time-out). Run a read transaction
  // on it for a consistent view of several statements.
  // Errors: `store_locked` when the store lock is poisoned (a half-done
  // change may have been committed statement by statement), `storage_error`
  // when a new connection cannot be opened.
  [[nodiscard]] Result<StoreReader> read();

 private:
  friend class StoreReader;
  // Takes back a reader's connection; closes it when it is still inside a
  // transaction.
  void give_back(sqlite::Database connection);

  // Constant after construction.
  const std::filesystem::path folder_;
  // Set by the opening before the store is shared; constant afterwards.
  std::optional<std::string> note_files_warning_;
  PoisonMutex mutex_;
  // Guarded by mutex_: the connection has no mutex of its own.
  sqlite::Database connection_;
  // readers_mu_ guards the members below. It is held only to take or give
  // back a connection, never while a connection is opened or used; a
  // connection handed out belongs to its `StoreReader` alone. Declared after
  // connection_, so the readers close before the writer.
  std::mutex readers_mu_;
  std::condition_variable reader_given_back_;
  std::vector<sqlite::Database> idle_readers_;
  std::size_t open_readers_ = 0;  // idle plus handed out, at most kMaxStoreReaders
};

// Opens (creating when needed) the store of the workspace in `folder`:
//   - creates the folder, then, when "workspace.sqlite3" does not exist and
//     `legacy_folder` holds a regular file "workspace.sqlite3", copies that
//     legacy database in once (see migration.hpp);
//   - opens the database, applies the whole schema in one immediate
//     transaction and builds the full-text index when it is new or was kept
//     by an older version's triggers (which indexed texts as saved, not in
//     NFC); every connection the process opens gets the SQL function nfc()
//     those triggers call;
//   - creates the "notes" folder and brings every note's Markdown file up to
//     date (a file already holding the note's content is not rewritten);
//   - the folder and "notes" are made 0700, the database and its -wal and
//     -shm files 0600, whatever the umask, also when an older version left
//     them readable to others.
// A note file the file system will not take (`io_error` of the export: no
// space left, a read-only folder) does not stop the opening: the store opens
// with note_files_warning() set, since the notes themselves are safe in the
// database; the files written before the failure stay written.
// Errors: `io_error` (a folder cannot be created, a mode cannot be set, or
// the database's metadata cannot be read), `storage_error` (open, schema or commit; the
// schema step is then rolled back), the migration's errors, and any other
// error of the note export, such as `invalid_note` (the schema is committed
// then, and notes written before it stay written).
[[nodiscard]] Result<std::unique_ptr<WorkspaceStore>> open_workspace_store(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& legacy_folder);

// The text of the first row of "PRAGMA quick_check" ("ok" for a sound
// database). Error: `storage_error`.
[[nodiscard]] Result<std::string> check_database_integrity(sqlite::Database& db);

// The file name of the database inside a workspace folder.
inline constexpr const char* kDatabaseFileName = "workspace.sqlite3";

}  // namespace tesmora::workspace
