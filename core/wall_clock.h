// The system's wall clock, the one platform difference behind it kept here.
#pragma once

#include <cstdint>

// Milliseconds since 1970-01-01 UTC from the most precise wall clock of the system.
uint64_t core_wall_clock_ms();
