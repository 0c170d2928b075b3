// The C library allocator's settings for a program of many short-lived
// threads (the device interface runs one per connection and request). Left
// to itself glibc gives each contending thread an arena of its own, up to
// eight per core, and raises its mmap and trim thresholds after every large
// block freed: memory freed after a burst of connections then stays with the
// process, arena by arena. tune_allocator() fixes both: a few arenas, large
// blocks (request bodies, answers) mapped on their own and unmapped when
// freed, and the free top of an arena given back past a small threshold.
//
// Threads: call once at the start of main, before any thread starts.
#pragma once

namespace tesmora::platform {

// Arenas the allocator may use, whatever the number of threads.
inline constexpr int kMallocArenas = 2;
// Blocks of this size or more get a mapping of their own.
inline constexpr int kMallocMmapThreshold = 256 * 1024;
// Free memory at an arena's top past this size goes back to the system.
inline constexpr int kMallocTrimThreshold = 1024 * 1024;

// Applies the settings above; false when the allocator refused one (the
// program runs on with the allocator's defaults for it).
bool tune_allocator();

// Gives the free pages inside the arenas back to the system. Blocks freed
// by many threads leave free space between blocks still in use, which no
// threshold returns; this does (taking each arena's lock for a moment). Any
// thread may call it.
void release_free_memory();

}  // namespace tesmora::platform
