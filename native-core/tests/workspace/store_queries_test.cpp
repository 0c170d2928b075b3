/*
 * Checks the small lookup queries that run on an already locked store connection. Rows are
 * inserted by hand, then each query is asked for a row that exists and one that does not, so that
 * an absent row stays distinct from an empty or null column.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "workspace/store/store_queries.hpp"
#include "workspace_fixture.hpp"

namespace tesmora::workspace {
namespace {

using testing::exec;
using testing::StoreTest;

TEST_F(StoreTest, SingleRowQueriesTellNoRowFromEmptyValues) {
  exec(store(),
       "INSERT INTO rooms VALUES('r1','personal','Stanza','2025-01-01T00:00:00.000Z');"
       "INSERT INTO room_files VALUES('f1','r1','s','S','a.txt','text/plain',10,'h','ready','t',NULL);"
       "INSERT INTO room_files VALUES('f2','r1','s','S','b.txt','text/plain',32,'h','ready','t','hello');"
       "INSERT INTO room_file_chunks VALUES('f1',0,x'00ff10');"
       "INSERT INTO room_file_chunks VALUES('f1',1,x'');"
       "INSERT INTO device_writes VALUES('d1','op1','hash','{\"ok\":true}');");
  // Held to the end of the test, because db refers to the connection reached through it.
  auto lock = store().lock();
  ASSERT_THAT(lock, Succeeds());
  auto& db = lock->connection();

  // Sizes 10 and 32 add up to 42 bytes over 2 files; a room without files gives zeros, not an
  // error.
  EXPECT_EQ(room_file_usage(db, "r1").value(), (RoomFileUsage{42, 2}));
  EXPECT_EQ(room_file_usage(db, "none").value(), (RoomFileUsage{0, 0}));

  // The explicit length is needed because the content starts with a zero byte.
  EXPECT_EQ(room_file_chunk(db, "f1", 0).value(), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(room_file_chunk(db, "f1", 1).value(), std::string());
  EXPECT_EQ(room_file_chunk(db, "f1", 2).value(), std::nullopt);

  // Two levels of optional: the outer one says whether the file row exists, the inner one whether
  // its message is null.
  auto null_message = room_file_message(db, "f1");
  ASSERT_THAT(null_message, Succeeds());
  ASSERT_TRUE(null_message->has_value());
  EXPECT_EQ((*null_message)->message, std::nullopt);
  EXPECT_EQ(room_file_message(db, "f2").value()->message, "hello");
  EXPECT_EQ(room_file_message(db, "f3").value(), std::nullopt);

  auto write = find_device_write(db, "d1", "op1");
  ASSERT_THAT(write, Succeeds());
  ASSERT_TRUE(write->has_value());
  EXPECT_EQ((*write)->request_hash, "hash");
  EXPECT_EQ((*write)->result, "{\"ok\":true}");
  EXPECT_EQ(find_device_write(db, "d1", "op2").value(), std::nullopt);

  // A chunk stored as text is a fault, not an empty answer.
  ASSERT_THAT(db.execute("INSERT INTO room_file_chunks VALUES('f1',3,'text')"), Succeeds());
  EXPECT_THAT(room_file_chunk(db, "f1", 3), FailsWith("storage_error"));
}

}  // namespace
}  // namespace tesmora::workspace
