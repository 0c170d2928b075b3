/*
 * Owns one compiled statement and turns SQLite's result codes into `Result` values. Parameters go
 * in through the bind_* functions, step() moves to a row, and the readers check the column through
 * expect_type() or is_null() before they fetch it. The handle is the only state, so a reader sees
 * whatever row the last step() left.
 */
#include "sqlite/statement.hpp"

#include <sqlite3.h>

#include "core/text.hpp"

namespace tesmora::sqlite {

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, self-assignment would finalise the handle and then keep the dead pointer.
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

namespace {
// Shared by the binders and reset(): any code but SQLITE_OK becomes the one error value.
Result<void> bound(int rc) {
  if (rc != SQLITE_OK) return fail(storage_error());
  return {};
}
}  // namespace

Result<void> Statement::bind_null(int position) { return bound(sqlite3_bind_null(stmt_, position)); }

Result<void> Statement::bind_int64(int position, std::int64_t value) {
  return bound(sqlite3_bind_int64(stmt_, position, value));
}

Result<void> Statement::bind_double(int position, double value) {
  return bound(sqlite3_bind_double(stmt_, position, value));
}

Result<void> Statement::bind_text(int position, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's text may go away.
  // An empty view may have no data pointer, which SQLite would bind as NULL:
  // an empty text stays an empty text.
  const char* bytes = value.data() != nullptr ? value.data() : "";
  return bound(sqlite3_bind_text64(stmt_, position, bytes, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int position, std::string_view bytes) {
  // A null pointer would bind NULL; an empty blob must stay an empty blob.
  static const char kEmpty = 0;
  return bound(sqlite3_bind_blob64(stmt_, position, bytes.empty() ? &kEmpty : bytes.data(),
                                   bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // A lock conflict (SQLITE_BUSY) ends here too, so callers cannot tell it from other failures.
  return fail(storage_error());
}

Result<void> Statement::run() {
  // A statement that yields rows, such as an INSERT with RETURNING, reports done only after its
  // rows have been stepped past.
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

// sqlite3_reset repeats the error of a failed last step, so an error here can be that earlier one.
Result<void> Statement::reset() { return bound(sqlite3_reset(stmt_)); }

Result<void> Statement::expect_type(int column, int sqlite_type) const {
  // sqlite3_data_count is 0 when no row is current, so reading before step() or after the last row
  // is refused. With two columns, 0 and 1 pass and 2 fails.
  if (column < 0 || column >= sqlite3_data_count(stmt_)) return fail(storage_error());
  // Checked before any fetch, because SQLite's column functions convert silently: the integer 7
  // would come back as the text "7".
  if (sqlite3_column_type(stmt_, column) != sqlite_type) return fail(storage_error());
  return {};
}

Result<std::string> Statement::text(int column) const {
  if (auto ok = expect_type(column, SQLITE_TEXT); !ok) return fail(ok.error());
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked after sqlite3_column_text, so the size is that of the UTF-8 form; it counts bytes, and
  // embedded zero bytes are kept.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr) return fail(storage_error());  // out of memory
  std::string value(bytes, static_cast<std::size_t>(size));
  // Everything above this layer may hand a text to JSON, which needs UTF-8.
  if (!is_valid_utf8(value)) return fail(storage_error());
  return value;
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  // is_null() also checks the range, so a missing column is an error and not nullopt.
  auto null = is_null(column);
  if (!null) return fail(null.error());
  if (*null) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (auto ok = expect_type(column, SQLITE_INTEGER); !ok) return fail(ok.error());
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<double> Statement::real(int column) const {
  // An integer is refused, not widened: the result of `SELECT 1` fails here.
  if (auto ok = expect_type(column, SQLITE_FLOAT); !ok) return fail(ok.error());
  return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::blob(int column) const {
  auto bytes = blob_view(column);
  if (!bytes) return fail(bytes.error());
  return std::string(*bytes);
}

Result<std::string_view> Statement::blob_view(int column) const {
  if (auto ok = expect_type(column, SQLITE_BLOB); !ok) return fail(ok.error());
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // Tested before the pointer: SQLite returns null for a zero-length blob, which is a valid value.
  if (size == 0) return std::string_view();
  if (bytes == nullptr) return fail(storage_error());  // out of memory
  return std::string_view(bytes, static_cast<std::size_t>(size));
}

Result<bool> Statement::is_null(int column) const {
  // Repeats the range check of expect_type(), since here NULL is an answer and not a type error.
  if (column < 0 || column >= sqlite3_data_count(stmt_)) return fail(storage_error());
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace tesmora::sqlite
