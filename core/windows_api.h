// <windows.h> for the few calls the core makes to Windows (the precise wall
// clock, the process's affinity mask): lean, and without the min and max
// macros. Some toolchains define the switches already (mingw-w64's libstdc++
// defines NOMINMAX). Elsewhere this header declares nothing.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
