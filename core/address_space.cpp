/*
 * Reports the address space still free under the soft RLIMIT_AS: on Linux, the limit less the
 * mapped pages from /proc/self/statm times the page size; elsewhere, or with no limit, -1. The
 * per-thread heap reserve is fixed at compile time from the C library and the pointer width.
 */
#include "core/address_space.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace {

#if defined(__linux__)
// The bytes mapped now: the first field of /proc/self/statm, in pages.
int64_t mapped_now() {
    std::FILE *file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) {
        return -1;
    }
    long long pages = -1;
    const int read = std::fscanf(file, "%lld", &pages);
    std::fclose(file);
    const long page = sysconf(_SC_PAGESIZE);
    return read == 1 && pages >= 0 && page > 0 ? pages * page : -1;
}
#endif

} // namespace

int64_t core_address_space_left() {
#if defined(__linux__)
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return -1;
    }
    const int64_t mapped = mapped_now();
    if (mapped < 0) {
        return -1;
    }
    // The unsigned limit is clamped so the cast cannot wrap negative; a mapping already past the
    // cap gives 0.
    const auto cap = static_cast<int64_t>(limit.rlim_cur > INT64_MAX ? INT64_MAX : limit.rlim_cur);
    return cap > mapped ? cap - mapped : 0;
#else
    return -1;
#endif
}

int64_t core_heap_reserve_per_thread() {
#if defined(__GLIBC__) && UINTPTR_MAX > 0xFFFFFFFFu
    return int64_t{64} << 20;
#elif defined(__GLIBC__)
    return int64_t{2} << 20;
#else
    return 0;
#endif
}
