/*
 * Copies a table of 2000 blobs from a read-only connection into a second database file, then
 * checks the rows of the copy and that the source file still has the same bytes.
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

TEST(Backup, CopiesEveryPageAndLeavesTheSourceAlone) {
  TempDir dir;
  {
    auto source = open_db(dir / "source.sqlite3");
    // The recursive query yields 1 to 2000: the row 1999 still passes i<2000 and adds the last
    // one. At 200 bytes a row that is about 400 KB, so the copy has many pages to move.
    ASSERT_THAT(source.execute("CREATE TABLE t(v);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                               " INSERT INTO t SELECT randomblob(200) FROM n;"),
                Succeeds());
  }
  // Read once the scope above has closed the writing connection, so these are the bytes of the
  // finished file.
  const std::string before = tesmora::testing::read_file(dir / "source.sqlite3");
  auto source = Database::open(dir / "source.sqlite3", OpenMode::read_only);
  ASSERT_THAT(source, Succeeds());
  auto copy = open_db(dir / "copy.sqlite3");
  ASSERT_THAT(copy_database(*source, copy, 8, std::chrono::milliseconds(0)), Succeeds());
  EXPECT_EQ(count_rows(copy, "SELECT COUNT(*) FROM t"), 2000);
  EXPECT_EQ(count_rows(copy, "SELECT COUNT(*) FROM t WHERE length(v)=200"), 2000);
  EXPECT_EQ(tesmora::testing::read_file(dir / "source.sqlite3"), before);
}

}  // namespace
}  // namespace tesmora::sqlite
