// A hint that a cache line is wanted soon: the fast matcher's table walk asks for
// the next position's bucket while it still compares the current one.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif

#include "core/inline.h"

QM_ALWAYS_INLINE void core_prefetch(const void *address) {
#if defined(_MSC_VER) && !defined(__clang__)
    _mm_prefetch(static_cast<const char *>(address), _MM_HINT_T0);
#else
    __builtin_prefetch(address);
#endif
}
