#include "sqlite/database.hpp"

#include <utility>

#include <sqlite3.h>

#include "sqlite/statement.hpp"

namespace tesmora::sqlite {

namespace {

int flags_for(OpenMode mode) {
  switch (mode) {
    case OpenMode::read_write_create:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    case OpenMode::read_only:
      return SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
  }
  return SQLITE_OPEN_READONLY;
}

bool only_separators(const char* tail) {
  for (; tail && *tail; ++tail) {
    const char c = *tail;
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path, OpenMode mode) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags_for(mode), nullptr);
  // sqlite3_open_v2 may hand back a handle even when it fails; it must be closed.
  Database owner(db);
  if (rc != SQLITE_OK || db == nullptr) return fail(storage_error());
  return owner;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  // close_v2 defers the close when a statement is still alive instead of
  // failing; the statements' own destructors then finish it.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<void> Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) {
    return fail(storage_error());
  }
  return {};
}

Result<void> Database::execute(std::string_view batch) {
  // sqlite3_exec needs a terminated string.
  const std::string text(batch);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(storage_error());
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  Statement owner(stmt);
  if (rc != SQLITE_OK || stmt == nullptr) return fail(storage_error());
  // `tail` points into `sql`, which need not be terminated: look only at the rest of the view.
  const std::string rest(tail, sql.data() + sql.size());
  if (!only_separators(rest.c_str())) return fail(storage_error());
  return owner;
}

bool Database::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

}  // namespace tesmora::sqlite
