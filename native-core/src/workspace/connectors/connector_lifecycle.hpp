// Stopping the handles of the built-in connectors: what the program's
// connector shutdown mode does with them. Blocks the calling thread; errors
// are values.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/writer_lock.hpp"

namespace tesmora::workspace {

inline constexpr std::uint64_t kStartupEntryTimeoutSeconds = 20;

// How long a shutdown waits for the writer lock; tests shorten it.
struct WriterLockWait {
  std::uint32_t attempts = kWriterLockAttempts;
  std::chrono::milliseconds pause = kWriterLockPause;
};

// For one connector, under its operation_lock and then its writer lock:
// loads the state (its error ends it); with a verified active release, a
// supported launcher and an existing version folder, stops the connector
// (drain_rounds; the outcome dropped) and runs "--startup-entry" "off"
// (20 s), whose error is the result. Otherwise nothing runs: success.
// Writes no state, notice or receipt.
[[nodiscard]] Result<void> shutdown_connector(const std::shared_ptr<Connector>& connector,
                                              WriterLockWait wait = {});

// shutdown_connector for every handle at once, one thread each, and returns
// when all have finished; the outcomes are dropped.
void shutdown_connectors(const std::vector<std::shared_ptr<Connector>>& connectors, WriterLockWait wait = {});

}  // namespace tesmora::workspace
