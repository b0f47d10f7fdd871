/*
 * Starts a diff's worker threads into one zeroed record whose count covers only the threads that
 * started, so joining and freeing touch exactly those; freeing joins first.
 */
#include "delta/search/threads/worker_pool.h"

#include "core/memory.h"
#include "core/thread_start.h"
#include "delta/search/search_limits.h"

struct WorkerPool {
    CoreThread *threads;
    int32_t count;
};

WorkerPool *worker_pool_new(int32_t count, void (*main)(void *context), void *context) {
    if (count <= 0) {
        return nullptr;
    }
    auto *pool = static_cast<WorkerPool *>(core_alloc_zeroed(1, sizeof(WorkerPool)));
    if (pool == nullptr) {
        return nullptr;
    }
    pool->threads =
        static_cast<CoreThread *>(core_alloc_zeroed(static_cast<size_t>(count), sizeof(CoreThread)));
    // When the thread array cannot be allocated, the loop never runs and count stays 0, so the
    // pool is freed and null is returned.
    for (int32_t t = 0; pool->threads != nullptr && t < count; ++t) {
        // A thread the system refuses means fewer workers, not an error.
        if (!core_thread_start(&pool->threads[t], main, context, WORKER_STACK_BYTES)) {
            break;
        }
        ++pool->count;
    }
    if (pool->count == 0) {
        worker_pool_free(pool);
        return nullptr;
    }
    return pool;
}

int32_t worker_pool_size(const WorkerPool *pool) {
    // A null pool, which worker_pool_new gives on failure, counts as zero threads.
    return pool == nullptr ? 0 : pool->count;
}

void worker_pool_join(WorkerPool *pool) {
    if (pool == nullptr) {
        return;
    }
    for (int32_t t = 0; t < pool->count; ++t) {
        core_thread_join(&pool->threads[t]);
    }
    // With count at zero, a second join, such as the one inside worker_pool_free, does nothing.
    pool->count = 0;
}

void worker_pool_free(WorkerPool *pool) {
    if (pool == nullptr) {
        return;
    }
    worker_pool_join(pool);
    core_free(pool->threads);
    core_free(pool);
}
