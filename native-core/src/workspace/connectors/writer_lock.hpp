// The writer lock of one connector: "writer.lock" in its folder, locked
// exclusively with flock so that two windows or two processes of Tesmora
// never change the same connector at once. flock belongs to the open file,
// so a second open in this same process is refused too; callers order their
// own work with the handle's operation_lock, taken first.
//
// The file is created empty (0600) when missing, never written and never
// removed. Dropping the returned lock closes the file and releases it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "platform/file_lock.hpp"

namespace tesmora::workspace {

class Connector;

inline constexpr std::uint32_t kWriterLockAttempts = 600;
inline constexpr std::chrono::milliseconds kWriterLockPause{100};

// Takes the writer lock of `connector` with platform::lock_file_no_follow,
// blocking the calling thread:
//   1. "writer.lock" a symbolic link (lstat, then an O_NOFOLLOW open):
//      "connector_state", no attempt made;
//   2. the file cannot be opened or created (the folder missing): io_error,
//      nothing created;
//   3. up to `attempts` tries of the lock: held elsewhere, pause `pause` and
//      try again; the lock call failing otherwise is io_error;
//   4. still held elsewhere after the last try (and its pause):
//      "connector_busy".
// The limit and pause are for tests; the shipped callers keep the defaults
// (600 tries, 100 ms: about a minute).
[[nodiscard]] Result<platform::FileLock> lock_connector_writer(
    const Connector& connector, std::uint32_t attempts = kWriterLockAttempts,
    std::chrono::milliseconds pause = kWriterLockPause);

}  // namespace tesmora::workspace
