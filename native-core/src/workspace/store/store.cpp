#include "workspace/store/store.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "sqlite/statement.hpp"
#include "workspace/store/errors.hpp"
#include "workspace/store/migration.hpp"
#include "workspace/store/note_file.hpp"
#include "workspace/store/schema.hpp"

namespace tesmora::workspace {

namespace {

constexpr std::chrono::seconds kBusyTimeout{10};
// The workspace folder and notes/ (owner only), the database and its files.
constexpr unsigned kPrivateFolderMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;

// What the file system says about the database file before the open.
enum class DatabaseFile { present, absent };

// Absent only when the file system answers that no such entry exists; any
// other failure to read its metadata is an error, so an existing database
// that merely cannot be examined is never taken for a missing one.
Result<DatabaseFile> inspect_database_file(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (!ec) return DatabaseFile::present;
  if (ec == std::errc::no_such_file_or_directory) return DatabaseFile::absent;
  return fail(io_error());
}

bool is_legacy_database(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Reads one integer a fixed query answers.
Result<std::int64_t> query_integer(sqlite::Database& db, std::string_view sql) {
  auto row = sqlite::query_row(db, sql);
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());
  return (*row)->integer(0);
}

// Opens the database and applies the schema in one immediate transaction;
// on any failure the connection is closed, which rolls the schema back.
//
// The full-text index holds the NFC form of the notes. It is (re)built from
// the notes when it is new, and once more when its triggers are those of an
// older version, which indexed the texts as saved: those triggers are
// dropped, the schema step creates the current ones, and the index is built
// again, all inside the schema transaction.
Result<sqlite::Database> open_with_schema(const std::filesystem::path& path) {
  // Every connection of the process gets nfc(), so one opened beside the
  // store's own (a reader, a second writer) can write notes too.
  sqlite::Database::define_text_function_everywhere(kSearchTextFunction, &unicode_nfc);
  auto db = sqlite::Database::open(path, sqlite::OpenMode::read_write_create);
  if (!db) return fail(db.error());
  if (auto timeout = db->set_busy_timeout(kBusyTimeout); !timeout) return fail(timeout.error());

  // The statements are finished before the write transaction starts.
  auto index_existed = query_integer(*db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='notes_fts')");
  if (!index_existed) return fail(index_existed.error());
  auto current_triggers = query_integer(
      *db,
      "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN "
      "('notes_search_insert','notes_search_delete','notes_search_update') AND instr(sql,'nfc(new.title)')+"
      "instr(sql,'nfc(old.title)')>0");
  if (!current_triggers) return fail(current_triggers.error());
  const bool rebuild_index = *index_existed == 0 || *current_triggers != 3;

  const auto& steps = schema_steps();
  std::string first = "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; BEGIN IMMEDIATE;";
  if (rebuild_index) first.append(search_index_trigger_drops());
  first.append(steps[0]);
  if (auto done = db->execute(first); !done) return fail(done.error());
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (auto done = db->execute(steps[i]); !done) return fail(done.error());
  }
  // A new index starts empty: index the notes that are already there (an
  // older database); on an empty database this does nothing.
  if (rebuild_index) {
    if (auto done = db->execute(search_index_rebuild()); !done) return fail(done.error());
  }
  if (auto done = db->execute("COMMIT"); !done) return fail(done.error());
  return db;
}

// The database holds every note, the chat history and device tokens' hashes:
// only the owner may read it, whatever the umask. SQLite gives the -wal and
// -shm files it creates the database file's mode, so the database is created
// (an empty file is an empty database) or tightened before SQLite opens it;
// files an older version left readable are tightened too.
Result<void> make_database_private(const std::filesystem::path& database_path) {
  if (platform::UniqueFd created = platform::create_new_file(database_path, kPrivateFileMode); created.valid()) {
    if (!created.close()) return fail(io_error());
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path path = database_path;
    path += suffix;
    if (!platform::set_mode_if_present(path, kPrivateFileMode)) return fail(io_error());
  }
  return {};
}

}  // namespace

