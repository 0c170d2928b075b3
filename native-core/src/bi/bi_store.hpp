// The store of the saved BI connection (connection.v1.enc and its lock file
// connection.lock in the BI folder) and the handle of the BI window's
// automatic sign-in. Any thread may call these; errors are values.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "core/error.hpp"

namespace tesmora::bi {

struct BiStore {
  std::filesystem::path folder;
};

// The BI window's current automatic sign-in. The sign-in task stops once
// `cancelled` is set.
struct BiSession {
  std::atomic<bool> cancelled{false};
};

// Prepares `folder` (created with its parents; a link or a folder that is
// not a private local folder is refused) and answers its store. Error:
// bi_store_error.
[[nodiscard]] Result<BiStore> open_bi_store(const std::filesystem::path& folder);

// Deletes the saved connection and its vault key. Errors: bi_busy when
// another process holds connection.lock, bi_store_error, and the vault's own.
[[nodiscard]] Result<void> forget_bi_connection(const BiStore& store);

Error bi_store_error();

}  // namespace tesmora::bi
