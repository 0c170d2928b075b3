#include "platform/allocator.hpp"

#include <malloc.h>

namespace tesmora::platform {

bool tune_allocator() {
  // Setting either threshold also stops glibc from raising them on its own.
  bool applied = mallopt(M_ARENA_MAX, kMallocArenas) == 1;
  applied = mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold) == 1 && applied;
  applied = mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold) == 1 && applied;
  return applied;
}

void release_free_memory() { (void)malloc_trim(0); }

}  // namespace tesmora::platform
