// How many CPUs this process may run on: the platform's affinity mask where it
// has one, else the hardware's count.
#pragma once

#include <cstdint>

// The CPUs this process may run on: its affinity mask where the platform has
// one, else the hardware's count; at least 1.
int32_t usable_cpu_count();
// The hardware's count of CPUs, at least 1: the answer where no affinity mask
// can be read.
int32_t hardware_cpu_count();
