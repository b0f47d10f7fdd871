// How many threads a diff runs at once: no more than the CPUs that the process
// may run on.
#pragma once

#include <cstdint>

// The threads a diff asked for `requested` workers runs (the caller's thread
// included): 0 means every usable CPU; any other request is capped at the
// usable CPUs and is at least 1.
int32_t search_worker_count(int32_t requested);
