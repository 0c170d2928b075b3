#include "workspace/store/migration.hpp"

#include <chrono>
#include <string>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "sqlite/backup.hpp"
#include "sqlite/database.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace {

namespace {
constexpr int kPagesPerStep = 64;
constexpr std::chrono::milliseconds kPauseBetweenSteps{10};
}  // namespace

Result<void> migrate_legacy_database(const std::filesystem::path& legacy_file,
                                     const std::filesystem::path& folder) {
  // Declared first so it closes last, after the copy.
  auto legacy = sqlite::Database::open(legacy_file, sqlite::OpenMode::read_only);
  if (!legacy) return fail(legacy.error());

  auto id = random_id();
  if (!id) return fail(id.error());
  const auto temporary = folder / ("migration-" + *id + ".sqlite3");
  {
    auto copy = sqlite::Database::open(temporary, sqlite::OpenMode::read_write_create);
    if (!copy) return fail(copy.error());
    if (auto copied = sqlite::copy_database(*legacy, *copy, kPagesPerStep, kPauseBetweenSteps); !copied) {
      return fail(copied.error());
    }
    auto check = check_database_integrity(*copy);
    if (!check) return fail(check.error());
    if (*check != "ok") return fail(migration_failed());
  }  // the copy is closed here, before it is renamed

  // Never over an existing database: it may have appeared since the caller
  // found none.
  if (!platform::rename_no_replace(temporary, folder / kDatabaseFileName)) return fail(io_error());
  return {};
}

}  // namespace tesmora::workspace
