// A workspace store opened on a temporary folder, and direct row access for
// arranging fixtures and checking what the store wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sqlite/statement.hpp"
#include "support/temp_dir.hpp"
#include "workspace/store/store.hpp"

namespace tesmora::workspace::testing {

// Runs a fixed batch on the store's connection under its lock; throws on failure.
inline void exec(WorkspaceStore& store, std::string_view sql) {
  auto lock = store.lock();
  if (!lock || !lock->connection().execute(sql)) throw std::runtime_error("fixture SQL failed");
}

// The single integer answered by `sql`; throws on failure.
inline std::int64_t scalar(WorkspaceStore& store, std::string_view sql) {
  auto lock = store.lock();
  if (!lock) throw std::runtime_error("store locked");
  auto row = sqlite::query_row(lock->connection(), sql);
  if (!row || !*row) throw std::runtime_error("fixture query failed");
  return (*row)->integer(0).value();
}

// Inserts a note row as an older version of the program could have left it.
inline void insert_note(WorkspaceStore& store, std::string_view id, std::string_view space_id,
                        std::string_view title, std::string_view body, std::string_view updated_at,
                        std::string_view label = "", std::int64_t archived = 0) {
  auto lock = store.lock();
  if (!lock) throw std::runtime_error("store locked");
  auto stmt = lock->connection().prepare("INSERT INTO notes VALUES(?,?,?,?,?,1,?,?)");
  if (!stmt || !stmt->bind_all(id, space_id, title, body, label, updated_at, archived) || !stmt->run()) {
    throw std::runtime_error("fixture insert failed");
  }
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = open(); }

  std::unique_ptr<WorkspaceStore> open() {
    auto store = open_workspace_store(folder(), std::nullopt);
    if (!store) throw std::runtime_error("open failed: " + store.error().code);
    return std::move(*store);
  }
  std::filesystem::path folder() const { return dir_ / "ws"; }
  WorkspaceStore& store() { return *store_; }

  tesmora::testing::TempDir dir_;
  std::unique_ptr<WorkspaceStore> store_;
};

}  // namespace tesmora::workspace::testing
