/*
 * Takes a connector's writer lock on a file and maps each way of failing to a connector error, so
 * callers can tell a busy writer from a link that needs review.
 */
#include "workspace/connectors/writer_lock.hpp"

#include <algorithm>

#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_errors.hpp"

namespace tesmora::workspace {

Result<platform::FileLock> lock_connector_writer(const Connector& connector, std::uint32_t attempts,
                                                 std::chrono::milliseconds pause) {
  // Capped before the cast, since a count such as 4,294,967,295 does not fit an int.
  const platform::LockRetry retry{static_cast<int>(std::min<std::uint32_t>(attempts, 1'000'000)), pause};
  auto lock = platform::lock_file_no_follow(connector.path("writer.lock"), retry);
  if (lock) return std::move(*lock);
  switch (lock.error()) {
    case platform::NoFollowLockFailure::link:
      return fail(connector_lock_needs_review());
    case platform::NoFollowLockFailure::held:
      return fail(connector_writer_busy());
    case platform::NoFollowLockFailure::open_failed:
    case platform::NoFollowLockFailure::lock_failed:
      // Both leave the switch for the general I/O error below.
      break;
  }
  return fail(io_error());
}

}  // namespace tesmora::workspace
