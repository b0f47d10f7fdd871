/*
 * Caps a requested thread count at the usable CPUs; zero or negative asks for all of them.
 */
#include "delta/search/threads/worker_count.h"

#include "core/cpu_affinity.h"

int32_t search_worker_count(int32_t requested) {
    const int32_t usable = usable_cpu_count();
    if (requested <= 0 || requested > usable) {
        return usable;
    }
    return requested;
}
