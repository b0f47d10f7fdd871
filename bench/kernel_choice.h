// The benchmark programs' --kernel option: a search kernel by its name.
#pragma once

#include <cstdint>
#include <cstring>

#include "delta/search/kernels/search_kernels.h"

// The kernel called `name` (scalar, avx2, avx512), or null when this build or this CPU
// has none by that name.
inline const SearchKernel *kernel_named(const char *name) {
    for (int32_t id = 0; id < SEARCH_KERNEL_COUNT; ++id) {
        const SearchKernel *kernel = search_kernel_get(id);
        if (kernel != nullptr && std::strcmp(kernel->name, name) == 0) {
            return kernel;
        }
    }
    return nullptr;
}
