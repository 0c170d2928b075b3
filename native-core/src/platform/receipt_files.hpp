// The files beside a saved state that only ever grow in number: the
// receipts written with each save, and the temporaries an interrupted
// atomic replace (platform/atomic_file.hpp) leaves. Synchronous; every fault is
// ignored (the next call tries again).
#pragma once

#include <cstddef>
#include <filesystem>

namespace tesmora {

// Keeps the newest `keep` receipts ("receipt-*.json" regular files, not
// links) of `folder`: the oldest by modification time, then by name, are
// removed.
void keep_newest_receipts(const std::filesystem::path& folder, std::size_t keep);

// Removes every regular file of `folder` whose name ends in ".tmp". Call it
// only while no writer of that folder can be between the steps of a
// replace.
void remove_leftover_temporaries(const std::filesystem::path& folder);

}  // namespace tesmora
