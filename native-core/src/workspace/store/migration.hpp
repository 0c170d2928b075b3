// The one-time copy of a legacy workspace database into a workspace folder
// that has no database yet.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace tesmora::workspace {

// Copies the database file `legacy_file` to "workspace.sqlite3" in `folder`
// without ever writing to the legacy file:
//   1. open the legacy file read-only;
//   2. open a new "migration-<random id>.sqlite3" in `folder`;
//   3. copy with SQLite's online backup, 64 pages a step, 10 ms between steps
//      (also while the legacy file is busy or locked by another connection);
//   4. "PRAGMA quick_check" on the copy must answer "ok";
//   5. close the copy and rename it to "workspace.sqlite3", never replacing
//      an existing file of that name.
// Errors: `storage_error` (opening either database, the backup, the check
// query), `random_unavailable`, `migration_failed` (the check did not answer
// "ok"), `io_error` (the rename). After a failure no "workspace.sqlite3" was
// created and the temporary copy, when one was made, stays in `folder`.
[[nodiscard]] Result<void> migrate_legacy_database(const std::filesystem::path& legacy_file,
                                                   const std::filesystem::path& folder);

}  // namespace tesmora::workspace
