// A transaction on one connection that is rolled back unless committed.
//
//   auto tx = Transaction::begin(db, Transaction::Mode::immediate);
//   if (!tx) return fail(tx.error());
//   ... statements; returning early rolls back ...
//   if (auto done = tx->commit(); !done) return fail(done.error());
//
// Same thread rule as `Database`; the connection must outlive the object.
#pragma once

#include "core/error.hpp"

namespace tesmora::sqlite {

class Database;

class Transaction {
 public:
  enum class Mode {
    deferred,   // locks are taken by the first read or write
    immediate,  // the write lock is taken at once, so two writers never both read stale rows
  };

  // BEGIN DEFERRED or BEGIN IMMEDIATE. Error: `storage_error` (no transaction open).
  [[nodiscard]] static Result<Transaction> begin(Database& db, Mode mode);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back when commit() did not succeed and the connection is still
  // inside a transaction; a failing rollback is ignored.
  ~Transaction();

  // COMMIT. Error: `storage_error`; the transaction is then rolled back
  // (SQLite may keep it open after a failed COMMIT, for example on a
  // deferred foreign-key violation).
  [[nodiscard]] Result<void> commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  void rollback_if_open();
  Database* db_;  // null once committed or moved from
};

}  // namespace tesmora::sqlite
