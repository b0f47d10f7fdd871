// What the process may still map, for work that must fit an address-space
// limit (RLIMIT_AS on POSIX systems), and what the C heap reserves per thread
// beside a thread's own blocks.
#pragma once

#include <cstdint>

// The bytes of address space the process may still map: its limit less what
// it maps now. -1 when no limit is set, or where it cannot be read.
int64_t core_address_space_left();

// The address space the C heap reserves for a thread when the thread first
// calls it: glibc gives the thread an arena of its own, 64 MiB on 64-bit
// systems (kept after the thread ends, for the next one). 0 where the heap
// reserves nothing per thread.
int64_t core_heap_reserve_per_thread();
