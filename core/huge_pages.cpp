/*
 * Asks Linux for transparent huge pages under a block; elsewhere it does nothing.
 */
#include "core/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void core_advise_huge_pages(void *block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t page = 4096;
    const auto start = reinterpret_cast<uintptr_t>(block);
    // Start rounds up and end rounds down to 4096, so only whole pages inside the block are
    // advised: 5000 to 13000 gives 8192 to 12288.
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + size) & ~(page - 1);
    if (end > first) {
        // Advice that is refused leaves ordinary pages: nothing to report.
        (void)madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)size;
#endif
}
