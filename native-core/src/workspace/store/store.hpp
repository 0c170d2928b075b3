// The opened database of one workspace: its folder and the single SQLite
// connection to "workspace.sqlite3", behind the store lock.
//
// The store lock is the one lock through which every subsystem reaches the
// database of a workspace:
//   1. lock() waits (no time-out) for the lock;
//   2. when the lock is poisoned it answers `store_locked` at once;
//   3. otherwise the holder runs its whole operation, transaction included,
//      on connection(), and releases the lock by dropping the `StoreLock`.
// A holder left by an exception poisons the lock for the rest of the store's
// life: the database may hold half of a change, so every later operation
// answers `store_locked` rather than read state nobody can vouch for.
//
// Functions that are only ever called by a holder take the locked
// `sqlite::Database&` instead of the store and never lock.
//
// Any thread may call lock(); everything else here is constant after opening.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

class WorkspaceStore {
 public:
  WorkspaceStore(std::filesystem::path folder, sqlite::Database connection)
      : folder_(std::move(folder)), connection_(std::move(connection)) {}
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  // The workspace folder the store was opened on.
  const std::filesystem::path& folder() const { return folder_; }

  // Takes the store lock, waiting while another holder has it.
  // Error: `store_locked` when the lock is poisoned (it is then not held).
  [[nodiscard]] Result<StoreLock> lock();

 private:
  // Constant after construction.
  const std::filesystem::path folder_;
  PoisonMutex mutex_;
  // Guarded by mutex_: the connection has no mutex of its own.
  sqlite::Database connection_;
};

// Opens (creating when needed) the store of the workspace in `folder`:
//   - creates the folder, then, when "workspace.sqlite3" does not exist and
//     `legacy_folder` holds a regular file "workspace.sqlite3", copies that
//     legacy database in once (see migration.hpp);
//   - opens the database, applies the whole schema in one immediate
//     transaction and builds the full-text index when it is new;
//   - creates the "notes" folder and brings every note's Markdown file up to
//     date (a file already holding the note's content is not rewritten);
//   - the folder and "notes" are made 0700, the database and its -wal and
//     -shm files 0600, whatever the umask, also when an older version left
//     them readable to others.
// Errors: `io_error` (a folder cannot be created, a mode cannot be set, or
// the database's metadata cannot be read), `storage_error` (open, schema or commit; the
// schema step is then rolled back), the migration's errors, and the first
// error of the note export (the schema is committed then, and notes written
// before it stay written).
[[nodiscard]] Result<std::unique_ptr<WorkspaceStore>> open_workspace_store(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& legacy_folder);

// The text of the first row of "PRAGMA quick_check" ("ok" for a sound
// database). Error: `storage_error`.
[[nodiscard]] Result<std::string> check_database_integrity(sqlite::Database& db);

// The file name of the database inside a workspace folder.
inline constexpr const char* kDatabaseFileName = "workspace.sqlite3";

}  // namespace tesmora::workspace
