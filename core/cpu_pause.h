// A hint inside a spin loop that this thread only waits: the CPU slows the loop
// down and gives its core's other thread the room.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include "core/inline.h"

QM_ALWAYS_INLINE void core_cpu_pause() {
#if defined(_MSC_VER) && !defined(__clang__)
    _mm_pause();
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}
