// The kernels of the search's passes, and the one a new search takes: the
// best that this CPU runs, chosen once per process. Tests may pick another
// (every kernel must give byte-identical results); nothing else can, so the
// module has no setting for it.
#pragma once

#include <cstdint>

#include "delta/search/kernels/search_passes.h"

enum SearchKernelId : int32_t {
    SEARCH_KERNEL_SCALAR = 0,
    SEARCH_KERNEL_AVX2 = 1,
    SEARCH_KERNEL_AVX512 = 2,
    SEARCH_KERNEL_COUNT = 3,
};

struct SearchKernel {
    int32_t id;
    const char *name;
    SearchPass forward;
    SearchPass backward;
};

// The kernel `id`, or null when this build or this CPU cannot run it.
const SearchKernel *search_kernel_get(int32_t id);
// The best kernel this CPU runs (decided on the first call).
const SearchKernel *search_kernel_best();
// The kernel that searches created from now on take: the best one, unless a
// test chose another.
const SearchKernel *search_kernel_active();

// Test seam: searches created from now on take `kernel` (one that
// search_kernel_get gave, or a wrapper of one, as the benchmark's visit
// counter); null returns to the best one.
void search_kernel_use_for_tests(const SearchKernel *kernel);
