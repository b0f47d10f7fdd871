#include "core/memory.h"

#include <cstdint>
#include <cstdlib>

namespace {

int64_t fail_countdown = -1;
bool fail_only_once = false;
uint64_t allocations = 0;

// True when the hook says this allocation must fail.
bool injected_failure() {
    ++allocations;
    if (fail_countdown < 0) {
        return false;
    }
    if (fail_countdown == 0) {
        if (fail_only_once) {
            fail_countdown = -1;
        }
        return true;
    }
    --fail_countdown;
    return false;
}

} // namespace

void *core_alloc(size_t size) {
    if (injected_failure()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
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
    return std::realloc(block, size == 0 ? 1 : size);
}

void core_free(void *block) { std::free(block); }

void core_alloc_fail_after(int64_t successes) {
    fail_countdown = successes;
    fail_only_once = false;
}

void core_alloc_fail_once(int64_t successes) {
    fail_countdown = successes;
    fail_only_once = true;
}

uint64_t core_alloc_count() { return allocations; }
