// One SQLite connection, closed when the object goes away.
//
// A `Database` is not thread-safe: connections have no mutex of their own
// (SQLite's multi-thread mode), so their owner serialises every use (the
// workspace store does it with its store lock for its writer, and hands each
// of its readers to one holder at a time). Every fault is
// answered as the `storage_error` value; SQLite's own message is dropped.
//
// Statements prepared from a connection must be destroyed before it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct sqlite3;

namespace tesmora::sqlite {

class Statement;

enum class OpenMode {
  // Read and write, create the file when missing, accept `file:` URIs, no
  // connection mutex (the owner serialises use).
  read_write_create,
  // Read only, no connection mutex (the owner serialises use): the file is
  // never written through this connection.
  read_only,
};

class Database {
 public:
  // Opens the database file at `path`. Error: `storage_error` (nothing is
  // kept open).
  [[nodiscard]] static Result<Database> open(const std::filesystem::path& path, OpenMode mode);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Closes the connection; an open transaction is rolled back.
  ~Database();

  // How long a statement retries while another connection holds a
  // conflicting lock. Error: `storage_error`.
  [[nodiscard]] Result<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // Runs a batch of fixed SQL statements that take no parameters, in order,
  // stopping at the first failure. Never pass text that holds outside input:
  // such values travel only as bound parameters of a `Statement`.
  // Error: `storage_error` (statements before the failing one stay applied).
  [[nodiscard]] Result<void> execute(std::string_view batch);

  // Compiles exactly one statement; trailing text other than white space and
  // semicolons is refused. Error: `storage_error`.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);

  // A pure text function of one argument, `transform`, callable from SQL on
  // this connection as `name(x)`: x is read as UTF-8 text and the result is
  // text; NULL gives NULL. It is declared deterministic and innocuous, so
  // triggers and indexes of the schema may use it. Only a plain function
  // pointer is taken, so the connection never owns state of the caller.
  // Error: `storage_error`.
  using TextFunction = std::string (*)(std::string_view text);
  [[nodiscard]] Result<void> define_text_function(const char* name, TextFunction transform);

  // define_text_function() for every connection this process opens from now
  // on, through this layer or not: for a function the schema's triggers
  // call, without which a second connection to the same database could not
  // write the rows those triggers watch. Registering a name again replaces
  // its function. Any thread may call it.
  static void define_text_function_everywhere(const char* name, TextFunction transform);

  // True while a transaction is open on this connection.
  bool in_transaction() const;

  // The C handle, for the few calls this layer does not wrap (online backup).
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
};

}  // namespace tesmora::sqlite
