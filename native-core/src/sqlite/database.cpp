#include "sqlite/database.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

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

// Calls the TextFunction kept as the function's user data.
void call_text_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (bytes == nullptr) {  // out of memory while converting the value
    sqlite3_result_error_nomem(context);
    return;
  }
  const auto transform = reinterpret_cast<Database::TextFunction>(sqlite3_user_data(context));
  try {
    const std::string result =
        transform(std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_text64(context, result.data(), result.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

// The functions every new connection gets (define_text_function_everywhere).
struct EverywhereFunctions {
  std::mutex mu;  // guards functions
  std::vector<std::pair<std::string, Database::TextFunction>> functions;
};

EverywhereFunctions& everywhere_functions() {
  static EverywhereFunctions registry;
  return registry;
}

// SQLite's automatic extension: runs for each connection as it opens.
int define_everywhere_functions(sqlite3* db, const char**, const sqlite3_api_routines*) {
  auto& registry = everywhere_functions();
  std::lock_guard lock(registry.mu);
  for (const auto& [name, transform] : registry.functions) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    const int rc = sqlite3_create_function_v2(db, name.c_str(), 1, flags, reinterpret_cast<void*>(transform),
                                              &call_text_function, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

void Database::define_text_function_everywhere(const char* name, TextFunction transform) {
  auto& registry = everywhere_functions();
  {
    std::lock_guard lock(registry.mu);
    auto found = std::ranges::find_if(registry.functions, [&](const auto& entry) { return entry.first == name; });
    if (found != registry.functions.end()) {
      found->second = transform;
    } else {
      registry.functions.emplace_back(name, transform);
    }
  }
  // Registering the same entry point twice keeps one.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&define_everywhere_functions));
}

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

Result<void> Database::define_text_function(const char* name, TextFunction transform) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(db_, name, 1, flags, reinterpret_cast<void*>(transform), &call_text_function,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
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
