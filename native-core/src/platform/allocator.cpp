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

// AddressSanitizer brings an allocator of its own and leaves glibc's arenas
// unset; glibc's malloc_trim then walks arenas that were never made and
// crashes. There is nothing of glibc's to give back in such a build.
#if defined(__SANITIZE_ADDRESS__)
void release_free_memory() {}
#else
void release_free_memory() { (void)malloc_trim(0); }
#endif

}  // namespace tesmora::platform