Result<StoreLock> WorkspaceStore::lock() {
  auto guard = mutex_.lock();
  if (!guard) return fail(store_locked());
  return StoreLock(std::move(*guard), connection_);
}

// Readers open the file the writer has open for the store's whole life, in
// WAL mode with its -wal and -shm files in place, so they create no file.
Result<StoreReader> WorkspaceStore::read() {
  if (mutex_.poisoned()) return fail(store_locked());
  {
    std::unique_lock lock(readers_mu_);
    reader_given_back_.wait(lock, [&] { return !idle_readers_.empty() || open_readers_ < kMaxStoreReaders; });
    if (!idle_readers_.empty()) {
      sqlite::Database idle = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return StoreReader(*this, std::move(idle));
    }
    ++open_readers_;  // a place for the connection opened below, outside the lock
  }
  auto opened = sqlite::Database::open(folder_ / kDatabaseFileName, sqlite::OpenMode::read_only);
  if (opened) {
    if (auto timeout = opened->set_busy_timeout(kBusyTimeout); timeout) return StoreReader(*this, std::move(*opened));
  }
  {
    std::lock_guard lock(readers_mu_);
    --open_readers_;
  }
  reader_given_back_.notify_one();
  return fail(storage_error());
}

void WorkspaceStore::give_back(sqlite::Database connection) {
  // A connection still inside a transaction would keep its old view of the
  // database for the next reader: it is closed (when the parameter goes),
  // which rolls the transaction back.
  const bool reusable = !connection.in_transaction();
  {
    std::lock_guard lock(readers_mu_);
    if (reusable) {
      idle_readers_.push_back(std::move(connection));  // room reserved at construction
    } else {
      --open_readers_;
    }
  }
  reader_given_back_.notify_one();
}

StoreReader::StoreReader(StoreReader&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), connection_(std::move(other.connection_)) {}

StoreReader::~StoreReader() {
  if (store_) store_->give_back(std::move(connection_));
}

Result<std::string> check_database_integrity(sqlite::Database& db) {
  auto row = sqlite::query_row(db, "PRAGMA quick_check");
  if (!row) return fail(row.error());
  if (!*row) return fail(storage_error());
  return (*row)->text(0);
}

Result<std::unique_ptr<WorkspaceStore>> open_workspace_store(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& legacy_folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !platform::set_mode_if_present(folder, kPrivateFolderMode)) return fail(io_error());
  const auto database_path = folder / kDatabaseFileName;

  if (legacy_folder) {
    auto file = inspect_database_file(database_path);
    if (!file) return fail(file.error());
    const auto legacy_file = *legacy_folder / kDatabaseFileName;
    if (*file == DatabaseFile::absent && is_legacy_database(legacy_file)) {
      if (auto migrated = migrate_legacy_database(legacy_file, folder); !migrated) {
        return fail(migrated.error());
      }
    }
  }

  if (auto made_private = make_database_private(database_path); !made_private) return fail(made_private.error());
  auto db = open_with_schema(database_path);
  if (!db) return fail(db.error());

  std::filesystem::create_directories(folder / kNotesFolderName, ec);
  if (ec || !platform::set_mode_if_present(folder / kNotesFolderName, kPrivateFolderMode)) return fail(io_error());

  auto store = std::make_unique<WorkspaceStore>(folder, std::move(*db));
  // Every note, archived ones included, in one batch. A file that already
  // holds its note's content is left as it is. A file the file system
  // refuses leaves the workspace usable (the notes are in the database) and
  // is tried again at the next opening; any other failure stops the open.
  if (auto written = refresh_note_files(*store); !written) {
    if (written.error().code != "io_error") return fail(written.error());
    store->set_note_files_warning(
        "Alcuni file delle note non sono stati aggiornati: il disco \u00e8 pieno o non scrivibile. "
        "Le note sono al sicuro nell\u2019archivio locale; i file verranno riscritti alla prossima apertura.");
  }
  return store;
}

}  // namespace tesmora::workspace
