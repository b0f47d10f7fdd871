#include "core/memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The test hook's state. Relaxed loads and stores, never read-modify-write: as
// cheap as plain variables, and threads that allocate at once do not race (their
// counts may then merge, which no single-threaded test sees).
std::atomic<int64_t> fail_countdown{-1};
std::atomic<bool> fail_only_once{false};
std::atomic<uint64_t> allocations{0};

// The hook has counted down to this allocation, or further.
bool countdown_step(int64_t countdown) {
    if (countdown == 0) {
        if (fail_only_once.load(std::memory_order_relaxed)) {
            fail_countdown.store(-1, std::memory_order_relaxed);
        }
        return true;
    }
    fail_countdown.store(countdown - 1, std::memory_order_relaxed);
    return false;
}

// True when the hook says this allocation must fail.
inline bool injected_failure() {
    allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const int64_t countdown = fail_countdown.load(std::memory_order_relaxed);
    return countdown >= 0 && countdown_step(countdown);
}

// The C heap may give null for a size of 0; one byte keeps every block unique.
size_t at_least_one(size_t size) {
    return size == 0 ? 1 : size;
}

} // namespace

void *core_alloc(size_t size) {
    if (injected_failure()) {
        return nullptr;
    }
    return std::malloc(at_least_one(size));
}

void *core_alloc_zeroed(size_t count, size_t size) {
    if (injected_failure()) {
        return nullptr;
    }
    if (count == 0 || size == 0) {
        return std::calloc(1, 1);
    }
    if (count > SIZE_MAX / size) {
        return nullptr;
    }
    return std::calloc(count, size);
}

void *core_realloc(void *block, size_t size) {
    if (injected_failure()) {
        return nullptr;
    }
    return std::realloc(block, at_least_one(size));
}

void core_free(void *block) {
    std::free(block);
}

void core_alloc_fail_after(int64_t successes) {
    fail_countdown.store(successes, std::memory_order_relaxed);
    fail_only_once.store(false, std::memory_order_relaxed);
}

void core_alloc_fail_once(int64_t successes) {
    fail_countdown.store(successes, std::memory_order_relaxed);
    fail_only_once.store(true, std::memory_order_relaxed);
}

uint64_t core_alloc_count() {
    return allocations.load(std::memory_order_relaxed);
}
