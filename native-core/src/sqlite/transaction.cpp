/*
 * Brackets work on a connection between BEGIN and COMMIT, with a non-null `db_` marking that this
 * object still has to end the transaction.
 */
#include "sqlite/transaction.hpp"

#include <utility>

#include "sqlite/database.hpp"

namespace tesmora::sqlite {

Result<Transaction> Transaction::begin(Database& db, Mode mode) {
  auto begun = db.execute(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return fail(begun.error());
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { rollback_if_open(); }

void Transaction::rollback_if_open() {
  // SQLite rolls back by itself after some errors, and a second ROLLBACK would fail.
  if (db_ && db_->in_transaction()) (void)db_->execute("ROLLBACK");
  db_ = nullptr;
}

Result<void> Transaction::commit() {
  if (!db_) return fail(storage_error());
  if (auto done = db_->execute("COMMIT"); !done) {
    rollback_if_open();
    return fail(done.error());
  }
  // Keeps the destructor from rolling back a later transaction on this connection.
  db_ = nullptr;
  return {};
}

}  // namespace tesmora::sqlite
