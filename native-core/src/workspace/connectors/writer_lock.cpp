#include "workspace/connectors/writer_lock.hpp"

#include <thread>

#include "platform/files.hpp"
#include "workspace/connectors/connector.hpp"

namespace tesmora::workspace {
namespace {

Error lock_review_error() { return Error::make("connector_state", "The connector lock needs review."); }

}  // namespace

Result<platform::FileLock> lock_connector_writer(const Connector& connector, std::uint32_t attempts,
                                                 std::chrono::milliseconds pause) {
  const auto path = connector.path("writer.lock");
  if (platform::is_link(path)) return fail(lock_review_error());
  auto file = platform::LockFile::open(path, /*refuse_link=*/true);
  if (!file) return fail(file.error() == platform::LockFailure::link ? lock_review_error() : io_error());
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    const auto locked = file->try_lock();
    if (locked) return platform::FileLock(std::move(*file));
    if (locked.error() != platform::LockFailure::busy) return fail(io_error());
    std::this_thread::sleep_for(pause);
  }
  return fail("connector_busy", "Another Tesmora window is changing the connector. Try again in a moment.");
}

}  // namespace tesmora::workspace
