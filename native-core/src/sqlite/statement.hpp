// One compiled SQL statement with positional parameters, finalised when the
// object goes away, and the typed reading of its current row.
//
// Values reach SQL only as bound parameters. Row reading is strict: a column
// whose stored type is not the one asked for is an error value, never a
// silent conversion (an integer is not read as text, NULL is not an empty
// text). Every fault is `storage_error`. Same thread rule as `Database`.
//
//   auto stmt = db.prepare("SELECT name FROM spaces WHERE id=?");
//   if (!stmt) return fail(stmt.error());
//   if (auto bound = stmt->bind_all(id); !bound) return fail(bound.error());
//   auto row = stmt->step();                 // true: a row is ready
//   if (!row) return fail(row.error());
//   if (!*row) return fail(my_not_found());
//   auto name = stmt->text(0);
//
// Every row of a query goes through for_each_row:
//
//   auto read = sqlite::for_each_row(*stmt, [&](const sqlite::Statement& row) -> Result<void> {
//     auto name = row.text(0);
//     if (!name) return fail(name.error());
//     names.push_back(std::move(*name));
//     return {};
//   });
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "sqlite/database.hpp"

struct sqlite3_stmt;

namespace tesmora::sqlite {

// Bytes bound as a BLOB (a text view would bind as TEXT).
struct Blob {
  std::string_view bytes;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds `value` to the parameter at `position` (1 is the first). Accepted:
  // integers and bool (INTEGER; an unsigned value above the signed 64-bit
  // range is refused), floating point (REAL), texts (TEXT), `Blob` (BLOB),
  // nullptr / std::nullopt (NULL) and std::optional of any of these.
  // Error: `storage_error` (position out of range included).
  template <class T>
  [[nodiscard]] Result<void> bind(int position, const T& value);

  // Binds every argument in order, from position 1. The number of arguments
  // must equal the statement's parameter count. Error: `storage_error`.
  template <class... Args>
  [[nodiscard]] Result<void> bind_all(const Args&... args);

  // Runs the statement up to its next row: true when a row is ready to read,
  // false when the statement is done. Error: `storage_error`.
  [[nodiscard]] Result<bool> step();
  // Steps until the statement is done, ignoring any rows. Error: `storage_error`.
  [[nodiscard]] Result<void> run();
  // Makes the statement ready to run again; bindings stay. Error: `storage_error`.
  [[nodiscard]] Result<void> reset();

  // Reading the current row (after step() answered true). Error
  // `storage_error` when the column does not exist or holds another type.
  // A TEXT column must also hold valid UTF-8.
  [[nodiscard]] Result<std::string> text(int column) const;
  // TEXT or NULL (nullopt).
  [[nodiscard]] Result<std::optional<std::string>> optional_text(int column) const;
  [[nodiscard]] Result<std::int64_t> integer(int column) const;
  [[nodiscard]] Result<double> real(int column) const;
  // The bytes of a BLOB column.
  [[nodiscard]] Result<std::string> blob(int column) const;
  // The same bytes without a copy, valid until the next step() or reset().
  [[nodiscard]] Result<std::string_view> blob_view(int column) const;
  // True when the column holds NULL.
  [[nodiscard]] Result<bool> is_null(int column) const;

  int parameter_count() const;
  int column_count() const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  [[nodiscard]] Result<void> bind_null(int position);
  [[nodiscard]] Result<void> bind_int64(int position, std::int64_t value);
  [[nodiscard]] Result<void> bind_double(int position, double value);
  [[nodiscard]] Result<void> bind_text(int position, std::string_view value);
  [[nodiscard]] Result<void> bind_blob(int position, std::string_view bytes);
  [[nodiscard]] Result<void> expect_type(int column, int sqlite_type) const;

  sqlite3_stmt* stmt_ = nullptr;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class>
inline constexpr bool kUnsupported = false;
}  // namespace detail

template <class T>
Result<void> Statement::bind(int position, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return bind_int64(position, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) return fail(storage_error());
    }
    return bind_int64(position, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bind_double(position, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return bind_null(position);
  } else if constexpr (std::is_same_v<T, Blob>) {
    return bind_blob(position, value.bytes);
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) return bind_null(position);
    return bind(position, *value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return bind_text(position, std::string_view(value));
  } else {
    static_assert(detail::kUnsupported<T>, "no SQLite binding for this type");
  }
}

template <class... Args>
Result<void> Statement::bind_all(const Args&... args) {
  if (parameter_count() != static_cast<int>(sizeof...(Args))) return fail(storage_error());
  Result<void> outcome;
  int position = 0;
  // Stops at the first failure: `&&` short-circuits the fold.
  (void)((outcome = bind(++position, args), outcome.has_value()) && ...);
  return outcome;
}

// Prepares `sql`, binds `args` and steps once: the statement positioned on
// its first row, or nullopt when there is none (each caller turns that into
// its own not-found error). Error: `storage_error`, also when the number of
// arguments differs from the statement's parameters.
template <class... Args>
[[nodiscard]] Result<std::optional<Statement>> query_row(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Statement>();
  return std::optional<Statement>(std::move(*stmt));
}

// Steps `stmt` (prepared and bound) until it is done, handing each row to
// `read` (called as `read(const Statement&)`, answering Result<void>) in row
// order. The first error, of a step or of `read`, ends the walk and is the
// answer; the rows before it were read. Error: `storage_error`, those of
// `read`.
template <class Read>
[[nodiscard]] Result<void> for_each_row(Statement& stmt, Read&& read) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    if (auto done = read(std::as_const(stmt)); !done) return fail(done.error());
  }
}

}  // namespace tesmora::sqlite
