// Copying a whole database with SQLite's online backup, which reads the
// source through its normal locks and so never writes to it.
#pragma once

#include <chrono>

#include "core/error.hpp"

namespace tesmora::sqlite {

class Database;

// Copies every page of `source` into `destination`, `pages_per_step` pages
// at a time. After a step that leaves pages to copy, or that found the
// source busy or locked, sleeps `pause` and steps again, so a writer of the
// source is never held off for long. Any other outcome of a step is
// `storage_error`. Waits as long as the source stays busy.
[[nodiscard]] Result<void> copy_database(Database& source, Database& destination, int pages_per_step,
                                         std::chrono::milliseconds pause);

}  // namespace tesmora::sqlite
