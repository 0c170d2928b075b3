/*
 * Tests the connection layer against real database files, with a fresh temporary folder for each
 * test. They cover opening, the read-only mode, preparing a single statement, running a script,
 * and C++ functions called from SQL. A refused operation shows as the code storage_error, and
 * where it could have left a trace, the test also looks at the file or the tables afterwards.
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

TEST(Database, OpenFailuresAreStorageErrors) {
  TempDir dir;
  EXPECT_THAT(Database::open(dir / "missing.sqlite3", OpenMode::read_only), FailsWith("storage_error"));
  EXPECT_THAT(Database::open(dir / "no-folder" / "x.sqlite3", OpenMode::read_write_create),
              FailsWith("storage_error"));
  // The refused read-only open must not have created the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite3"));

  ASSERT_THAT(Database::open(dir / "new.sqlite3", OpenMode::read_write_create), Succeeds());
  EXPECT_TRUE(std::filesystem::exists(dir / "new.sqlite3"));
}

TEST(Database, ReadOnlyConnectionCannotWrite) {
  TempDir dir;
  {
    auto db = open_db(dir / "a.sqlite3");
    ASSERT_THAT(db.execute("CREATE TABLE t(v)"), Succeeds());
  }
  auto ro = Database::open(dir / "a.sqlite3", OpenMode::read_only);
  ASSERT_THAT(ro, Succeeds());
  // The table exists and the statement is valid, so the refusal comes from the open mode; the
  // count then shows that nothing was stored.
  EXPECT_THAT(ro->execute("INSERT INTO t VALUES(1)"), FailsWith("storage_error"));
  EXPECT_EQ(count_rows(*ro, "SELECT COUNT(*) FROM t"), 0);
}

TEST(Database, PrepareCompilesExactlyOneStatement) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  struct Case {
    const char* sql;
    bool ok;
  };
  // A closing semicolon and the white space after it still belong to the one statement. A second
  // statement or an empty text is refused, as is SQL that does not compile.
  const Case cases[] = {
      {"SELECT 1", true},
      {"SELECT 1;", true},
      {"SELECT 1 ; \n", true},
      {"SELEC 1", false},
      {"SELECT * FROM missing_table", false},
      {"SELECT 1; SELECT 2", false},
      {"SELECT 1; DROP TABLE x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.ok) {
      EXPECT_THAT(db.prepare(c.sql), Succeeds());
    } else {
      EXPECT_THAT(db.prepare(c.sql), FailsWith("storage_error"));
    }
  }
  // A view that is not terminated where the statement ends.
  const std::string text = "SELECT 7XYZ";
  // The view covers the 8 characters "SELECT 7". Reading on to the end of the string would hand
  // SQLite the token 7XYZ instead, so the value 7 shows that the view's length is kept to.
  auto stmt = db.prepare(std::string_view(text).substr(0, 8));
  ASSERT_THAT(stmt, Succeeds());
  ASSERT_THAT(stmt->step(), Succeeds());
  EXPECT_EQ(stmt->integer(0).value(), 7);
}

TEST(Database, ExecuteStopsAtFirstFailure) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  EXPECT_THAT(db.execute("CREATE TABLE a(v); CREATE TABLE a(v); CREATE TABLE b(v);"),
              FailsWith("storage_error"));
  // Outside a transaction each statement commits by itself, so the first CREATE stays although the
  // second fails as a duplicate. The third is not reached, and b has no entry.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='a'"), 1);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='b'"), 0);
}

std::string bracketed(std::string_view text) { return "[" + std::string(text) + "]"; }

TEST(Database, TextFunctionServesQueriesAndTriggers) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  ASSERT_THAT(db.define_text_function("bracketed", &bracketed), Succeeds());
  // A trigger of the schema may call it: it is innocuous.
  ASSERT_THAT(db.execute("CREATE TABLE t(v); CREATE TABLE log(v);"
                         "CREATE TRIGGER t_log AFTER INSERT ON t BEGIN INSERT INTO log VALUES(bracketed(new.v)); END;"
                         "INSERT INTO t VALUES('a'), (NULL), (12), ('');"),
              Succeeds());
  // group_concat skips NULL, so coalesce gives the NULL row a visible word. That entry shows that
  // a NULL argument yields NULL and not "[]", which is what the empty text gives. The integer 12
  // reaches the function as its text.
  auto stmt = db.prepare("SELECT group_concat(coalesce(v, 'null'), ',') FROM log");
  ASSERT_THAT(stmt, Succeeds());
  ASSERT_THAT(stmt->step(), Succeeds());
  EXPECT_EQ(stmt->text(0).value(), "[a],null,[12],[]");
}

std::string starred(std::string_view text) { return "*" + std::string(text) + "*"; }

TEST(Database, TextFunctionEverywhereReachesConnectionsOpenedLater) {
  TempDir dir;
  Database::define_text_function_everywhere("starred", &starred);
  // The order matters: the first mode creates the file that the read-only open then needs. Both
  // connections are opened after the function was registered, and neither registers it itself.
  for (const auto mode : {OpenMode::read_write_create, OpenMode::read_only}) {
    auto db = Database::open(dir / "a.sqlite3", mode);
    ASSERT_THAT(db, Succeeds());
    auto stmt = db->prepare("SELECT starred('x')");
    ASSERT_THAT(stmt, Succeeds());
    ASSERT_THAT(stmt->step(), Succeeds());
    EXPECT_EQ(stmt->text(0).value(), "*x*");
  }
}

}  // namespace
}  // namespace tesmora::sqlite
