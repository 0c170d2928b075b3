#include "sqlite/backup.hpp"

#include <thread>

#include <sqlite3.h>

#include "sqlite/database.hpp"

namespace tesmora::sqlite {

Result<void> copy_database(Database& source, Database& destination, int pages_per_step,
                           std::chrono::milliseconds pause) {
  sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (backup == nullptr) return fail(storage_error());
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(backup, pages_per_step);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(pause);
  }
  // Finished in every case; it reports the step's error again, which is already known.
  const int finish = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE || finish != SQLITE_OK) return fail(storage_error());
  return {};
}

}  // namespace tesmora::sqlite
