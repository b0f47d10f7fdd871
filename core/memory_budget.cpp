/*
 * Reserves and returns bytes of a shared MemoryBudget with relaxed atomics; a reservation adds
 * first and takes its bytes back when the new total passes the limit.
 */
#include "core/memory_budget.h"

bool memory_budget_reserve(MemoryBudget *budget, int64_t bytes) {
    if (budget == nullptr) {
        return true;
    }
    const int64_t held = budget->held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (held > budget->limit) {
        budget->held.fetch_sub(bytes, std::memory_order_relaxed);
        budget->refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    int64_t peak = budget->peak.load(std::memory_order_relaxed);
    // A failed compare_exchange_weak reloads peak, so the loop ends once peak is at least held;
    // e.g. held 120 against peak 100 stores 120.
    while (held > peak &&
           !budget->peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return true;
}

void memory_budget_give_back(MemoryBudget *budget, int64_t bytes) {
    if (budget != nullptr) {
        budget->held.fetch_sub(bytes, std::memory_order_relaxed);
    }
}
