// How many threads a diff may run at once: no more than the CPUs that the
// process may run on.
#pragma once

#include <cstdint>

// The CPUs this process may run on: its affinity mask where the platform
// has one, else the hardware's count; at least 1.
int32_t usable_cpu_count();
// The hardware's count of CPUs, at least 1: the answer where no affinity
// mask can be read.
int32_t hardware_cpu_count();

// The threads a diff asked for `requested` workers runs (the caller's thread
// included): 0 means every usable CPU; any other request is capped at the
// usable CPUs and is at least 1.
int32_t search_worker_count(int32_t requested);
