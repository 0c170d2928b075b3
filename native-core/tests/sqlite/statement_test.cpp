/*
 * Tests how values travel into and out of prepared statements: binding, stepping, reading columns,
 * and the helpers query_row and for_each_row built around them. Parameters are numbered from 1 and
 * columns from 0, and both ends of each range are tried. A column can be read only while a row is
 * current, so a successful step comes before the reads. Failures of the layer carry the code
 * storage_error, while an error made by a row reader keeps its own code.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

// Each bound value is stored and read back with its SQLite type.
TEST(Statement, BindsEachKindWithItsType) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  // v has no declared type, so SQLite applies no conversion and keeps each value in the storage
  // class it was bound with; a typed column could change it.
  ASSERT_THAT(db.execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v)"), Succeeds());
  // The explicit length keeps the NUL and the b after it; made from the literal alone, the string
  // would end after the a.
  const std::string nul_text("a\0b", 3);
  // One kind of value: `bind` sets parameter 1, `type` is what SQLite's typeof must report for the
  // stored value, and `check` reads it back from column 0.
  struct Case {
    const char* why;
    std::function<Result<void>(Statement&)> bind;
    const char* type;
    std::function<void(const Statement&)> check;
  };
  const Case cases[] = {
      {"int64 max", [](Statement& s) { return s.bind(1, std::numeric_limits<std::int64_t>::max()); },
       "integer", [](const Statement& s) { EXPECT_EQ(s.integer(0).value(), INT64_MAX); }},
      {"int64 min", [](Statement& s) { return s.bind(1, std::numeric_limits<std::int64_t>::min()); },
       "integer", [](const Statement& s) { EXPECT_EQ(s.integer(0).value(), INT64_MIN); }},
      {"uint64 at the signed limit", [](Statement& s) { return s.bind(1, std::uint64_t{INT64_MAX}); },
       "integer", [](const Statement& s) { EXPECT_EQ(s.integer(0).value(), INT64_MAX); }},
      {"true", [](Statement& s) { return s.bind(1, true); }, "integer",
       [](const Statement& s) { EXPECT_EQ(s.integer(0).value(), 1); }},
      {"false", [](Statement& s) { return s.bind(1, false); }, "integer",
       [](const Statement& s) { EXPECT_EQ(s.integer(0).value(), 0); }},
      {"double", [](Statement& s) { return s.bind(1, 1.5); }, "real",
       [](const Statement& s) { EXPECT_EQ(s.real(0).value(), 1.5); }},
      {"string literal", [](Statement& s) { return s.bind(1, "Čaj"); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.text(0).value(), "Čaj"); }},
      {"text with NUL", [&](Statement& s) { return s.bind(1, nul_text); }, "text",
       [&](const Statement& s) { EXPECT_EQ(s.text(0).value(), nul_text); }},
      {"empty text is not NULL", [](Statement& s) { return s.bind(1, std::string()); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.text(0).value(), ""); }},
      {"empty view without data is not NULL", [](Statement& s) { return s.bind(1, std::string_view()); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.text(0).value(), ""); }},
      {"blob", [&](Statement& s) { return s.bind(1, Blob{nul_text}); }, "blob",
       [&](const Statement& s) { EXPECT_EQ(s.blob(0).value(), nul_text); }},
      {"empty blob is not NULL", [](Statement& s) { return s.bind(1, Blob{}); }, "blob",
       [](const Statement& s) { EXPECT_EQ(s.blob(0).value(), ""); }},
      {"nullptr", [](Statement& s) { return s.bind(1, nullptr); }, "null",
       [](const Statement& s) { EXPECT_EQ(s.optional_text(0).value(), std::nullopt); }},
      {"empty optional", [](Statement& s) { return s.bind(1, std::optional<std::string>()); }, "null",
       [](const Statement& s) { EXPECT_TRUE(s.is_null(0).value()); }},
      {"optional text", [](Statement& s) { return s.bind(1, std::optional<std::string>("x")); }, "text",
       [](const Statement& s) { EXPECT_EQ(s.optional_text(0).value(), "x"); }},
  };
  std::int64_t key = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets a key of its own, starting at 1, so the query below finds just the row that
    // this case inserted.
    ++key;
    // The numbered parameters let each case bind its value as parameter 1, although the key comes
    // first in the column list.
    auto insert = db.prepare("INSERT INTO t(k, v) VALUES(?2, ?1)");
    ASSERT_THAT(insert, Succeeds());
    ASSERT_THAT(c.bind(*insert), Succeeds());
    ASSERT_THAT(insert->bind(2, key), Succeeds());
    ASSERT_THAT(insert->run(), Succeeds());
    auto row = query_row(db, "SELECT v, typeof(v) FROM t WHERE k=?", key);
    ASSERT_THAT(row, Succeeds());
    // The result tells whether the query failed, and the optional inside it whether there was a
    // row; hence the two dereferences below.
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->text(1).value(), c.type);
    c.check(**row);
  }
}

TEST(Statement, RefusesUnboundableValues) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  auto stmt = db.prepare("SELECT ?");
  ASSERT_THAT(stmt, Succeeds());
  // INT64_MAX + 1 is 9223372036854775808, one more than SQLite's signed 64-bit integer can hold.
  // It is refused rather than wrapped to a negative number.
  EXPECT_THAT(stmt->bind(1, std::uint64_t{INT64_MAX} + 1), FailsWith("storage_error"));
  // The statement has one parameter, so 0 and 2 are the nearest numbers outside the range on
  // either side.
  EXPECT_THAT(stmt->bind(0, 1), FailsWith("storage_error"));
  EXPECT_THAT(stmt->bind(2, 1), FailsWith("storage_error"));
}

TEST(Statement, BindAllNeedsExactlyTheParameterCount) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  auto stmt = db.prepare("SELECT ?, ?");
  ASSERT_THAT(stmt, Succeeds());
  EXPECT_THAT(stmt->bind_all(1), FailsWith("storage_error"));
  EXPECT_THAT(stmt->bind_all(1, 2, 3), FailsWith("storage_error"));
  // The two refused calls leave the statement usable: it can still be bound in full and stepped.
  ASSERT_THAT(stmt->bind_all(1, "two"), Succeeds());
  ASSERT_THAT(stmt->step(), Succeeds());
  EXPECT_EQ(stmt->integer(0).value(), 1);
  EXPECT_EQ(stmt->text(1).value(), "two");

  // query_row keeps the same rule. A parameter left without a value is an error here, although
  // SQLite itself would run the statement with NULL in its place.
  EXPECT_THAT(query_row(db, "SELECT ?"), FailsWith("storage_error"));
  EXPECT_THAT(query_row(db, "SELECT 1", 5), FailsWith("storage_error"));
}

// Reading a column as a type other than the stored one is an error, never a conversion.
TEST(Statement, ReadsOnlyTheStoredType) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  // One value of each storage class, in columns 0 to 4. '42' and x'3432' hold the same two bytes,
  // so only the stored type can tell the text from the blob.
  auto stmt = db.prepare("SELECT 42, 1.5, '42', x'3432', NULL");
  ASSERT_THAT(stmt, Succeeds());
  ASSERT_EQ(stmt->step().value(), true);
  // The order follows the SELECT list above, so each name equals its column's index and the loop
  // can compare the two directly.
  enum Column { kInteger, kReal, kText, kBlob, kNull };
  for (int column = kInteger; column <= kNull; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(stmt->integer(column).has_value(), column == kInteger);
    EXPECT_EQ(stmt->real(column).has_value(), column == kReal);
    EXPECT_EQ(stmt->text(column).has_value(), column == kText);
    EXPECT_EQ(stmt->blob(column).has_value(), column == kBlob);
    // optional_text accepts two kinds: text, and NULL, which it gives as an empty optional.
    // is_null on the next line answers for each of the five columns without an error.
    EXPECT_EQ(stmt->optional_text(column).has_value(), column == kText || column == kNull);
    EXPECT_EQ(stmt->is_null(column).value(), column == kNull);
    if (column != kInteger) {
      EXPECT_THAT(stmt->integer(column), FailsWith("storage_error"));
    }
  }
  // The last column is 4, so 5 is the first index past the end.
  EXPECT_THAT(stmt->text(5), FailsWith("storage_error"));
  // A TEXT column whose bytes are not UTF-8 cannot be read as text.
  auto bad = db.prepare("SELECT CAST(x'61ff' AS TEXT)");
  // The cast relabels the bytes 61 ff without checking them, so preparing and stepping succeed and
  // only the read fails. The byte ff never occurs in UTF-8.
  ASSERT_THAT(bad, Succeeds());
  ASSERT_EQ(bad->step().value(), true);
  EXPECT_THAT(bad->text(0), FailsWith("storage_error"));
  // `stmt` still stands on its row here, so this error comes from the negative index and not from
  // a missing row. The step after it finds no second row.
  EXPECT_THAT(stmt->integer(-1), FailsWith("storage_error"));
  EXPECT_EQ(stmt->step().value(), false);
  // No row is current after the statement is done.
  EXPECT_THAT(stmt->integer(0), FailsWith("storage_error"));
}

TEST(Statement, QueryRowTellsNoRowApartFromFailure) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  ASSERT_THAT(db.execute("CREATE TABLE t(id TEXT PRIMARY KEY, n INTEGER NOT NULL)"), Succeeds());
  ASSERT_THAT(db.execute("INSERT INTO t VALUES('a', 1)"), Succeeds());

  auto found = query_row(db, "SELECT n FROM t WHERE id=?", "a");
  ASSERT_THAT(found, Succeeds());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->integer(0).value(), 1);

  // A query that matches nothing succeeds with an empty optional, so a caller has to check the
  // result first and the optional second.
  auto missing = query_row(db, "SELECT n FROM t WHERE id=?", "b");
  ASSERT_THAT(missing, Succeeds());
  EXPECT_FALSE(missing->has_value());

  // A failing step (here a constraint) is an error, not "no row".
  EXPECT_THAT(query_row(db, "INSERT INTO t VALUES(?, ?)", "a", 2), FailsWith("storage_error"));
  // The key "c" is new, so what fails here is the NULL for the NOT NULL column n; the line before
  // it fails on the duplicate key "a".
  EXPECT_THAT(query_row(db, "INSERT INTO t VALUES(?, ?)", "c", nullptr), FailsWith("storage_error"));
}

// Every row reaches the reader in order; the reader's first error, or a
// failing step, ends the walk with that error.
TEST(Statement, ForEachRowReadsEveryRowAndStopsAtTheFirstError) {
  TempDir dir;
  auto db = open_db(dir / "a.sqlite3");
  ASSERT_THAT(db.execute("CREATE TABLE t(n INTEGER NOT NULL)"), Succeeds());
  ASSERT_THAT(db.execute("INSERT INTO t VALUES(3),(1),(2)"), Succeeds());
  // Walks the rows in the order 1, 2, 3 and collects them in `seen` until the value `refused`
  // turns up. The lambda returns a value, so it has to use EXPECT_THAT: gtest's ASSERT macros work
  // only in functions that return void.
  const auto read_up_to = [&](std::int64_t refused, std::vector<std::int64_t>& seen) {
    auto stmt = db.prepare("SELECT n FROM t ORDER BY n");
    EXPECT_THAT(stmt, Succeeds());
    return for_each_row(*stmt, [&](const Statement& row) -> Result<void> {
      auto n = row.integer(0);
      if (!n) return fail(n.error());
      if (*n == refused) return fail(Error::make("refused", "refused"));
      seen.push_back(*n);
      return {};
    });
  };

  std::vector<std::int64_t> all;
  // No row holds 0, so nothing is refused and the walk reaches the end.
  EXPECT_THAT(read_up_to(0, all), Succeeds());
  EXPECT_EQ(all, (std::vector<std::int64_t>{1, 2, 3}));

  std::vector<std::int64_t> before;
  // The row 1 is kept, 2 is refused before it is stored, and 3 is never read. The code is the
  // reader's own, not storage_error.
  EXPECT_THAT(read_up_to(2, before), FailsWith("refused"));
  EXPECT_EQ(before, (std::vector<std::int64_t>{1}));

  // A step that fails midway (json() of a malformed text in the second row)
  // is the walk's error, after the first row was read.
  ASSERT_THAT(db.execute("CREATE TABLE j(v TEXT NOT NULL)"), Succeeds());
  ASSERT_THAT(db.execute("INSERT INTO j VALUES('[1]'),('{')"), Succeeds());
  // Ordering by rowid keeps the order of insertion, so '[1]' comes before '{'. json() is evaluated
  // as each row is stepped to, which lets the first row reach the reader before the second one
  // fails.
  auto failing = db.prepare("SELECT json(v) FROM j ORDER BY rowid");
  ASSERT_THAT(failing, Succeeds());
  int rows = 0;
  EXPECT_THAT(for_each_row(*failing, [&](const Statement&) -> Result<void> {
                ++rows;
                return {};
              }),
              FailsWith("storage_error"));
  EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace tesmora::sqlite
