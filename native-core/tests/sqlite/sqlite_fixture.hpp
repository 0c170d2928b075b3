// Small helpers shared by the SQLite layer's tests; they throw on failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "sqlite/database.hpp"
#include "sqlite/statement.hpp"

namespace tesmora::sqlite::testing {

inline Database open_db(const std::filesystem::path& path) {
  auto db = Database::open(path, OpenMode::read_write_create);
  if (!db) throw std::runtime_error("open failed");
  return std::move(*db);
}

// The integer in the first column of the first row of `sql`.
inline std::int64_t count_rows(Database& db, std::string_view sql) {
  auto row = query_row(db, sql);
  if (!row || !*row) throw std::runtime_error("count failed");
  return (*row)->integer(0).value();
}

}  // namespace tesmora::sqlite::testing
