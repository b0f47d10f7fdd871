/*
 * Grows and frees the work stack's array. The first growth allocates 64 steps and each later one
 * doubles; a failure sets out_of_memory.
 */
#include "delta/search/search_tasks.h"

#include <cstddef>

#include "core/memory.h"

namespace {

constexpr uint32_t INITIAL_TASK_CAPACITY = 64;

} // namespace

bool search_tasks_grow(SearchTasks *tasks) {
    uint32_t capacity = tasks->capacity == 0 ? INITIAL_TASK_CAPACITY : 2 * tasks->capacity;
    // A doubling that wraps around in 32 bits is refused as out of memory; 0x80000000 would wrap
    // to 0.
    if (capacity <= tasks->capacity) {
        tasks->out_of_memory = true;
        return false;
    }
    auto *items = static_cast<SearchTask *>(
        core_realloc(tasks->items, size_t{capacity} * sizeof(SearchTask)));
    if (items == nullptr) {
        tasks->out_of_memory = true;
        return false;
    }
    tasks->items = items;
    tasks->capacity = capacity;
    return true;
}

void search_tasks_release(SearchTasks *tasks) {
    core_free(tasks->items);
    *tasks = SearchTasks{nullptr, 0, 0, false};
}
