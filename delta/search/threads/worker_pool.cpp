#include "delta/search/threads/worker_pool.h"

#include <new>
#include <thread>
#include <vector>

struct WorkerPool {
    std::vector<std::thread> threads;
};

WorkerPool *worker_pool_new(int32_t count, void (*main)(void *context), void *context) {
    auto *pool = new (std::nothrow) WorkerPool();
    if (pool == nullptr) {
        return nullptr;
    }
    try {
        pool->threads.reserve(static_cast<size_t>(count > 0 ? count : 0));
        for (int32_t t = 0; t < count; ++t) {
            pool->threads.emplace_back(main, context);
        }
    } catch (...) {
        // Fewer threads, not an error: those that started stay.
    }
    if (pool->threads.empty()) {
        delete pool;
        return nullptr;
    }
    return pool;
}

int32_t worker_pool_size(const WorkerPool *pool) {
    return pool == nullptr ? 0 : static_cast<int32_t>(pool->threads.size());
}

void worker_pool_join(WorkerPool *pool) {
    if (pool == nullptr) {
        return;
    }
    for (std::thread &thread : pool->threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void worker_pool_free(WorkerPool *pool) {
    worker_pool_join(pool);
    delete pool;
}
