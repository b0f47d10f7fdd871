// A diff's worker threads: started together by one call, joined together
// before the diff returns. The pool owns its threads; nothing else starts or
// joins them.
#pragma once

#include <cstdint>

struct WorkerPool;

// Starts up to `count` threads, each running main(context). The pool holds
// those that started (fewer when the system refuses more); null when none
// started or memory for the pool ran out.
WorkerPool *worker_pool_new(int32_t count, void (*main)(void *context), void *context);
// The threads that started.
int32_t worker_pool_size(const WorkerPool *pool);
// Waits until every thread has returned; the caller first tells them to.
void worker_pool_join(WorkerPool *pool);
// Joins what is still running and frees the pool; null is accepted.
void worker_pool_free(WorkerPool *pool);
