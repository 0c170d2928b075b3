/*
 * Tests that a transaction's changes last only when commit succeeds. The Transaction object works
 * on the connection it was begun with, so statements run through `db` belong to it while it is
 * open. The tests watch in_transaction and the row counts on that same connection, after the
 * object goes out of scope and after a commit that fails.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sqlite/backup.hpp"
#include "sqlite/database.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "sqlite_fixture.hpp"

namespace tesmora::sqlite {
namespace {

using tesmora::testing::TempDir;
using testing::count_rows;
using testing::open_db;

TEST(Transaction, RollsBackUnlessCommitted) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  ASSERT_THAT(db.execute("CREATE TABLE t(v)"), Succeeds());
  {
    auto tx = Transaction::begin(db, Transaction::Mode::immediate);
    ASSERT_THAT(tx, Succeeds());
    EXPECT_TRUE(db.in_transaction());
    ASSERT_THAT(db.execute("INSERT INTO t VALUES(1)"), Succeeds());
    // A second BEGIN inside the open transaction fails and leaves the first alone.
    EXPECT_THAT(Transaction::begin(db, Transaction::Mode::deferred), FailsWith("storage_error"));
    EXPECT_TRUE(db.in_transaction());
  }
  // The scope ended without a commit, so destroying `tx` rolled the insert back. The table itself
  // stays, as it was created before the transaction began.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM t"), 0);

  {
    // Beginning again on the same connection shows that the rollback left it usable. The one row
    // counted at the end is the 2 inserted here.
    auto tx = Transaction::begin(db, Transaction::Mode::deferred);
    ASSERT_THAT(tx, Succeeds());
    ASSERT_THAT(db.execute("INSERT INTO t VALUES(2)"), Succeeds());
    ASSERT_THAT(tx->commit(), Succeeds());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(Transaction, FailedCommitRollsBack) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  // A deferred foreign key is checked at COMMIT, which then fails and leaves
  // the transaction open unless it is rolled back.
  ASSERT_THAT(db.execute("PRAGMA foreign_keys=ON;"
                         "CREATE TABLE parent(id TEXT PRIMARY KEY);"
                         "CREATE TABLE child(p TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"),
              Succeeds());
  auto tx = Transaction::begin(db, Transaction::Mode::immediate);
  ASSERT_THAT(tx, Succeeds());
  // The insert succeeds although the parent table is empty, so the violation is still pending when
  // commit is called.
  ASSERT_THAT(db.execute("INSERT INTO child VALUES('missing')"), Succeeds());
  EXPECT_THAT(tx->commit(), FailsWith("storage_error"));
  // `tx` is still alive at this point, so it was the failed commit that rolled back, not the
  // destructor.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM child"), 0);
}

}  // namespace
}  // namespace tesmora::sqlite
